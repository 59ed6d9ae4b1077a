/*
 * Table tests for ScriptText and IsSitePageName, each case pairing an input with the expected
 * escape or verdict. They cover quotes, markup, control bytes, both line separators, other UTF-8
 * and a cut separator prefix. They also cover page names carrying a scheme, another host, a blank,
 * quotes, ">" or a query.
 */
#include "admin/script_text.h"

#include <gtest/gtest.h>

namespace vellod {
namespace {

TEST(ScriptTextTest, NothingCanEndTheStringOrTheScript) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  // The NUL case is built with an explicit length of 5, because a plain literal would end at the
  // zero byte.
  const Case kCases[] = {
      {"plain text 1.2/3", "plain text 1.2/3"},
      {"it's", "it\\u0027s"},
      {"say \"hi\"", "say \\u0022hi\\u0022"},
      {"a\\b", "a\\u005cb"},
      {"</script><script>alert(1)</script>",
       "\\u003c/script\\u003e\\u003cscript\\u003ealert(1)\\u003c/script\\u003e"},
      {"&amp;", "\\u0026amp;"},
      {"line\r\nnext", "line\\u000d\\u000anext"},
      {std::string("nul\0x", 5), "nul\\u0000x"},
      {"tab\tdel\x7f", "tab\\u0009del\\u007f"},
      {"sep\xe2\x80\xa8par\xe2\x80\xa9", "sep\\u2028par\\u2029"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},  // other UTF-8 stays
      {"\xe2\x80", "\xe2\x80"},                                 // a cut sequence stays
  };
  for (const Case& c : kCases) {
    // SCOPED_TRACE attaches the input to any mismatch, so the failing table entry can be
    // identified.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ScriptText(c.text), c.escaped);
  }
}

TEST(ScriptTextTest, PageNamesOfTheSite) {
  struct Case {
    const char* name;
    bool allowed;
  };
  const Case kCases[] = {
      {"hostpara.html", true},
      {"/virtualhost", true},
      {"LogAnalysis/index.html", true},
      {"blank.htm", true},
      {"", true},
      {"javascript:alert(1)", false},
      {"//evil.test/x", false},
      {"x onload=alert(1)", false},
      {"a\"b", false},
      {"a'b", false},
      {"a>b", false},
      {"page.html?x=1", false},
      {"data:text/html,x", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsSitePageName(c.name), c.allowed);
  }
}

}  // namespace
}  // namespace vellod
