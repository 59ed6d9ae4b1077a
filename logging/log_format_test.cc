/*
 * Exercises the logformat parser through its three public calls: whole "logformat" values go
 * through AddLogFormat, bare format texts through ParseLogFormat, and names through FindLogFormat.
 * The fixture loads a catalogue whose 1308 and 1337 lines are just their text, so captured report
 * lines compare directly with expected strings. Directives and Labels flatten a field list into
 * one string, so a whole list is checked in one comparison. Table-driven tests run each case under
 * SCOPED_TRACE and clear the captured messages between cases.
 */
#include "logging/log_format.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/message_log.h"
#include "tests/support/message_capture.h"

namespace vellod {
namespace {

// A catalogue whose lines are just the text argument, so the tests read what was reported.
class LogFormatTest : public ::testing::Test {
 protected:
  // Both numbers must load; each "%s" passes the reported text through unchanged.
  void SetUp() override { ASSERT_EQ(LoadMessageCatalogueText("1308,%s\n1337,%s\n"), 2); }

  // For a line holding only "\r\n", find_last_not_of gives npos, and npos + 1 wraps to 0, so the
  // result is an empty string.
  std::vector<std::string> Lines(int number) const {
    std::vector<std::string> lines;
    for (const MessageCapture::Entry& e : messages_.entries()) {
      if (e.number == number) {
        lines.push_back(e.line.substr(0, e.line.find_last_not_of("\r\n") + 1));
      }
    }
    return lines;
  }

