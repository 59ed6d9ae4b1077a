#include "response/list_directory.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

#include "config/mime_table.h"
#include "platform/directory.h"
#include "response/html_escape.h"
#include "response/reply_buffer.h"
#include "response/url_encode.h"
#include "base/block_pool.h"
#include "base/http_date.h"
#include "base/string_tree.h"

namespace vellod {
namespace {

// Listing records are packed into blocks of this size. A record:
//   uint16 length | name, zero | int32 time key | int32 size key | kind 'D'/'F' | int64 size |
//   int64 time
// The tree compares one of the first three fields; the 32-bit keys are the true values held to
// the 32-bit range, and the page shows the full 64-bit ones.
constexpr int kRecordBlockSize = 10240;
constexpr size_t kRecordFixed = 2 + 1 + 4 + 4 + 1 + 8 + 8;
constexpr char kRecordFields[] = {0, 1, 1};  // name (text), time, size
constexpr int kNameField = 0;
constexpr int kTimeField = 1;
constexpr int kSizeField = 2;

// A row is built whole before it goes to the page; a part is closed once less than this is left.
constexpr size_t kRowSize = 4096;
constexpr size_t kPartReserve = 1024;
// Texts from outside the directory (icon, description, heading) are cut to this before escaping.
constexpr size_t kTextCut = 256;

struct Record {
  std::string_view name;
  char kind;
  int64_t size;
  int64_t time;
};

int32_t KeyOf(int64_t value) {
  return value > INT32_MAX ? INT32_MAX
                           : (value < INT32_MIN ? INT32_MIN : static_cast<int32_t>(value));
}

// The records of one listing, in blocks that live as long as the store.
class RecordStore {
 public:
  // Add() stores the entry and returns its record, or nullptr for a name too long for one.
  char* Add(const DirectoryEntry& entry) {
    size_t length = kRecordFixed + entry.name.size();
    if (length > kRecordBlockSize) {
      return nullptr;
    }
    if (block_ == nullptr || used_ + length > kRecordBlockSize) {
      block_ = static_cast<char*>(pool_.Take());
      used_ = 0;
    }
    char* record = block_ + used_;
    used_ += length;
    bytes_ += length;
    auto length16 = static_cast<uint16_t>(length);
    int32_t time_key = KeyOf(entry.modified);
    int32_t size_key = KeyOf(entry.size);
    char kind = entry.kind == EntryKind::kDirectory ? 'D' : 'F';
    char* at = record;
    at = Put(at, &length16, sizeof length16);
    at = Put(at, entry.name.data(), entry.name.size());
    *at++ = '\0';
    at = Put(at, &time_key, sizeof time_key);
    at = Put(at, &size_key, sizeof size_key);
    *at++ = kind;
    at = Put(at, &entry.size, sizeof entry.size);
    Put(at, &entry.modified, sizeof entry.modified);
    return record;
  }

  size_t bytes() const { return bytes_; }

 private:
  static char* Put(char* at, const void* bytes, size_t n) {
    std::memcpy(at, bytes, n);
    return at + n;
  }

  BlockPool pool_{1, 4, kRecordBlockSize};
  char* block_ = nullptr;
  size_t used_ = 0;
  size_t bytes_ = 0;
};

// Reads the record at `at`; returns its length.
size_t ReadRecord(const char* at, Record& record) {
  uint16_t length;
  std::memcpy(&length, at, sizeof length);
  record.name = std::string_view(at + 2);
  const char* tail = at + 2 + record.name.size() + 1 + 8;
  record.kind = tail[0];
  std::memcpy(&record.size, tail + 1, sizeof record.size);
  std::memcpy(&record.time, tail + 9, sizeof record.time);
  return length;
}

struct SortOrder {
  int field = kNameField;
  bool descending = false;
  char file_link = '3';
  char size_link = '5';
  char date_link = '4';
};

SortOrder OrderOf(const char* query) {
  int value = 0;
  if (query != nullptr) {
    const char* p = query;
    while (*p == ' ' || *p == '\t') {
      ++p;
    }
    for (; *p >= '0' && *p <= '9' && value < 100; ++p) {
      value = value * 10 + (*p - '0');
    }
  }
  SortOrder order;
  switch (value) {
    case 1:
      order.field = kTimeField;
      break;
    case 2:
      order.field = kSizeField;
      break;
    case 3:
      order.descending = true;
      order.file_link = '0';
      break;
    case 4:
      order.field = kTimeField;
      order.descending = true;
      order.date_link = '1';
      break;
    case 5:
      order.field = kSizeField;
      order.descending = true;
      order.size_link = '2';
      break;
    default:
      break;
  }
  return order;
}

// The page as it is written: into the output buffer first, then into further parts.
class PageWriter {
 public:
  PageWriter(std::span<char> output, ListingParts& parts)
      : parts_(parts), buffer_(output), capacity_(output.size()) {
    parts_.Reset(output);
  }

