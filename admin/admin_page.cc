/*
 * Collects an administration page in the request's reply area or in a buffer of its own. While
 * nothing has been sent and the page is in the reply area, Finish() leaves it there as one
 * complete reply. Otherwise Flush() and SendBytes() write it to the socket as chunks and count
 * them in sent_. Position() and Rewind() work on sent_ plus used_, so only the unsent tail can be
 * dropped, and Finish() must come last.
 */
#include "admin/admin_page.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "admin/script_text.h"
#include "response/module_step.h"
#include "response/send_data.h"

namespace vellod {
namespace {

// A reply area with less room than this for the page gets a buffer of the page's own.
constexpr int kSmallestArea = 512;
constexpr int kOwnAreaSize = 16384;

}  // namespace

AdminPage::AdminPage(HttpRequest& request, HandlerContext* slot, ClientConnection* connection)
    : request_(request), slot_(slot), connection_(connection) {
  // The byte beyond kReserve keeps room for the terminator Finish() writes at area_[used_]. A
  // reply_room of 32768 gives a capacity of 31743, while 1500 gives 475, which is below
  // kSmallestArea, so that page gets its own buffer.
  int room = request.reply != nullptr ? request.reply_room - kReserve - 1 : 0;
  if (room >= kSmallestArea) {
    area_ = request.reply;
    capacity_ = room;
  } else {
    own_ = std::make_unique<char[]>(kOwnAreaSize);
    area_ = own_.get();
    capacity_ = kOwnAreaSize;
  }
}

void AdminPage::Append(std::string_view text) {
  while (!text.empty()) {
    // A full area is sent before more is copied, so a text longer than the capacity leaves in
    // several chunks.
    if (used_ == capacity_) {
      Flush();
    }
    size_t n = std::min(text.size(), static_cast<size_t>(capacity_ - used_));
    std::memcpy(area_ + used_, text.data(), n);
    used_ += static_cast<int>(n);
    text.remove_prefix(n);
  }
}

void AdminPage::AppendScript(std::string_view text) {
  // Escaped in short runs, so that a long value needs no second copy of its own size.
  constexpr size_t kRun = 512;
  std::string escaped;
  while (!text.empty()) {
    size_t n = std::min(text.size(), kRun);
    // A UTF-8 line separator is never split between two runs.
    while (n < text.size() && n > 0 && (static_cast<unsigned char>(text[n]) & 0xc0) == 0x80) {
      --n;
    }
    // A run made only of continuation bytes cannot be backed off, so it is taken whole.
    if (n == 0) {
      n = std::min(text.size(), kRun);
    }
    escaped.clear();
    AppendScriptText(escaped, text.substr(0, n));
    Append(escaped);
    text.remove_prefix(n);
  }
}

void AdminPage::SendHeaderOnce() {
  if (!header_sent_) {
    header_sent_ = true;
    SendChunkedHeader(request_, slot_, connection_);
  }
}

void AdminPage::Flush() {
  if (used_ == 0) {
    return;  // an empty chunk would end the reply
  }
  SendHeaderOnce();
  if (request_.http11) {
    SendChunk(request_.socket, area_, used_, slot_, connection_);
  } else {
    SendData(request_.socket, area_, used_, slot_, connection_);
  }
  sent_ += static_cast<size_t>(used_);
  used_ = 0;
}

void AdminPage::SendBytes(const char* data, int length) {
  // Flushing first keeps the buffered text ahead of these bytes on the socket; sent_ counts them
  // too, so Rewind() can no longer reach before them.
  Flush();
  if (length <= 0) {
    return;
  }
  SendHeaderOnce();
  if (request_.http11) {
    SendChunk(request_.socket, data, length, slot_, connection_);
  } else {
    SendData(request_.socket, data, length, slot_, connection_);
  }
  sent_ += static_cast<size_t>(length);
}

bool AdminPage::Rewind(size_t position) {
  if (position < sent_ || position > Position()) {
    return false;
  }
  used_ = static_cast<int>(position - sent_);
  return true;
}

int AdminPage::Finish() {
  // Only a page still in the request's own area and never sent can stay a complete reply; a page
  // in its own buffer goes out chunked even when it is empty.
  if (!header_sent_ && own_ == nullptr) {
    area_[used_] = '\0';
    request_.reply_length = used_;
    request_.param_count = kReplyFlagWrap;
    return 200;
  }
  try {
    Flush();
    SendHeaderOnce();
    if (request_.http11) {
      SendData(request_.socket, "0\r\n\r\n", 5, slot_, connection_);
    }
  } catch (const SendFailure&) {
    request_.keep_alive = 0;
  }
  request_.param_count = 0;
  request_.reply_length = 0;
  request_.reply_bytes = static_cast<int32_t>(std::min<size_t>(sent_, INT32_MAX));
  return kStatusSentByModule;
}

}  // namespace vellod