  MessageCapture messages_;
};

// One char per field, so a field without a directive shows up as a NUL byte.
std::string Directives(const LogFieldList& fields) {
  std::string out;
  for (const LogField& f : fields) {
    out += f.directive;
  }
  return out;
}

// Each label is followed by "|", so "" means no fields while "Unknown|" means one field.
std::string Labels(const LogFieldList& fields) {
  std::string out;
  for (const LogField& f : fields) {
    out += f.label + "|";
  }
  return out;
}

TEST_F(LogFormatTest, CommonFormatHasSevenFieldsWithQuotesAroundTheRequestLine) {
  SharedList<LogFormat> formats;
  ASSERT_EQ(AddLogFormat(R"(common "%h %l %u %t \"%r\" %s %b")", formats), 0);
  ASSERT_EQ(formats.size(), 1u);
  const LogFormat& format = formats.front();
  EXPECT_EQ(format.name, "common");
  EXPECT_EQ(format.text, R"(%h %l %u %t "%r" %s %b)");
  ASSERT_NE(format.fields, nullptr);
  const LogFieldList& fields = *format.fields;
  EXPECT_EQ(Directives(fields), "hlutrsb");
  EXPECT_EQ(Labels(fields),
            "Server Ip|Client Name|Remote User|Time String|Filename|Out Status|Bytes Sent|");
  // Field 4 is %r: the escaped quotes around it in the value became its prefix and suffix.
  EXPECT_EQ(fields[4].prefix, "\"");
  EXPECT_EQ(fields[4].suffix, "\"");
  EXPECT_EQ(fields[0].prefix, "");
  EXPECT_EQ(fields[0].suffix, "");
  EXPECT_TRUE(messages_.entries().empty());
}

TEST_F(LogFormatTest, ParsesWordsIntoFields) {
  struct Case {
    const char* text;
    std::string directives;
    const char* labels;
    const char* problem;  // the 1308 line, or nullptr for none
  };
  // Directives writes the '\0' directive of such a field, so the expectation is a one-byte string
  // holding NUL, not "".
  const std::string kNone(1, '\0');  // a word that ends before its directive
  // Problem lines have two blanks before "in": each entry ends with "' " and the join adds " in
  // log specs ". An unclosed brace empties the whole result without any message, and the
  // 19-character cut turns the long header into "An-Extremely-Long-H".
  const Case kCases[] = {
      {"%>s", ">", "Unknown|", "'>'  in log specs %>s"},
      {"%h %b words-without-percent", "hb", "Server Ip|Bytes Sent|", nullptr},
      {"lead %h mid %u", "hu", "Server Ip|Remote User|", nullptr},
      {"%a %A %f %H %m %o %p %q %T %U %v", "aAfHmopqTUv",
       "Client Ip|Server Ip|Filename|HTTP Ver|Method|Reply Header|Server Port|query_str|"
       "Command Time|URL|Server Name|",
       nullptr},
      {"%{User-Agent}i %{Referer}i %{PATH}e", "iie", "User-Agent|Referer|PATH|", nullptr},
      {"%{An-Extremely-Long-Header-Name}i", "i", "An-Extremely-Long-H|", nullptr},
      {"%i %e", "ie", "-|-|", nullptr},
      {"%B %C %a", "BCa", "Unknown|Unknown|Client Ip|", "'B' 'C'  in log specs %B %C %a"},
      {"%", kNone, "Unknown|", "''  in log specs %"},
      {"%{Referer}", kNone, "Unknown|", "''  in log specs %{Referer}"},
      {"%h\n%u", "hu", "Server Ip|Remote User|", nullptr},
      {"%{User-Agent i", "", "", nullptr},
      {"%h %{Referer", "", "", nullptr},
      {"no percent at all", "", "", nullptr},
      {"", "", "", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    messages_.Clear();
    LogFieldList fields = ParseLogFormat(c.text);
    EXPECT_EQ(Directives(fields), c.directives);
    EXPECT_EQ(Labels(fields), c.labels);
    if (c.problem == nullptr) {
      EXPECT_TRUE(messages_.entries().empty());
    } else {
      EXPECT_EQ(Lines(1308), std::vector<std::string>{c.problem});
    }
  }
}

TEST_F(LogFormatTest, PrefixAndSuffixSurroundTheDirective) {
  // The words are "[%t]", "<%{Referer}i>", "%>s" and "%\tx"; "%>s" takes ">" as its directive and
  // keeps "s" as suffix.
  LogFieldList fields = ParseLogFormat("[%t] <%{Referer}i> %>s %\tx");
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[0].prefix, "[");
  EXPECT_EQ(fields[0].suffix, "]");
  EXPECT_EQ(fields[1].prefix, "<");
  EXPECT_EQ(fields[1].suffix, ">");
  EXPECT_EQ(fields[2].suffix, "s");
  // A tab does not split words: it is this field's directive.
  EXPECT_EQ(fields[3].directive, '\t');
  EXPECT_EQ(fields[3].suffix, "x");
}

TEST_F(LogFormatTest, LabelBufferCollectsLabelsInsteadOfFields) {
  std::string labels = "old,";
  // Labels are appended after the existing "old,", which stays.
  EXPECT_TRUE(ParseLogFormat("%h %{Referer}i \"%r\" %s", &labels).empty());
  EXPECT_EQ(labels, "old,Server Ip,Referer,Filename,Out Status,");

  labels.clear();
  // The unclosed brace returns before any label is appended.
  EXPECT_TRUE(ParseLogFormat("%h %{Referer", &labels).empty());
  EXPECT_EQ(labels, "");
}

TEST_F(LogFormatTest, LogformatLineErrors) {
  struct Case {
    const char* value;
    std::vector<std::string> lines_1308;
    int count_1337;
  };
  // A value without a name reports the whole value. An unclosed quote reports the text after the
  // opening quote, raw with its backslashes, then "Quote Mismatch". In the last case the final
  // quote is escaped, so nothing closes the text.
  const Case kCases[] = {
      {"", {""}, 0},
      {" \t ", {" \t "}, 0},
      {R"(name "%h %u)", {"%h %u"}, 1},
      {R"(name "%h \"%r\")", {R"(%h \"%r\")"}, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    messages_.Clear();
    SharedList<LogFormat> formats;
    EXPECT_EQ(AddLogFormat(c.value, formats), -1);
    EXPECT_TRUE(formats.empty());
    EXPECT_EQ(Lines(1308), c.lines_1308);
    EXPECT_EQ(Lines(1337), std::vector<std::string>(c.count_1337, "Quote Mismatch"));
  }
}

TEST_F(LogFormatTest, LogformatLineTextForms) {
  struct Case {
    const char* value;
    const char* name;
    const char* text;
    size_t fields;
  };
  // Leading blanks and tabs are skipped and words after the closing quote are ignored. A backslash
  // that is not before a quote stays in the text.
  const Case kCases[] = {
      {"bare", "bare", "bare", 0},
      {"bare%h", "bare%h", "bare%h", 0},  // without a quoted text there are no fields
      {"  padded\t \"%h\"", "padded", "%h", 1},
      {R"(q "a \"b\" %u" trailing words)", "q", R"(a "b" %u)", 1},
      {R"(slash "%h\%u")", "slash", R"(%h\%u)", 1},
      {R"(empty "")", "empty", "", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    SharedList<LogFormat> formats;
    ASSERT_EQ(AddLogFormat(c.value, formats), 0);
    EXPECT_EQ(formats.front().name, c.name);
    EXPECT_EQ(formats.front().text, c.text);
    ASSERT_NE(formats.front().fields, nullptr);
    EXPECT_EQ(formats.front().fields->size(), c.fields);
  }
  EXPECT_TRUE(messages_.entries().empty());
}

// Each new format goes to the front and the lookup returns the first case-insensitive match, so
// the later "one" shadows "One".
TEST_F(LogFormatTest, NewestFormatComesFirstAndWinsTheLookup) {
  SharedList<LogFormat> formats;
  ASSERT_EQ(AddLogFormat(R"(One "%h")", formats), 0);
  ASSERT_EQ(AddLogFormat(R"(two "%u")", formats), 0);
  EXPECT_EQ(formats.front().name, "two");
  const LogFormat* found = FindLogFormat(formats, "TWO");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->text, "%u");
  EXPECT_EQ(FindLogFormat(formats, "three"), nullptr);
  EXPECT_EQ(FindLogFormat(formats, ""), nullptr);
  EXPECT_EQ(FindLogFormat(SharedList<LogFormat>(), "one"), nullptr);

  ASSERT_EQ(AddLogFormat(R"(one "%s")", formats), 0);
  found = FindLogFormat(formats, "one");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->text, "%s");
}

TEST_F(LogFormatTest, SurvivesGarbageAndHugeInput) {
  // The fixed seed makes the garbage the same in every run; its lengths run from 0 to 299 bytes.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::string garbage(static_cast<size_t>(random() % 300), '\0');
    for (char& c : garbage) {
      c = static_cast<char>(random());
    }
    SharedList<LogFormat> formats;
    (void)AddLogFormat(garbage, formats);
    (void)ParseLogFormat(garbage);
    // Whatever the input, no label, braced ones included, exceeds kMaxFieldLabel characters.
    for (const LogField& f : ParseLogFormat(garbage)) {
      EXPECT_LE(f.label.size(), kMaxFieldLabel);
    }
  }

  std::string huge_word(1 << 20, 'x');
  // The input is one word with a single "%": the 1 MiB before it is the prefix, and everything
  // after "h" is the suffix.
  LogFieldList fields = ParseLogFormat(huge_word + "%h" + huge_word);
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0].prefix.size(), huge_word.size());
  EXPECT_EQ(fields[0].suffix.size(), huge_word.size());

  std::string many;
  for (int i = 0; i < 100000; ++i) {
    many += "%h ";
  }
  SharedList<LogFormat> formats;
  // The 100000 words of "%h " inside one quoted text yield one field each.
  ASSERT_EQ(AddLogFormat("big \"" + many + "\"", formats), 0);
  EXPECT_EQ(formats.front().fields->size(), 100000u);
}

}  // namespace
}  // namespace vellod
