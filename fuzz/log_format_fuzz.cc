// "logformat" values and request texts through the format parser and the line writer. Whatever
// the format and whatever the client sent, a line stays within its area and is exactly one line:
// CR LF at its end and nowhere else, so that no request can forge or split a log line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/shared_list.h"
#include "fuzz/fuzz_support.h"
#include "logging/log_format.h"
#include "logging/log_line.h"

namespace {

using vellod::fuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vellod::fuzz::PrepareProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  // The format value up to the first line feed; the request's texts behind it, one per field.
  size_t cut = input.find('\n');
  std::string format = input.substr(0, cut);
  std::string values = cut == std::string::npos ? std::string() : input.substr(cut + 1);
  vellod::SharedList<vellod::LogFormat> formats;
  (void)vellod::AddLogFormat(format, formats);
  std::vector<vellod::LogFieldList> lists;
  for (const vellod::LogFormat& parsed : formats) {
    if (parsed.fields != nullptr) {
      lists.push_back(*parsed.fields);
    }
  }
  lists.push_back(vellod::ParseLogFormat(format));

  std::string texts[6];
  for (std::string& text : texts) {
    size_t end = values.find('\0');
    text = values.substr(0, end);
    values = end == std::string::npos ? std::string() : values.substr(end + 1);
  }
  std::string line_text = "GET " + texts[0] + " HTTP/1.1";
  HttpRequest request{};
  request.buffer = line_text.data();
  request.method = kHttpGet;
  request.uri = texts[0].data();
  request.user_agent = texts[1].data();
  request.referer = texts[2].data();
  request.user = texts[3].data();
  request.cookie = texts[4].data();
  request.query = texts[5].data();
  request.status = 200;
  request.client_address = 0x0100007f;
  for (const vellod::LogFieldList& fields : lists) {
    for (size_t room : {size_t{2}, size_t{40}, size_t{4096}}) {
      std::string area(room + 2, '\x5a');
      size_t written = vellod::FormatLogLine(request, &fields, std::span<char>(&area[1], room));
      Check(area.front() == '\x5a' && area.back() == '\x5a', "a line written outside its area");
      Check(written >= 1 && written <= room, "a line longer than its area");
      std::string_view line(&area[1], written);
      if (fields.empty()) {
        Check(line == "\n", "a format without fields writes more than a line feed");
        continue;
      }
      Check(line.size() >= 2 && line.substr(line.size() - 2) == "\r\n", "a line without CR LF");
      // Line ends may come from the format's own text, never from the request's.
      std::string_view inside = line.substr(0, line.size() - 2);
      bool format_has_breaks = format.find_first_of("\r\n") != std::string::npos;
      Check(format_has_breaks || inside.find_first_of("\r\n") == std::string_view::npos,
            "a request text split the line", line);
    }
  }
  return 0;
}
