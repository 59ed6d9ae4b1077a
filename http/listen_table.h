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
  uint16_t port = 0;                   // 0: the system chooses; the listener stores the bound port
  uint8_t protocol = kProtocolHttp;
  UniqueFd socket;       // set by the listener; closed by the service stop
  uint32_t address = 0;  // the bound IPv4 address, network order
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
// cut to 19 characters. A port outside 1-65535 counts as not a number. Pieces beyond
// kMaxListenEntries (in the whole table) are ignored, each with message 1118.
void ParseListenValue(ListenTable& table, std::string_view value, uint8_t protocol,
                      uint16_t default_port);

// LeadingNumber()
//
// Reads the decimal number at the start of `text` the way configuration values are read: blanks
// and one sign may precede the digits, and anything after them is ignored. False (and `value` 0)
// when no digit comes; values beyond about 10^9 in magnitude are cut short rather than overflow.
bool LeadingNumber(std::string_view text, long& value);

}  // namespace vellod
