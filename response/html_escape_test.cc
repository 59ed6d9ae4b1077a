#include "response/html_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace vellod {
namespace {

TEST(HtmlEscapeTest, Cases) {
  struct Case {
    const char* text;
    size_t room;
    const char* text_form;
    const char* attribute_form;
  };
  constexpr Case kCases[] = {
      {"/plain/path.html", 64, "/plain/path.html", "/plain/path.html"},
      {"<script>&\"'", 64, "&lt;script&gt;&amp;&quot;&#39;", "&lt;script&gt;&amp;&quot;&#39;"},
      {"a b=c`\t\x7f", 64, "a b=c`\t\x7f", "a&#32;b&#61;c&#96;&#9;&#127;"},
      // A reference that does not fit is left out whole, with everything after it.
      {"ab<cd", 5, "ab", "ab"},
      {"ab<cd", 6, "ab&lt;", "ab&lt;"},
      {"abc", 2, "ab", "ab"},
      {"", 0, "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    std::string out(c.room + 1, '#');  // one guard byte behind the room
    size_t n = HtmlEscape(c.text, std::span<char>(out.data(), c.room));
    EXPECT_EQ(out.substr(0, n), c.text_form);
    EXPECT_EQ(out.back(), '#');
    n = HtmlEscapeAttribute(c.text, std::span<char>(out.data(), c.room));
    EXPECT_EQ(out.substr(0, n), c.attribute_form);
    EXPECT_EQ(out.back(), '#');
  }
}

}  // namespace
}  // namespace vellod