  // Append() adds `text` whole, in a new part when the current one has no room for it. Pieces
  // are far smaller than a part, so only a part buffer too small for anything cuts one.
  void Append(std::string_view text) {
    bool fresh_part = buffer_.size() == 0 && capacity_ >= ListingParts::kPartSize;
    if (text.size() > buffer_.Room() && !fresh_part) {
      NewPart();
    }
    total_ += buffer_.AppendCut(text);
  }

  // EndRow() closes the part once it is nearly full, so that the next row starts a new one.
  void EndRow() {
    if (buffer_.size() > 0 && buffer_.size() + kPartReserve > capacity_) {
      NewPart();
    }
  }

  // Finish() records the parts in the request and returns the page's length.
  int Finish(HttpRequest& request) {
    parts_.back().length = static_cast<int32_t>(buffer_.size());
    if (parts_.count() > 1) {
      request.parts = parts_.data();
      request.part_count = parts_.count();
    } else {
      request.parts = nullptr;
      request.part_count = 0;
    }
    return total_ > INT32_MAX ? INT32_MAX : static_cast<int>(total_);
  }

 private:
  void NewPart() {
    parts_.back().length = static_cast<int32_t>(buffer_.size());
    std::span<char> next = parts_.Add();
    buffer_ = ReplyBuffer(next);
    capacity_ = next.size();
  }

