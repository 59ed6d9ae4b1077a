/*
 * Checks that CopyRequest gives the copied HttpRequest its own texts. Each text pointer into the
 * receive buffer, and each pointer into the dispatcher's separate path and file-path arrays, must
 * still read correctly after all three originals are overwritten. The configured server name must
 * keep pointing at the configuration's own text, and the reply area must not be carried over.
 */
#include "http/request_copy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace vellod {
namespace {

TEST(RequestCopyTest, TheCopyOutlivesTheBufferAndTheDispatchersPath) {
  // Each value ends at an embedded NUL, so EXPECT_STREQ reads exactly one value. The offsets below
  // point at them, for example buffer + 39 at the "h" after "Host: ".
  char buffer[] = "PUT /docs/a%20b.txt?x=1 HTTP/1.1\0Host: h\0User-Agent: ua\0body";
  char path[] = "/docs/a b.txt";  // the dispatcher's normalised path, outside the buffer
  char file_path[] = "/srv/docs/a b.txt";
  char reply_area[16] = "reply";
  char configured[] = "www.example.test";
  HttpRequest request{};
  request.buffer = buffer;
  // uri and path_info point into a separate array, so the copy cannot find them by their offset in
  // the buffer.
  request.uri = path;
  request.path_info = path + 5;
  request.query = buffer + 20;
  request.host = buffer + 39;
  request.user_agent = buffer + 53;
  request.body = buffer + 56;
  request.file_path = file_path;
  request.server_name = configured;
  request.reply = reply_area;
  request.received = static_cast<int32_t>(sizeof buffer - 1);
  request.status = 201;

  RequestCopy copy;
  // Only sizeof buffer - 1 bytes are handed over, so the implicit final NUL is left out.
  CopyRequest(request, buffer, sizeof buffer - 1, copy);
  // Overwriting every original byte with '#' makes any pointer the copy kept into the old arrays
  // read '#' and fail the checks below.
  std::memset(buffer, '#', sizeof buffer - 1);
  std::memset(path, '#', sizeof path - 1);
  std::memset(file_path, '#', sizeof file_path - 1);

  const HttpRequest& kept = copy.request;
  EXPECT_EQ(std::string(kept.buffer, 3), "PUT");
  EXPECT_STREQ(kept.uri, "/docs/a b.txt");
  EXPECT_STREQ(kept.path_info, "/a b.txt");
  EXPECT_EQ(std::string(kept.query, 3), "x=1");
  EXPECT_STREQ(kept.host, "h");
  EXPECT_STREQ(kept.user_agent, "ua");
  EXPECT_STREQ(kept.body, "body");
  EXPECT_STREQ(kept.file_path, "/srv/docs/a b.txt");
  // This compares pointers, not texts: the copy must still point at `configured` itself.
  EXPECT_EQ(kept.server_name, configured);  // the configuration's texts stay where they are
  EXPECT_EQ(kept.reply, nullptr);           // the reply area belongs to the reply under way
  EXPECT_EQ(kept.status, 201);
}

}  // namespace
}  // namespace vellod
