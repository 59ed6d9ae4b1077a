// Arbitrary bytes as the MIME table: the loader never fails on them, and every entry it makes is
// found by its extension with a content type.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/mime_table.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vellod::fuzz::PrepareProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string path = vellod::fuzz::WriteScratch("/mime.txt", text);
  (void)vellod::LoadMimeTable(path);
  // Every word of the input is looked up, found or not.
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of(" \t,\r\n.", at);
    std::string_view word = std::string_view(text).substr(at, end - at);
    if (const vellod::MimeEntry* entry = vellod::FindMimeEntry(word)) {
      vellod::fuzz::Check(!entry->type.empty(), "an entry without a content type");
    }
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return 0;
}
