// Range headers on files of many sizes, through the dispatcher as a client asks for them. Whatever
// the header, every byte of a reply's body is the file's byte at the place its Content-Range
// names, no range reaches past the file, and Content-Length equals the bytes that follow the
// header: for a whole reply (200), a single range (206) and several (multipart/byteranges alike).
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"

namespace {

using vellod::fuzz::Check;
using vellod::fuzz::HeaderOf;

// Sizes around the edges that matter: empty, tiny, the cache's whole-file replies, and files that
// stream from the disk.
constexpr int64_t kSizes[] = {0,     1,     2,     3,     10,     100,    1000,
                              4095,  4096,  65535, 65536, 100000, 300001, 1048577};
// The number of sizes, 14.
constexpr size_t kSizeCount = sizeof kSizes / sizeof kSizes[0];

// g_files[i] holds the bytes written to /www/f<i>, so that replies are compared in memory.
std::string g_files[kSizeCount];
vellod::fuzz::DispatchHost* g_host = nullptr;

// The i/251 term shifts the letter cycle every 251 bytes: offsets 0 and 26 both give 'a', but
// bytes 26 apart can differ once they straddle a multiple of 251.
std::string FileBytes(int64_t size) {
  std::string bytes(static_cast<size_t>(size), '\0');
  for (int64_t i = 0; i < size; ++i) {
    bytes[static_cast<size_t>(i)] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  }
  return bytes;
}

// Returns -1 unless the whole text parses as an integer: "12" gives 12, while "12x" and "" give
// -1.
int64_t Number(std::string_view text) {
  int64_t value = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() ? value : -1;
}

// Checks one part: "bytes first-last/size" and its bytes against the file.
void CheckPart(std::string_view content_range, std::string_view bytes, const std::string& file,
               std::string_view reply) {
  Check(content_range.substr(0, 6) == "bytes ", "Content-Range without its unit", reply);
  std::string_view positions = content_range.substr(6);
  size_t dash = positions.find('-');
  size_t slash = positions.find('/');
  Check(dash != std::string_view::npos && slash != std::string_view::npos && dash < slash,
        "Content-Range not first-last/size", reply);
  // For "bytes 0-9/100", positions is "0-9/100", dash is 1 and slash is 3, giving first 0, last 9
  // and size 100.
  const int64_t first = Number(positions.substr(0, dash));
  const int64_t last = Number(positions.substr(dash + 1, slash - dash - 1));
  const int64_t size = Number(positions.substr(slash + 1));
  const int64_t file_size = static_cast<int64_t>(file.size());
  Check(size == file_size, "Content-Range names another size", reply);
  // Because last must be below the file size, no part of the empty file can pass.
  Check(first >= 0 && first <= last && last < file_size, "a range outside the file", reply);
  Check(static_cast<int64_t>(bytes.size()) == last - first + 1, "part length differs", reply);
  // The substr is reached only after the check above has placed first inside the file.
  Check(bytes == std::string_view(file).substr(static_cast<size_t>(first), bytes.size()),
        "part bytes are not the file's", reply);
}

void CheckMultipart(std::string_view type, std::string_view body, const std::string& file,
                    std::string_view reply) {
  // The boundary is taken as everything after "boundary=" in Content-Type.
  size_t mark = type.find("boundary=");
  Check(mark != std::string_view::npos, "multipart without boundary", reply);
  std::string delimiter = "--" + std::string(type.substr(mark + 9));
  size_t at = body.find(delimiter);
  int parts = 0;
  while (at != std::string_view::npos) {
    at += delimiter.size();
    // "--" right after a delimiter marks the closing delimiter.
    if (body.substr(at, 2) == "--") {
      break;  // the closing delimiter
    }
    size_t head_end = body.find("\r\n\r\n", at);
    Check(head_end != std::string_view::npos, "part without header end", reply);
    // The head keeps its last CR LF, so the Content-Range line inside it ends in "\r\n".
    std::string_view head = body.substr(at, head_end - at + 2);
    size_t range_at = head.find("Content-Range: ");
    Check(range_at != std::string_view::npos, "part without Content-Range", reply);
    // 15 is the length of "Content-Range: ".
    std::string_view range = head.substr(range_at + 15);
    range = range.substr(0, range.find("\r\n"));
    // A part's bytes run from after its blank line up to the CR LF that comes before the next
    // delimiter.
    size_t next = body.find("\r\n" + delimiter, head_end + 4);
    Check(next != std::string_view::npos, "part without end", reply);
    CheckPart(range, body.substr(head_end + 4, next - head_end - 4), file, reply);
    ++parts;
    // Skips the CR LF so that the next find starts on the delimiter itself.
    at = next + 2;
  }
  Check(parts > 0, "multipart reply without parts", reply);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vellod::fuzz::PrepareProcess();
  std::string root = vellod::fuzz::ScratchDir() + "/www";
  (void)::mkdir(root.c_str(), 0755);
  for (size_t i = 0; i < kSizeCount; ++i) {
    g_files[i] = FileBytes(kSizes[i]);
    vellod::fuzz::WriteScratch("/www/f" + std::to_string(i), g_files[i]);
  }
  static vellod::fuzz::DispatchHost host("doc_root " + root + "\n");
  g_host = &host;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) {
    return 0;
  }
  // One byte chooses both the file and the method: 0x85 (133) gives 133 % 14 = 7, the 4095-byte
  // f7, and its top bit makes the request a HEAD.
  const size_t which = data[0] % kSizeCount;
  const bool head = (data[0] & 0x80) != 0;
  // A header value as the parser leaves it: no zero bytes or line ends.
  std::string value(reinterpret_cast<const char*>(data + 1), size - 1);
  value = value.substr(0, value.find_first_of(std::string_view("\0\r\n", 3)));
  std::string target = "/f" + std::to_string(which);
  HttpRequest request{};
  request.method = head ? kHttpHead : kHttpGet;
  request.buffer = target.data();
  request.uri = target.data();
  // value and target must outlive Dispatch, since the request points into them.
  request.range = value.data();
  request.http11 = 1;
  request.keep_alive = 1;
  const std::string reply = g_host->Dispatch(request);
  const std::string& file = g_files[which];

