// Arbitrary bytes as the error reply table "/config/httperr.txt": the loader never fails on them,
// and every reply built from what it loaded stays within the reply buffer, for every status, with
// and without a message, in buffers of several sizes.
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"

namespace {

using vellod::fuzz::Check;

std::string g_install;

}  // namespace

// Creates the directories once, before any input, so that WriteScratch can write the table into
// them; mkdir results are ignored.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vellod::fuzz::PrepareProcess();
  g_install = vellod::fuzz::ScratchDir() + "/install";
  (void)::mkdir(g_install.c_str(), 0755);
  (void)::mkdir((g_install + "/config").c_str(), 0755);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vellod::fuzz::WriteScratch("/install/config/httperr.txt",
                             std::string_view(reinterpret_cast<const char*>(data), size));
  // A null table means the loader rejected the bytes; the only demand on that path is that nothing
  // crashes.
  std::unique_ptr<vellod::ErrorReplyTable> table = vellod::LoadErrorReplies(g_install, "fuzz");
  if (table == nullptr) {
    return 0;
  }
  vellod::PublishedErrorReplies replies;
  // The pointer is taken before the move because `table` holds nothing afterwards; `replies` lives
  // until the function returns.
  const vellod::ErrorReplyTable* loaded = table.get();
  replies.Publish(std::move(table));
  vellod::HandlerContext slot;
  slot.error_replies = &replies;
  // SendStatusReply needs a real socket to write to; the client end is made non-blocking so that
  // ReadAvailable never waits.
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    return 0;
  }
  vellod::UniqueFd server(ends[0]);
  vellod::UniqueFd client(ends[1]);
  (void)vellod::SetNonBlocking(ends[1]);
  // length_offset may equal header.size(), which places Content-Length at the very end of the
  // header.
  for (const vellod::ErrorReply& record : loaded->records) {
    Check(record.length_offset >= 0 &&
              static_cast<size_t>(record.length_offset) <= record.header.size(),
          "a Content-Length place outside the header");
  }
  static constexpr int kStatuses[] = {200, 302, 304, 400, 401, 404, 414, 429, 500, 1200};
  // Buffer sizes range from a single byte, too small for any reply, up to 8192.
  static constexpr int kRooms[] = {1, 64, 512, 8192};
  for (int status : kStatuses) {
    for (int room : kRooms) {
      for (const char* message : {static_cast<const char*>(nullptr), "/a<b>\r\nX: y"}) {
        // Adds one guard byte on each side: for room 64, 66 bytes are allocated, the reply goes to
        // index 1, and indexes 0 and 65 must still hold 0x5a.
        auto area = std::make_unique<char[]>(static_cast<size_t>(room) + 2);
        std::memset(area.get(), 0x5a, static_cast<size_t>(room) + 2);
        HttpRequest request{};
        request.method = kHttpGet;
        request.keep_alive = 1;
        int sent = -1;
        // If SendFailure is thrown, sent stays -1, which still passes the length check.
        try {
          sent = vellod::SendStatusReply(&slot, request, server.get(), status, area.get() + 1,
                                         room, message, nullptr);
        } catch (const vellod::SendFailure&) {
        }
        Check(sent <= room, "a reply longer than its buffer");
        Check(area[0] == 0x5a && area[static_cast<size_t>(room) + 1] == 0x5a,
              "a reply written outside its buffer");
        // Drains the client end so that the socket does not fill up over the 80 replies made per
        // input.
        std::string drained;
        vellod::fuzz::ReadAvailable(client.get(), drained);
      }
    }
  }
  return 0;
}
