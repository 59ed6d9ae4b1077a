#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_request.h"  // a C record: ::HttpRequest

namespace vellod {

struct HandlerContext;
struct ClientConnection;

// Adding this to a status asks SendStatusReply() for a "Cache-Control: no-cache" line.
inline constexpr int kNoCacheFlag = 1000;

// Every canned header carries this line just before its Content-Length line, whose digits start
// kLengthDigitsAt bytes into it ("Content-Length:" and one blank); at most kMaxLengthDigits fit.
inline constexpr std::string_view kContentTypeLine = "Content-Type: text/html\r\n";
inline constexpr size_t kLengthDigitsAt = 16;
inline constexpr int kMaxLengthDigits = 7;

// ErrorReply
//
// One canned reply of "/config/httperr.txt": the complete header (status line, Date, Server,
// Content-Type, a blank Content-Length field, Connection, empty line) and the body texts around
// the reply's message.
struct ErrorReply {
  int code = 0;
  std::string header;
  bool has_prefix = false;
  std::string prefix;
  bool has_suffix = false;
  std::string suffix;
  int length_offset = 0;      // where the Content-Length digits go in `header`
  int date_offset = 0;        // where the Date line's date text begins in `header`
  int connection_offset = 0;  // where the Connection line begins in `header`
};

// ErrorReplyTable
//
// The records of one load, looked up by code; a code listed twice: the later record wins.
struct ErrorReplyTable {
  std::vector<ErrorReply> records;  // the record read last first

  const ErrorReply* Find(int code) const;
};

// PublishedErrorReplies
//
// The table the service answers from. Each start publishes a new one while the administration
// handler, which runs across restarts, may be reading the old one: readers load the pointer
// atomically, and every published table stays allocated until the process ends.
class PublishedErrorReplies {
 public:
  // get() is the current table, or nullptr before the first start.
  const ErrorReplyTable* get() const { return current_.load(std::memory_order_acquire); }

  // Publish() makes `table` (which may be none) the current table; the earlier ones stay alive.
  // Called by the starting thread only.
  void Publish(std::unique_ptr<ErrorReplyTable> table) {
    const ErrorReplyTable* next = table.get();
    if (table != nullptr) {
      kept_.push_back(std::move(table));
    }
    current_.store(next, std::memory_order_release);
  }

  // Restore() puts back a table that get() returned earlier (for tests that swap tables).
  void Restore(const ErrorReplyTable* table) { current_.store(table, std::memory_order_release); }

 private:
  std::atomic<const ErrorReplyTable*> current_{nullptr};
  std::vector<std::unique_ptr<ErrorReplyTable>> kept_;  // written by the starting thread only
};

// LoadErrorReplies()
//
// Reads install_dir + "/config/httperr.txt"; the Date of every header is the load time and the
// Server line `server_name`. Returns none (after the console line "Cannot open httperr.txt \n")
// when the file cannot be opened.
std::unique_ptr<ErrorReplyTable> LoadErrorReplies(std::string_view install_dir,
                                                  std::string_view server_name);

// ReadTextLine()
//
// Takes the next meaningful line of a table text from the front of `text`: lines beginning with
// "#" and lines of two characters or fewer are skipped, the line end is removed and the escapes
// are expanded (ExpandEscapes). A line holds at most 4095 characters; the rest of a longer line is
// read as the next one. Returns 0 with the line in `line`, or -1 when `text` is used up.
int ReadTextLine(std::string& line, std::string_view& text);

// ExpandEscapes()
//
// In place: backslash n, r, t become LF, CR, tab; a backslash before any other character is
// removed and the character kept.
void ExpandEscapes(std::string& text);

// SendStatusReply()
//
// Builds the reply for `status` (plus kNoCacheFlag for a "Cache-Control: no-cache" line; a status
// without a record gets the 500 record) from the table the handler's context publishes (none: as
// without a 500 record) in `reply_buffer` (`reply_room` bytes; nothing is allocated) and sends it
// with one SendData(). `message` is, for 302, the location: it becomes the last header line with
// control characters percent-encoded, and the body link "<a href=X>X</a>" with X HTML-escaped; for
// 304, extra header text ending in "\r\n\r\n" (a 304 never has a body); otherwise body text sent as
// it stands, so callers escape outside input themselves. The body is prefix, message, suffix, its
// length written into the Content-Length field; a message too long for the buffer is cut, and a
// reply whose header does not fit is replaced by the plain 500 reply. A reply without any body text
// ends after the Server line (and the 304 text) with "Content-Length: 0". The Date line carries
// the request's date (the cached clock at its parse), and the Connection line says what the
// request's keep_alive says: a refusal of a well-framed request keeps its connection as any reply
// does. Returns the reply's length, or -1 when there is no table or 500 record (message 1320) or
// no room at all; then keep_alive is cleared and nothing is sent. A failed send throws
// SendFailure.
int SendStatusReply(HandlerContext* slot, HttpRequest& request, int socket, int status,
                    char* reply_buffer, int reply_room, const char* message,
                    ClientConnection* connection);

// SendStatusReplyWith()
//
// SendStatusReply() with `extra_lines` (header lines, each ended by CR LF) added to the header,
// such as an Allow or Content-Range line.
int SendStatusReplyWith(HandlerContext* slot, HttpRequest& request, int socket, int status,
                        char* reply_buffer, int reply_room, const char* message,
                        std::string_view extra_lines, ClientConnection* connection);

// SendChallenge()
//
// SendStatusReply() of 401 whose WWW-Authenticate line names `realm` (the protected directory's
// control or the module) instead of the table's realm. Quotes, backslashes and control characters
// of the name are left out of the header. Returns what SendStatusReply() returns.
int SendChallenge(HandlerContext* slot, HttpRequest& request, int socket, std::string_view realm,
                  char* reply_buffer, int reply_room, ClientConnection* connection);

}  // namespace vellod
