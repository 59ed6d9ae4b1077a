// The whole reception of a connection: a real handler thread serves one end of a socket pair, and
// the input is sent from the other end in pieces, cut at every mark "\n#\n" (each piece arrives
// in a read of its own, as a client on a slow network sends), then the client ends its sending
// side. Framing, parsing, dispatch, uploads, ranges, refusals and the close all run as in the
// server. The handler must never crash, and must close the connection once the client has ended
// (within its time limits) and it has answered what came.
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "base/run_state.h"
#include "engine/handler_slot.h"
#include "engine/handler_thread.h"
#include "fuzz/fuzz_support.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kMark = "\n#\n";
// How long the handler may take to read a piece, and to close after the client's end.
constexpr auto kPieceWait = std::chrono::milliseconds(200);
constexpr auto kCloseWait = std::chrono::seconds(8);

std::atomic<int> g_run_state{vellod::kRunning};
vellod::HandlerSlot* g_slot = nullptr;
vellod::ConnectionPool* g_pool = nullptr;

// Waits until the handler has read everything sent on `client` (the socket pair counts the bytes
// its peer has not read yet), reading the replies meanwhile.
void WaitUntilRead(int client, std::string& replies) {
  const auto deadline = Clock::now() + kPieceWait;
  for (;;) {
    vellod::fuzz::ReadAvailable(client, replies);
    int unread = 0;
    if (::ioctl(client, SIOCOUTQ, &unread) != 0 || unread == 0 || Clock::now() > deadline) {
      return;
    }
    std::this_thread::yield();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using vellod::fuzz::WriteScratch;
  vellod::fuzz::PrepareProcess();
  const std::string root = vellod::fuzz::ScratchDir() + "/www";
  for (const char* dir : {"/www", "/www/private", "/www/up", "/www/dir"}) {
    (void)::mkdir((vellod::fuzz::ScratchDir() + dir).c_str(), 0755);
  }
  WriteScratch("/www/index.html", "<p>index</p>");
  WriteScratch("/www/private/p.html", "private");
  WriteScratch("/www/up/u.txt", "upload here");
  WriteScratch("/www/dir/big.bin", std::string(200000, 'b'));
  // A protected directory, one that takes PUT, a listing and an idle and request time limit
  // short enough for a fuzzer.
  // The handler thread runs until the process ends, so what it uses is never destroyed.
  auto& host = *new vellod::fuzz::DispatchHost(
      "doc_root " + root + "\ndefault_file index.html\ndir_index yes\niotimeout 2\n"
      "user_group staff\nalice secret\n/user_group\n"
      "dir_ctrl private\ngroup staff\nexclude put delete\n/dir_ctrl\n"
      "dir_ctrl up\n/dir_ctrl\n"
      "dir_access /private private\ndir_access /up up\n");
  auto& pool = *new vellod::ConnectionPool(16, 16);
  auto& slot = *new vellod::HandlerSlot;
  slot.config = std::shared_ptr<const vellod::ServerConfig>(
      std::shared_ptr<const vellod::ServerConfig>(), &host.host());
  slot.run_state = &g_run_state;
  slot.connection_pool = &pool;
  slot.context.file_cache = host.slot().file_cache;
  slot.context.error_replies = host.slot().error_replies;
  g_slot = &slot;
  g_pool = &pool;
  std::thread(vellod::HandlerThread, std::ref(slot)).detach();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    return 0;
  }
  vellod::UniqueFd client(ends[1]);
  (void)vellod::SetNonBlocking(ends[0]);
  (void)vellod::SetNonBlocking(ends[1]);
  vellod::PooledConnection connection = g_pool->Take();
  connection->socket.Reset(ends[0]);
  connection->port = 80;
  connection->peer_address = 0x0100007f;
  connection->session_value = -1;
  if (!vellod::HandOver(*g_slot, std::move(connection))) {
    return 0;
  }
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string replies;
  while (!input.empty()) {
    size_t mark = input.find(kMark);
    std::string_view piece = input.substr(0, mark);
    input = mark == std::string_view::npos ? std::string_view() : input.substr(mark + kMark.size());
    while (!piece.empty()) {
      vellod::SysResult sent = vellod::SendSome(client.get(), piece.data(), piece.size());
      if (sent.value > 0) {
        piece.remove_prefix(static_cast<size_t>(sent.value));
      } else if (!vellod::IsWouldBlock(sent.error)) {
        input = {};  // the handler closed the connection
        break;
      }
      WaitUntilRead(client.get(), replies);
    }
    WaitUntilRead(client.get(), replies);
  }
  ::shutdown(client.get(), SHUT_WR);
  const auto deadline = Clock::now() + kCloseWait;
  while (vellod::fuzz::ReadAvailable(client.get(), replies)) {
    vellod::fuzz::Check(Clock::now() < deadline, "the connection stays open after the client ended",
                        replies.substr(0, 2000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}
