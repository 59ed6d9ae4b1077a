// The edit list of the administration site's commit and remove commands against a configuration
// text: both come from the input (the text up to the first row end, the list behind it). Parsing
// and applying never fail or touch memory outside their texts, whatever the bytes, and every entry
// points into its list.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "admin/config_edit.h"
#include "fuzz/fuzz_support.h"

namespace {

using vellod::fuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) {
    return 0;
  }
  const bool insert = (data[0] & 1) != 0;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t cut = input.find(vellod::kRowEnd);
  std::string text(input.substr(0, cut));
  std::string list(cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1));
  std::vector<vellod::EditEntry> entries = vellod::ParseEditList(list);
  for (const vellod::EditEntry& entry : entries) {
    Check(entry.key.data() >= list.data() && entry.key.data() + entry.key.size() <=
                                                 list.data() + list.size(),
          "a key outside the list");
  }
  if (vellod::HasLineBreak(entries)) {
    return 0;  // refused by the command
  }
  vellod::ApplyEdits(text, entries, insert);
  return 0;
}