  ListingParts& parts_;
  ReplyBuffer buffer_;
  size_t capacity_;
  size_t total_ = 0;
};

// Escapes `text` (cut to `cut` bytes) into the row's free space.
void AppendEscaped(ReplyBuffer& row, std::string_view text, size_t cut = kTextCut) {
  row.Advance(HtmlEscape(text.substr(0, cut), row.Free()));
}

// The data form's name: escaped for HTML, and with blanks, control bytes (the field and row
// separators among them) and backslashes as numeric references, so that it also stays one
// field inside a script's string.
void AppendDataName(ReplyBuffer& row, std::string_view name) {
  size_t start = 0;
  for (size_t slash; (slash = name.find('\\', start)) != std::string_view::npos;
       start = slash + 1) {
    row.Advance(HtmlEscapeAttribute(name.substr(start, slash - start), row.Free()));
    row.Append("&#92;");
  }
  row.Advance(HtmlEscapeAttribute(name.substr(start), row.Free()));
}

// "Wed Jan 02 02:03:04 1980" in local time.
std::string_view FormatListingTime(int64_t time, char (&out)[kListingTimeSize]) {
  return std::string_view(out, WriteListingTime(out, static_cast<time_t>(time)));
}

// The size right-aligned in nine places (more digits when it has them).
std::string_view FormatSize(int64_t size, char (&out)[32]) {
  char digits[24];
  char* end = std::to_chars(digits, digits + sizeof digits, static_cast<long long>(size)).ptr;
  const size_t length = static_cast<size_t>(end - digits);
  const size_t pad = length < 9 ? 9 - length : 0;
  std::fill(out, out + pad, ' ');
  std::copy(digits, end, out + pad);
  return std::string_view(out, pad + length);
}

void WriteHtmlRow(PageWriter& page, const Record& record, bool parent) {
  char scratch[kRowSize];
  ReplyBuffer row(scratch);
  std::string_view description;
  row.Append("<tr><td><TT>");
  if (record.kind == 'D') {
    row.Append("<img src='/icons/dir.gif' border = 0 >");
  } else {
    size_t dot = record.name.rfind('.');
    std::string_view extension = dot == std::string_view::npos ? "" : record.name.substr(dot + 1);
    const MimeEntry* entry = FindMimeEntry(extension);
    std::string_view icon = entry != nullptr && !entry->icon.empty() ? entry->icon : "f.gif";
    description = entry != nullptr ? entry->description : "";
    row.Append("<img src=/icons/");
    row.Advance(HtmlEscapeAttribute(icon.substr(0, kTextCut), row.Free()));
    row.Append(" border = 0 >");
  }
  row.Append("</TT></td><td><a href=");
  row.Advance(UrlEncode(record.name, row.Free()));
  row.Append(" ><tt>");
  if (parent) {
    row.Append("parent dir");
  } else {
    AppendEscaped(row, record.name);
  }
  char number[32];
  char date[kListingTimeSize];
  row.Append("</tt></a></td><td align=right><tt>");
  row.Append(FormatSize(record.size, number));
  row.Append("</tt>&nbsp;&nbsp;</td><td align=center><tt>");
  row.Append(FormatListingTime(record.time, date));
  row.Append("\n</tt></td><td><tt>");
  AppendEscaped(row, description);
  row.Append("</tt></td></tr>");
  page.Append(row.Text());
}

void WriteDataRow(PageWriter& page, const Record& record) {
  char scratch[kRowSize];
  ReplyBuffer row(scratch);
  char number[32];
  char date[kListingTimeSize];
  row.Append(FormatListingTime(record.time, date));
  row.Append("\x12");
  row.Append(FormatSize(record.size, number));
  row.Append("\x12");
  row.Append(record.kind == 'D' ? "dir" : "file");
  row.Append("\x12");
  AppendDataName(row, record.name);
  row.Append("\x13");
  page.Append(row.Text());
}

void WriteHeading(PageWriter& page, std::string_view path, size_t root_length,
                  const SortOrder& order) {
  std::string_view heading = path.substr(root_length < path.size() ? root_length : path.size());
  char scratch[kRowSize];
  ReplyBuffer text(scratch);
  text.Append("<h3><u>Index of ");
  if (heading.empty() || heading[0] != '/') {
    text.Append("/");
  }
  AppendEscaped(text, heading, 512);
  text.Append(" </u></h3>");
  text.Append("<tr><td></td><td><a href= ?");
  text.Append(std::string_view(&order.file_link, 1));
  text.Append(">File</a></td><td align=right><a href= ?");
  text.Append(std::string_view(&order.size_link, 1));
  text.Append(">Size</a>&nbsp;&nbsp;</td><td align=center><a href= ?");
  text.Append(std::string_view(&order.date_link, 1));
  text.Append(">Date</a></td><td>Description</td></tr><tr><td colspan=5><hr></td></tr>");
  page.Append(text.Text());
}

bool Listed(const DirectoryEntry& entry) {
  if (entry.name == "..") {
    return entry.kind == EntryKind::kDirectory;
  }
  return !entry.name.empty() && entry.name[0] != '.' && entry.kind != EntryKind::kOther;
}

}  // namespace

void ListingParts::Reset(std::span<char> first) {
  parts_.clear();
  buffers_.clear();
  parts_.push_back(ReplyPart{0, 0, first.data()});
}

std::span<char> ListingParts::Add() {
  if (parts_.size() == parts_.capacity()) {
    parts_.reserve(parts_.size() + 8);
  }
  buffers_.push_back(std::make_unique<char[]>(kPartSize));
  char* data = buffers_.back().get();
  parts_.push_back(ReplyPart{0, 0, data});
  return std::span<char>(data, kPartSize);
}

constexpr std::string_view kPageOpening =
    "<!DOCTYPE html><html><head><meta charset=utf-8></head><body>";
constexpr std::string_view kPageClosing = "</body></html>";

int ListDirectory(HttpRequest& request, std::string_view directory_path, std::span<char> output,
                  int root_length, int form, ListingParts& parts) {
  bool html = form != kListingData;
  std::string path(directory_path);
  if (html) {
    size_t slash = path.rfind('/');
    if (slash != std::string::npos) {
      path.resize(slash > 0 ? slash : 1);
    }
  }
  size_t root = root_length > 0 ? static_cast<size_t>(root_length) : 0;
  bool at_root = root >= path.size();
  Directory directory;
  if (!directory.Open(path).ok()) {
    return -1;
  }
  SortOrder order = OrderOf(request.query);
  PageWriter page(output, parts);
  if (html) {
    // A page of its own kind and encoding: names are shown as the file system holds them, UTF-8.
    page.Append(kPageOpening);
    page.Append("<table align = left border = 0 width = 100% >");
  }
  StringTree tree(256, StringTree::kKeepDuplicates, StringTree::kCompositeKey);
  tree.SetComposite(1, kRecordFields, order.field);
  RecordStore records;
  DirectoryEntry entry;
  bool any = false;
  while (directory.Next(entry)) {
    if (!any && html) {
      WriteHeading(page, path, root, order);
    }
    any = true;
    if (Listed(entry) && !(at_root && entry.name == "..")) {
      if (char* record = records.Add(entry)) {
        tree.Insert(record);
      }
    }
  }
  if (!any && html) {
    page.Append("No files in current directory!\n");
  }
  std::vector<char> sorted(records.bytes());
  int count = order.descending ? tree.CopyDescending(sorted.data(), StringTree::kCopyWholeRecord, 0)
                               : tree.CopyAscending(sorted.data(), StringTree::kCopyWholeRecord, 0);
  const char* at = sorted.data();
  for (int i = 0; i < count; ++i) {
    Record record;
    at += ReadRecord(at, record);
    if (html) {
      WriteHtmlRow(page, record, record.name == "..");
    } else {
      WriteDataRow(page, record);
    }
    page.EndRow();
  }
  if (html) {
    page.Append("</table>");
    page.Append(kPageClosing);
  }
  return page.Finish(request);
}

}  // namespace vellod
