#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "http/http_request.h"  // a C record: ::HttpRequest

namespace vellod {

struct HandlerContext;
struct ClientConnection;

// AdminPage
//
// Writes an administration reply page into the request's reply area. A page that fits stays
// there and the dispatcher sends it as one complete reply (Finish() leaves the wrap flag); when
// the area fills, what it holds leaves as the first chunk of a chunked reply (after its header)
// and writing goes on at the area's start, so pages of any length need no more memory than the
// area. kReserve bytes of the area stay free for the header of a complete reply. A reply area too
// small to be worth it is replaced by a buffer of the page's own, and such a page always leaves
// chunked. Sends throw SendFailure, as every send of the server does.
class AdminPage {
 public:
  static constexpr int kReserve = 1024;

  AdminPage(HttpRequest& request, HandlerContext* slot, ClientConnection* connection);
  AdminPage(const AdminPage&) = delete;
  AdminPage& operator=(const AdminPage&) = delete;

  // Append() writes `text` as it stands; AppendScript() escaped as a script string's content
  // (AppendScriptText()).
  void Append(std::string_view text);
  void AppendScript(std::string_view text);

  // Flush()
  //
  // Sends what the page holds as one chunk (the reply's header first, once). Nothing is sent when
  // it holds nothing.
  void Flush();

  // SendBytes()
  //
  // Flushes, then sends `length` bytes held elsewhere as a chunk of their own.
  void SendBytes(const char* data, int length);

  // Position() / Rewind()
  //
  // The count of bytes written so far; Rewind() drops what was written after `position` and
  // returns true, or returns false (dropping nothing) when some of it has already been sent.
  size_t Position() const { return sent_ + used_; }
  bool Rewind(size_t position);

  // Free() is where the page goes on (`FreeRoom()` bytes), for writers that fill the area
  // themselves; Advance() takes `length` bytes written there into the page.
  char* Free() { return area_ + used_; }
  int FreeRoom() const { return capacity_ - used_; }
  void Advance(int length) { used_ += length; }

  bool sent_anything() const { return header_sent_; }

  // Finish()
  //
  // Ends the page. When nothing was sent: the text stays zero-terminated in the reply area,
  // `reply_length` is set, the reply flags (param_count) ask for a wrapped complete reply, and 200
  // is returned. Otherwise the rest leaves as the last chunk and the chunked reply is closed (an
  // HTTP/1.0 reply simply ends with the connection); a failed send there clears keep_alive; the
  // reply flags become 0, `reply_bytes` counts what was sent, and the status that tells the
  // dispatcher the module has sent its reply itself is returned.
  int Finish();

 private:
  void SendHeaderOnce();

  HttpRequest& request_;
  HandlerContext* slot_;
  ClientConnection* connection_;
  std::unique_ptr<char[]> own_;  // only when the reply area is too small
  char* area_ = nullptr;
  int capacity_ = 0;  // bytes the page may hold before it must send
  int used_ = 0;
  size_t sent_ = 0;  // page bytes already sent
  bool header_sent_ = false;
};

}  // namespace vellod
