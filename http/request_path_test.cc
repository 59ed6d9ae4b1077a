/*
 * Exercises the in-place path helpers, and FindText from base/text.h, on std::string buffers
 * passed through data(). Results are read back with c_str(), so they end at the first zero a
 * helper writes.
 */
#include "http/request_path.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text.h"

namespace vellod {
namespace {

// Takes the text by value, so each call decodes its own copy; the decoded length, when asked for,
// can exceed what c_str() returns.
std::string Decoded(std::string text, size_t* length = nullptr) {
  size_t n = DecodeUrl(text.data());
  if (length != nullptr) {
    *length = n;
  }
  return text.c_str();
}

TEST(RequestPathTest, DecodeUrl) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/a+b%20c.html", "/a b c.html"},
      {"/%2e%2E/x", "/../x"},
      {"/a%2fb", "/a/b"},
      {"/100%25+more", "/100% more"},  // a produced "%" is not decoded again
      {"/%252e", "/%2e"},
      {"/%2", "/%2"},  // fewer than two characters follow: kept
      {"/%", "/%"},
      {"/%41%42", "/AB"},
      {"/%e4%b8%ad", "/\xe4\xb8\xad"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decoded(c.in), c.out) << c.in;
  }
}

TEST(RequestPathTest, ADecodedNulShowsInTheLength) {
  size_t length = 0;
  // Six bytes decode to four ("/", "a", a zero and "b"), so the string ends at "/a" while the
  // length is 4.
  std::string text = Decoded("/a%00b", &length);
  EXPECT_EQ(text, "/a");
  EXPECT_EQ(length, 4u);
}

TEST(RequestPathTest, DotSegmentsAndParentSteps) {
  struct Case {
    const char* in;
    int climbs;
    const char* out;
  } cases[] = {
      {"/a/../b.html", 0, "/b.html"},
      {"/a/b/../../c", 0, "/c"},
      {"/a/..", 0, ""},
      {"/a/./b/.", 0, "/a/b/"},
      {"/./x", 0, "/x"},
      {"/a/..b/c", 0, "/a/..b/c"},  // "..b" is a name, not a step
      {"/a/b../c", 0, "/a/b../c"},
      {"/../x", 1, nullptr},
      {"//../x", 1, nullptr},
      {"/a/../../x", 1, nullptr},
      {"/a/./../../x", 1, nullptr},
  };
  for (const Case& c : cases) {
    std::string path = c.in;
    // Dot segments go first: "/a/./../../x" becomes "/a/../../x" and then climbs above the root.
    RemoveDotSegments(path.data());
    int climbs = ResolveParentSteps(path.data());
    EXPECT_EQ(climbs, c.climbs) << c.in;
    // A climbing path is only partly resolved, so those rows give no text to compare.
    if (c.out != nullptr) {
      EXPECT_EQ(std::string(path.c_str()), c.out) << c.in;
    }
  }
}

// The one scan that decides which normalisation steps run, and the short-text search beside it:
// a mark missed here would let "//" or "/../" through to the file mapping.
TEST(RequestPathTest, ScanPathAndFindText) {
  struct Case {
    const char* path;
    bool escapes, slash_runs, dot_segments;
  };
  const Case cases[] = {
      {"/1k.bin", false, false, false}, {"/a.b/c.d", false, false, false},
      {"/a%20b", true, false, false},   {"//a", false, true, false},
      {"/a//", false, true, false},     {"/.", false, false, true},
      {"/a/..", false, false, true},    {"/a/.b", false, false, true},
      {"//..%2f", true, true, true},    {"", false, false, false},
      {"a/b/", false, false, false},    {"/a./b", false, false, false},
  };
  for (const Case& c : cases) {
    PathMarks marks = ScanPath(c.path);
    EXPECT_EQ(marks.escapes, c.escapes) << c.path;
    EXPECT_EQ(marks.slash_runs, c.slash_runs) << c.path;
    EXPECT_EQ(marks.dot_segments, c.dot_segments) << c.path;
  }

  std::string text = "GET /x HTTP/1.1";
  EXPECT_EQ(FindText(text.data(), "HTTP"), text.data() + 7);
  EXPECT_EQ(FindText(text.data(), "1.1"), text.data() + 12);
  // FindText returns the first match or nullptr; "1.10" would need a byte past the terminator.
  EXPECT_EQ(FindText(text.data(), "1.10"), nullptr);  // runs into the terminator
  EXPECT_EQ(FindText(text.data(), "G"), text.data());
  std::string overlap = "/a/...";
  // With overlapping dots, the first ".." starts at index 3.
  EXPECT_EQ(FindText(overlap.data(), ".."), overlap.data() + 3);
  std::string empty;
  EXPECT_EQ(FindText(empty.data(), ".."), nullptr);
}

}  // namespace
}  // namespace vellod