  size_t head_end = reply.find("\r\n\r\n");
  Check(head_end != std::string::npos, "a reply without its header end", reply);
  std::string_view body = std::string_view(reply).substr(head_end + 4);
  // Reads the status from bytes 9 to 11 of "HTTP/1.1 206"; it is -1 when those bytes are not all
  // digits.
  const int status = static_cast<int>(Number(std::string_view(reply).substr(9, 3)));
  // A missing Content-Length gives -1, which can never equal the body size on a GET.
  const int64_t length = Number(HeaderOf(reply, "Content-Length"));
  if (!head) {
    Check(length == static_cast<int64_t>(body.size()), "Content-Length is not the body's", reply);
  } else {
    Check(body.empty(), "a HEAD reply with a body", reply);
  }
  if (status == 200 && !head) {
    Check(body == file, "a whole reply that is not the file", reply);
  } else if (status == 206 && !head) {
    std::string_view type = HeaderOf(reply, "Content-Type");
    if (type.substr(0, 20) == "multipart/byteranges") {
      CheckMultipart(type, body, file, reply);
    } else {
      CheckPart(HeaderOf(reply, "Content-Range"), body, file, reply);
    }
  } else if (status == 416) {
    Check(HeaderOf(reply, "Content-Range") == "bytes */" + std::to_string(file.size()),
          "416 without the file's size", reply);
  } else {
    // Reached by a HEAD reply that has status 200 or 206, which passes, and by any other status,
    // which fails.
    Check(status == 200 || status == 206, "an unexpected status", reply);
  }
  return 0;
}
