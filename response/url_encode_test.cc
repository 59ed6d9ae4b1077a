#include "response/url_encode.h"

#include <gtest/gtest.h>

#include <string>

namespace vellod {
namespace {

TEST(UrlEncodeTest, Cases) {
  struct Case {
    const char* text;
    size_t room;
    const char* encoded;
  };
  constexpr Case kCases[] = {
      {"dir/Plain-name_1.0~x", 64, "dir/Plain-name_1.0~x"},
      {"a b<c>&\"'=`?#%", 64, "a%20b%3Cc%3E%26%22%27%3D%60%3F%23%25"},
      {"javascript:x()", 64, "javascript%3Ax%28%29"},
      {"\xc3\xbc\x01\x7f\\", 64, "%C3%BC%01%7F%5C"},
      // An escape that does not fit is left out whole, with everything after it.
      {"ab c", 4, "ab"},
      {"ab c", 5, "ab%20"},
      {"abc", 2, "ab"},
      {"", 0, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    std::string out(c.room + 1, '#');  // one guard byte behind the room
    size_t n = UrlEncode(c.text, std::span<char>(out.data(), c.room));
    EXPECT_EQ(out.substr(0, n), c.encoded);
    EXPECT_EQ(out.back(), '#');
  }
}

}  // namespace
}  // namespace vellod
