#pragma once

#include <cstdint>
#include <string_view>

#include "platform/unique_fd.h"

namespace vellod {

inline constexpr int kMaxListenEntries = 8;
inline constexpr size_t kMaxListenHost = 19;

// Protocols of a listening address. Only http is answered; the others get a greeting (dbs none)
// and whatever their clients send is dropped.
inline constexpr uint8_t kProtocolHttp = 0;
inline constexpr uint8_t kProtocolSmtp = 1;
inline constexpr uint8_t kProtocolPop3 = 2;
inline constexpr uint8_t kProtocolImap4 = 3;
inline constexpr uint8_t kProtocolFtp = 4;
inline constexpr uint8_t kProtocolDbs = 5;
inline constexpr uint8_t kProtocolNntp = 6;

// ListenEntry
//
// One listening address of the HTTP listener.
struct ListenEntry {
  char host[kMaxListenHost + 1] = {};  // empty: all local addresses
  uint16_t port = 0;
  uint8_t protocol = kProtocolHttp;
  UniqueFd socket;                     // set by the listener; closed by the service stop
  uint32_t address = 0;                // the bound IPv4 address, network order
};

// ListenTable
//
// The listening addresses of one start of the service, filled by ParseListenValue() in the order
// of the listen keys.
struct ListenTable {
  int count = 0;
  ListenEntry entries[kMaxListenEntries];

  void Clear() {
    for (int i = 0; i < count; ++i) {
      entries[i] = ListenEntry{};
    }
    count = 0;
  }
};

// ParseListenValue()
//
// Adds one entry per comma-separated piece of `value` (empty pieces skipped): "host:port", a
// dotted "host" on `default_port`, or a bare port on all addresses (not a number: port 0, a port
// the system chooses). A port of 0 or not a number after a colon becomes `default_port`; hosts are
// cut to 19 characters. Pieces beyond kMaxListenEntries are ignored with message 1118.
void ParseListenValue(ListenTable& table, std::string_view value, uint8_t protocol,
                      uint16_t default_port);

}  // namespace vellod
