#include "admin/admin_listener.h"

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "base/host_address.h"
#include "base/message_log.h"
#include "base/run_state.h"
#include "base/text.h"
#include "config/server_config.h"
#include "engine/handler_slot.h"
#include "engine/handler_thread.h"
#include "engine/http_listener.h"
#include "engine/listening_socket.h"
#include "http/listen_table.h"
#include "platform/socket.h"
#include "response/file_cache.h"
#include "response/name_resolver.h"

namespace vellod {
namespace {

constexpr int kAcceptPollMs = 500;
constexpr auto kPause = std::chrono::milliseconds(100);
constexpr auto kRoomPause = std::chrono::milliseconds(10);
constexpr int kAdminPoolSize = 10;
constexpr int kFallbackPort = 8080;
constexpr int kHighestPort = 64000;

bool ShuttingDown(const AdminPlace& place) {
  return place.run_state != nullptr && place.run_state->load() == kShutdownRequested;
}

// The administration file must be there and writable: the administration site edits it.
bool OpenableForReadAndWrite(const std::string& path) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  return file.is_open();
}

// Opens the listening socket of `where`. Returns it, or an empty owner after writing the message
// of the failed step.
UniqueFd OpenAdminSocket(const AdminAddress& where, uint16_t& bound_port) {
  UniqueFd socket;
  ListenOutcome opened =
      OpenListeningSocket(where.host, static_cast<uint16_t>(where.port), 0, socket);
  switch (opened.step) {
    case ListenStep::kOpen:
      bound_port = opened.port;
      return socket;
    case ListenStep::kNoSocket:
      LogSystemError(opened.error);
      return {};
    case ListenStep::kHostUnknown:
      return {};
    case ListenStep::kBindFailed:
      if (!where.host.empty()) {
        LogMessage(kMsgBindHostFailed, where.host, where.port, opened.error);
      } else {
        LogMessage(kMsgBindFailed, where.port, opened.error);
      }
      return {};
    case ListenStep::kListenFailed:
      LogMessage(kMsgAdminListenFailed, opened.error);
      return {};
  }
  return {};
}

bool SlotFull(HandlerSlot& slot) {
  std::lock_guard<std::recursive_mutex> hold(slot.lock);
  return slot.connections >= kMaxSocketsPerHandler;
}

// Accepts until shutdown. While the slot serves kMaxSocketsPerHandler connections, a waiting client
// has the handler close the oldest connection that is silent or idle and has not signed in; it is
// accepted once one has gone.
void AdminAcceptLoop(const AdminPlace& place, int listener, uint16_t port, HandlerSlot& slot,
                     ConnectionPool& pool) {
  while (!ShuttingDown(place)) {
    PollEntry entry{listener};
    SysResult polled = PollReadable(&entry, 1, kAcceptPollMs);
    if (!polled.ok()) {
      LogSystemError(polled.error);
      std::this_thread::sleep_for(kPause);
      continue;
    }
    if (polled.value == 0) {
      continue;
    }
    if (SlotFull(slot)) {
      slot.room_wanted.store(true, std::memory_order_relaxed);
      WakeUp(slot);
      std::this_thread::sleep_for(kRoomPause);
      continue;
    }
    UniqueFd client;
    uint32_t peer = 0;
    SysResult accepted = AcceptConnection(listener, client, peer);
    if (!accepted.ok()) {
      if (!ShuttingDown(place)) {
        LogSystemError(accepted.error);
      }
      std::this_thread::sleep_for(kPause);
      continue;
    }
    PooledConnection connection = pool.Take();
    connection->port = port;
    connection->protocol = kProtocolHttp;
    connection->peer_address = peer;
    connection->session_value = -1;
    connection->socket = std::move(client);
    (void)HandOver(slot, std::move(connection));
  }
}

}  // namespace

AdminAddress ParseAdminAddress(std::string_view value) {
  AdminAddress where;
  long port = 0;
  if (value.find('.') != std::string_view::npos || value.find(':') != std::string_view::npos) {
    size_t colon = value.find(':');
    where.host = std::string(value.substr(0, colon));
    if (colon == std::string_view::npos) {
      port = kFallbackPort;  // a host without a port
    } else {
      LeadingNumber(value.substr(colon + 1), port);
    }
  } else {
    // A value without a host keeps the administration port on this machine: commands reach the
    // server's configuration, so it is never offered to the network unless a host is named.
    where.host = "127.0.0.1";
    LeadingNumber(value, port);
  }
  where.port = port > kHighestPort || port < 0 ? kFallbackPort : static_cast<int>(port);
  return where;
}

void AdminListener(const AdminPlace& place) {
  std::string path = place.install_dir + "/config/admin.cfg";
  if (!OpenableForReadAndWrite(path)) {
    return;
  }
  // Read once; restarts of the HTTP service do not reload it.
  std::shared_ptr<ServerConfig> config = LoadConfiguration(path, place.install_dir);
  config->reply_prefix = BuildReplyPrefix("Corvanta Admin");
  config->reply_prefix_length = static_cast<int>(config->reply_prefix.size());

  AdminAddress where = ParseAdminAddress(config->httplisten);
  place.admin_port->store(static_cast<uint16_t>(where.port));
  uint16_t bound_port = 0;
  UniqueFd listener = OpenAdminSocket(where, bound_port);
  if (!listener) {
    return;
  }
  place.admin_port->store(bound_port);

  ConnectionPool pool(kAdminPoolSize, kAdminPoolSize);
  // The administration site has a cache of its own: it serves across the restarts that replace
  // the service's cache.
  FileCache cache;
  // Client names of the administration port are looked up on a thread of its own, as the
  // service's are, when admin.cfg asks for them.
  std::unique_ptr<NameResolver> names = NameResolverFor(*config);
  HandlerSlot slot;
  slot.admin = 1;
  slot.config = std::move(config);
  slot.connection_pool = &pool;
  slot.run_state = place.run_state;
  slot.context.file_cache = &cache;
  slot.context.names = names.get();
  slot.context.error_replies = place.error_replies;
  slot.context.sessions = place.sessions;
  slot.context.generation = place.generation;
  slot.context.debug = place.debug;
  slot.context.sign_ins = place.sign_ins;
  std::jthread handler(HandlerThread, std::ref(slot));
  AdminAcceptLoop(place, listener.get(), bound_port, slot, pool);
  // The administration handler does not look at run_state while it waits for work.
  WakeUp(slot);
  handler.join();
  CloseSlotConnections(slot);
}

}  // namespace vellod
