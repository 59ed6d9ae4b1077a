#include "engine/http_listener.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/host_address.h"
#include "base/http_date.h"
#include "base/message_log.h"
#include "base/run_state.h"
#include "base/text.h"
#include "engine/client_intake.h"
#include "engine/handler_slot.h"
#include "engine/handler_thread.h"
#include "engine/loop_watch.h"
#include "engine/http_service.h"
#include "engine/listening_socket.h"
#include "http/client_counts.h"
#include "http/listen_table.h"
#include "platform/socket.h"
#include "response/send_data.h"

namespace vellod {
namespace {

constexpr int kAcceptPollMs = 500;
// While the handlers take the HTTP clients themselves, the listener looks this often whether all
// of them are full.
constexpr int kIntakeCheckMs = 50;
// Clients taken from one listening socket per poll.
constexpr int kAcceptBatch = 16;
constexpr auto kPause = std::chrono::milliseconds(100);
constexpr int kSharedPoolSize = 100;
// While every handler is full and a client waits, the handlers are asked this often to close an
// idle connection for it.
constexpr auto kRoomPause = std::chrono::milliseconds(10);

// The listening sockets the accept loop polls, in table order, with the entries they belong to.
// The loop keeps its own copy of the descriptors: the service stop closes the entries' sockets
// while the loop may still be polling.
struct ListeningSet {
  int count = 0;
  PollEntry polls[kMaxListenEntries];
  ListenEntry* entries[kMaxListenEntries] = {};
  bool banners = false;  // some entry speaks another protocol than http
};

bool IsRunning(const HttpService& service) {
  return service.run_state == nullptr || service.run_state->load() == kRunning;
}

// Opens one entry. On failure the entry's port becomes 0 and start_error tells the reason (a host
// that does not resolve leaves it unchanged).
int OpenEntry(HttpService& service, ListenEntry& entry) {
  UniqueFd socket;
  const bool has_host = entry.host[0] != '\0';
  ListenOutcome opened = OpenListeningSocket(has_host ? TextOf(entry.host) : "", entry.port,
                                             service.iotimeout, socket);
  switch (opened.step) {
    case ListenStep::kOpen:
      if (entry.protocol == kProtocolHttp) {
        // An HTTP client speaks first: its handler wakes once, for the client and its request.
        (void)SetDeferAccept(socket.get(), 1);
      }
      break;
    case ListenStep::kNoSocket:
      CopyText(service.start_error, "Socket Error");
      LogSystemError(opened.error);
      entry.port = 0;
      return -1;
    case ListenStep::kHostUnknown:
      entry.port = 0;
      return -1;
    case ListenStep::kBindFailed:
    case ListenStep::kListenFailed:
      CopyText(service.start_error, "Error in binding listener socket");
      if (has_host) {
        LogMessage(kMsgBindHostFailed, TextOf(entry.host), entry.port, opened.error);
      } else {
        LogMessage(kMsgBindFailed, entry.port, opened.error);
      }
      entry.port = 0;
      return -1;
  }
  // Port 0 asks the system for a free port; the entry shows the one it gave.
  entry.port = opened.port;
  entry.address = opened.address;
  entry.socket = std::move(socket);
  return 0;
}

// The listening sockets close once the accept loop has ended, so that no descriptor the loop still
// polls is closed (and its number given to another file) under it.
void CloseListeners(ListenTable& table) {
  for (int i = 0; i < table.count; ++i) {
    UniqueFd& socket = table.entries[i].socket;
    if (!socket.valid()) {
      continue;
    }
    (void)SetLingerOff(socket.get());
    SysResult closed = CloseSocket(socket.Release());
    if (!closed.ok()) {
      LogSystemError(closed.error);
    }
  }
}

// Opens every entry of the table in order. On a failure the sockets opened so far are closed
// again, so that a failed start leaves no port bound.
int OpenListeners(HttpService& service, ListeningSet& set) {
  ListenTable& table = service.listen_table;
  for (int i = 0; i < table.count; ++i) {
    ListenEntry& entry = table.entries[i];
    if (OpenEntry(service, entry) != 0) {
      for (int j = 0; j < i; ++j) {
        table.entries[j].socket.Reset();
      }
      return -1;
    }
    set.polls[set.count] = PollEntry{entry.socket.get()};
    set.entries[set.count] = &entry;
    ++set.count;
    set.banners = set.banners || entry.protocol != kProtocolHttp;
  }
  if (set.count == 0) {
    CopyText(service.start_error, "No valid port specified");
    LogMessage(kMsgNoValidPort);
    return -1;
  }
  for (int i = 0; i < set.count; ++i) {
    const ListenEntry& entry = *set.entries[i];
    if (entry.port > 0 && entry.protocol == kProtocolHttp) {
      LogMessage(kMsgListening, TextOf(entry.host), entry.port);
    }
  }
  return 0;
}

// The greeting of a greeting-only port. Returns false when the client is already gone.
bool SendBanner(const HttpService& service, int socket, uint8_t protocol, std::string& banner) {
  if (protocol == kProtocolHttp || protocol == kProtocolDbs || protocol >= 7) {
    return true;
  }
  char date[kBannerDateSize];
  FormatBannerDate(date);
  banner.assign(service.banner_head[protocol]);
  banner.push_back(' ');
  banner.append(TextOf(date));
  if (protocol == kProtocolSmtp) {
    // The smtp template's tail carries its own line end.
    banner.push_back(' ');
    banner.append(service.banner_tail);
  } else {
    banner.append("\r\n");
  }
  try {
    SendData(socket, banner.data(), static_cast<int>(banner.size()), nullptr, nullptr);
  } catch (const SendFailure&) {
    return false;
  }
  return true;
}

// Every handler is asked to close the connection it holds idle the longest.
void AskForRoom(HttpService& service) {
  for (const std::unique_ptr<HandlerSlot>& slot : service.handlers) {
    slot->room_wanted.store(true, std::memory_order_relaxed);
    WakeUp(*slot);
  }
}

// What the accept loop keeps between clients.
struct Acceptance {
  ClientIntake& intake;
  std::string banner;
};

// Counts the connection and gives it to the least loaded handler; a client address that already
// holds its most connections is turned away (message 1121, at most once a second).
void Distribute(HttpService& service, UniqueFd client, uint32_t peer, const ListenEntry& entry,
                Acceptance& acceptance) {
  PooledConnection connection = NewConnection(acceptance.intake, std::move(client), peer, entry);
  if (connection == nullptr) {
    return;
  }
  int chosen = 0;
  {
    std::lock_guard<std::mutex> hold(acceptance.intake.choose_lock);
    chosen = service.handler_load.ChooseHandler(*service.run_state,
                                                [&service] { AskForRoom(service); });
  }
  if (chosen < 0 || chosen >= static_cast<int>(service.handlers.size()) || !IsRunning(service)) {
    // Stopping while the connection waited for a handler (or there is none): it is not served.
    return;
  }
  // A handler that is already full turns the client away itself.
  (void)HandOver(*service.handlers[chosen], std::move(connection));
}

// Accepts until run_state becomes non-zero. The handlers take the clients of the HTTP ports
// themselves; the listener accepts those of the greeting-only ports (the clients waiting on the
// first ready socket in table order, up to kAcceptBatch per poll), and looks at the HTTP ports
// only while every handler is full: then a waiting client has the handlers close their longest
// idle connections, and the handler that has room again takes it (when every connection is busy,
// it waits until one ends).
void AcceptLoop(HttpService& service, ListeningSet& set, Acceptance& acceptance) {
  const int handlers = static_cast<int>(service.handlers.size());
  while (true) {
    if (!IsRunning(service)) {
      return;
    }
    const bool all_full = acceptance.intake.full_handlers.load() >= handlers;
    PollEntry polls[kMaxListenEntries];
    int watched[kMaxListenEntries];
    int count = 0;
    for (int i = 0; i < set.count; ++i) {
      if (set.entries[i]->protocol != kProtocolHttp || all_full) {
        polls[count] = set.polls[i];
        watched[count++] = i;
      }
    }
    const int timeout = count < set.count ? kIntakeCheckMs : kAcceptPollMs;
    SysResult polled = count > 0 ? PollReadable(polls, count, timeout) : SysResult{};
    if (count == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
      continue;
    }
    if (!polled.ok()) {
      LogSystemError(polled.error);
      std::this_thread::sleep_for(kPause);
      continue;
    }
    int first = 0;
    while (first < count && !polls[first].ready) {
      ++first;
    }
    if (polled.value == 0 || first == count) {
      continue;
    }
    const int ready = watched[first];
    if (set.entries[ready]->protocol == kProtocolHttp ||
        service.handler_load.load_minimum.load() == kHandlerHoldCount) {
      AskForRoom(service);
      std::this_thread::sleep_for(kRoomPause);
      continue;
    }
    const ListenEntry& entry = *set.entries[ready];
    for (int taken = 0; taken < kAcceptBatch; ++taken) {
      if (taken > 0 && service.handler_load.load_minimum.load() == kHandlerHoldCount) {
        break;  // every handler is full: the rest waits
      }
      UniqueFd client;
      uint32_t peer = 0;
      SysResult accepted = AcceptConnection(set.polls[ready].socket, client, peer);
      if (!accepted.ok()) {
        if (!IsRunning(service)) {
          return;
        }
        if (IsWouldBlock(accepted.error) || accepted.error == ECONNABORTED) {
          break;  // nobody else waits (or gave up waiting)
        }
        // The loop goes on; the pause keeps a lasting failure (no descriptors left) from
        // spinning.
        LogSystemError(accepted.error);
        std::this_thread::sleep_for(kPause);
        break;
      }
      if (set.banners &&
          !SendBanner(service, client.get(), entry.protocol, acceptance.banner)) {
        continue;
      }
      if (!IsRunning(service)) {
        return;
      }
      Distribute(service, std::move(client), peer, entry, acceptance);
    }
  }
}

// Ends the handler threads in slot order and closes what they leave behind.
void StopHandlers(HttpService& service, std::vector<std::jthread>& threads) {
  for (size_t i = 0; i < threads.size(); ++i) {
    HandlerSlot& slot = *service.handlers[i];
    bool idle = false;
    {
      std::lock_guard<std::recursive_mutex> hold(slot.lock);
      idle = slot.connections == 0;
    }
    if (idle) {
      WakeUp(slot);
    }
    threads[i].join();
    CloseSlotConnections(slot);
  }
}

}  // namespace

void CloseSlotConnections(HandlerSlot& slot) {
  std::lock_guard<std::recursive_mutex> hold(slot.lock);
  while (ClientConnection* connection = slot.connection_list) {
    slot.connection_list = connection->next;
    SysResult closed = CloseSocket(connection->socket.Release());
    if (!closed.ok()) {
      LogSystemError(closed.error);
    }
    if (slot.connection_pool != nullptr) {
      slot.connection_pool->Give(connection);
    }
  }
  slot.socket_set.count = 0;
  slot.connections = 0;
}

void HttpListener(HttpService& service) {
  ListeningSet set;
  if (OpenListeners(service, set) != 0) {
    return;
  }
  // Shared by every handler of this start; they outlive their threads. The connections' tickets
  // count out into `clients`, so it is made first and ends last.
  ClientCounts clients(static_cast<int>(service.handlers.size()) * kMaxSocketsPerHandler);
  ConnectionPool pool(kSharedPoolSize, kSharedPoolSize);
  LoopWatch watch;  // outlives the handler threads
  ClientIntake intake;
  intake.service = &service;
  intake.pool = &pool;
  intake.clients = &clients;
  for (int i = 0; i < set.count; ++i) {
    if (set.entries[i]->protocol == kProtocolHttp) {
      intake.sockets[intake.count++] = IntakeSocket{set.polls[i].socket, set.entries[i]};
    }
  }
  service.handler_load.Reset(static_cast<int>(service.handlers.size()));
  std::vector<std::jthread> threads;
  threads.reserve(service.handlers.size());
  for (std::unique_ptr<HandlerSlot>& slot : service.handlers) {
    slot->connection_pool = &pool;
    slot->watch = &watch;
    slot->intake = &intake;
    threads.emplace_back(HandlerThread, std::ref(*slot));
  }
  Acceptance acceptance{intake, {}};
  AcceptLoop(service, set, acceptance);
  // The handlers watch the listening sockets until they end.
  StopHandlers(service, threads);
  CloseListeners(service.listen_table);
  for (std::unique_ptr<HandlerSlot>& slot : service.handlers) {
    slot->watch = nullptr;
    slot->intake = nullptr;
  }
}

}  // namespace vellod
