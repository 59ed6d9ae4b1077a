// Ties the shipped message catalogue (dist/config/qorerr.txt) to the message table of
// runtime/message_numbers.h: every number the server writes has exactly one text, and the text's
// conversions take the message's arguments in their order.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/config_reader.h"
#include "base/message_log.h"
#include "tests/support/message_capture.h"
#include "tests/support/test_installation.h"

namespace vellod {
namespace {

std::string CataloguePath() { return SourceDir() + "/dist/config/qorerr.txt"; }

// The conversions of `text` in order ("%s %d" gives "sd"). A "%" before any other character (or
// at the end) would swallow that character without taking an argument; it is returned as "?".
std::string ConversionsOf(const std::string& text) {
  std::string kinds;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      continue;
    }
    char next = i + 1 < text.size() ? text[i + 1] : '\0';
    bool known = next == 'c' || next == 'd' || next == 'u' || next == 's';
    kinds.push_back(known ? next : '?');
    ++i;
  }
  return kinds;
}

bool InTable(int number) {
  for (const MessageInfo& info : kMessageTable) {
    if (info.number == number) {
      return true;
    }
  }
  return false;
}

class MessageCatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MessageCapture capture;
    ASSERT_EQ(ReadConfigText(CataloguePath(), text_), 0) << CataloguePath();
    // An unterminated comment would have cut the catalogue short.
    EXPECT_TRUE(capture.entries().empty());
    entries_ = LoadMessageCatalogueText(text_);
  }

  std::string text_;
  int entries_ = 0;
};

TEST_F(MessageCatalogueTest, EveryMessageHasATextWithItsConversions) {
  for (const MessageInfo& info : kMessageTable) {
    SCOPED_TRACE(info.number);
    const std::string* text = CatalogueText(info.number);
    ASSERT_NE(text, nullptr) << "no catalogue text for message " << info.number;
    EXPECT_EQ(ConversionsOf(*text), info.kinds) << *text;
    // The text names its own number, so that a log line can be looked up; behind the time stamp
    // of the numbers below 1200 it needs a blank of its own.
    std::string start = (info.number < 1200 ? " " : "") + std::to_string(info.number) + " ";
    EXPECT_EQ(text->rfind(start, 0), 0u) << *text;
    EXPECT_GT(text->size(), start.size()) << *text;
  }
}

TEST_F(MessageCatalogueTest, NoNumberOutsideTheTableAndNoneTwice) {
  // A number outside the table is a typo (or a text cut at a comma, which reads as number 0).
  std::vector<int> unknown;
  for (int number = 0; number < 10000; ++number) {
    if (CatalogueText(number) != nullptr && !InTable(number)) {
      unknown.push_back(number);
    }
  }
  EXPECT_TRUE(unknown.empty()) << "catalogue numbers not in message_numbers.h: "
                               << ::testing::PrintToString(unknown);
  // With every table number present (above) and nothing else, a surplus entry is a number
  // written twice; only the first of them would ever be used.
  EXPECT_EQ(entries_, static_cast<int>(std::size(kMessageTable)))
      << "a catalogue number appears more than once";
}

TEST_F(MessageCatalogueTest, RawFileHoldsNoCommentOpenerInsideATextLine) {
  // Two slashes or slash-star inside a text would silently cut it (and possibly the lines after
  // it) when the catalogue is read.
  std::ifstream in(CataloguePath(), std::ios::binary);
  ASSERT_TRUE(in.good()) << CataloguePath();
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(raw.find("//"), std::string::npos);
  EXPECT_EQ(raw.find("/*"), std::string::npos);
}

}  // namespace
}  // namespace vellod
