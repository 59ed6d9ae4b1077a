#include "response/error_replies.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>

#include "base/config_reader.h"
#include "platform/files.h"
#include "base/http_date.h"
#include "base/text.h"

namespace vellod {
namespace {

// A line of the table is at most this long; a longer one is read as several lines.
constexpr size_t kMaxTextLine = 4095;

// Where the reading of one record stands.
enum class RecordPart { kNone, kStatusLine, kPrefix, kSuffix, kDone };

// The status line followed by the lines the server adds to every canned header. The digits of the
// body length go at `length_offset`: the second of the eight blanks after "Content-Length:".
void BuildHeader(ErrorReply& record, std::string_view status_line, std::string_view date,
                 std::string_view server_name) {
  std::string& header = record.header;
  header.assign(status_line);
  header.append("Date: ");
  record.date_offset = static_cast<int>(header.size());
  header.append(date).append("\r\n");
  header.append("Server: ").append(server_name).append("\r\n");
  header.append(kContentTypeLine);
  record.length_offset = static_cast<int>(header.size() + kLengthDigitsAt);
  header.append("Content-Length:        \r\n");
  record.connection_offset = static_cast<int>(header.size());
  header.append(record.code >= 400 ? "Connection: Close    \r\n\r\n"
                                   : "Connection: Keep-Alive\r\n\r\n");
}

}  // namespace

const ErrorReply* ErrorReplyTable::Find(int code) const {
  for (const ErrorReply& record : records) {
    if (record.code == code) {
      return &record;
    }
  }
  return nullptr;
}

int ReadTextLine(std::string& line, std::string_view& text) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    size_t take = end == std::string_view::npos ? text.size() : end + 1;
    take = std::min(take, kMaxTextLine);
    std::string_view raw = text.substr(0, take);
    text.remove_prefix(take);
    if (raw.front() == '#') {
      continue;
    }
    while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) {
      raw.remove_suffix(1);
    }
    if (raw.size() <= 2) {
      continue;
    }
    line.assign(raw);
    ExpandEscapes(line);
    return 0;
  }
  return -1;
}

void ExpandEscapes(std::string& text) {
  size_t out = 0;
  for (size_t in = 0; in < text.size(); ++in) {
    char c = text[in];
    if (c == '\\' && in + 1 < text.size()) {
      c = text[++in];
      c = c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    }
    text[out++] = c;
  }
  text.resize(out);
}

std::unique_ptr<ErrorReplyTable> LoadErrorReplies(std::string_view install_dir,
                                                  std::string_view server_name) {
  // The table is built before the clock thread runs and may be built again while it runs, so the
  // load time is formatted without touching the cached clock.
  char date[kHttpDateSize];
  FormatHttpDate(date, std::time(nullptr));

  std::string path(install_dir);
  path.append("/config/httperr.txt");
  std::string text;
  if (!ReadWholeFile(path, text).ok()) {
    std::fputs("Cannot open httperr.txt \n", stdout);
    std::fflush(stdout);
    return nullptr;
  }

  auto table = std::make_unique<ErrorReplyTable>();
  std::vector<ErrorReply>& records = table->records;
  RecordPart part = RecordPart::kNone;
  std::string line;
  std::string_view rest = text;
  auto drop_unfinished = [&] {
    if (part == RecordPart::kStatusLine) {
      records.pop_back();  // a record without its status line has no reply to give
    }
  };
  while (ReadTextLine(line, rest) == 0) {
    if (line.front() == '*') {
      drop_unfinished();
      records.emplace_back().code = ParseNumber(std::string_view(line).substr(1));
      part = RecordPart::kStatusLine;
      continue;
    }
    ErrorReply* record = records.empty() ? nullptr : &records.back();
    switch (part) {
      case RecordPart::kStatusLine:
        BuildHeader(*record, line, TextOf(date), server_name);
        part = RecordPart::kPrefix;
        break;
      case RecordPart::kPrefix:
        record->has_prefix = true;
        record->prefix = line;
        part = RecordPart::kSuffix;
        break;
      case RecordPart::kSuffix:
        record->has_suffix = true;
        record->suffix = line;
        part = RecordPart::kDone;
        break;
      case RecordPart::kNone:  // before the first record
      case RecordPart::kDone:  // behind a record's suffix
        break;
    }
  }
  drop_unfinished();
  // Lookups meet the record read last first, so a code listed twice answers with its later text.
  std::reverse(records.begin(), records.end());
  return table;
}

}  // namespace vellod
