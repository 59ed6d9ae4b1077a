/*
 * Checks the in-place path helpers on sample paths. DecodeUrl() turns '+' into a blank and '%'
 * with two hex digits into its byte, in a single pass. RemoveDotSegments() and then
 * ResolveParentSteps() fold '.' and '..' steps, and the second returns how many steps climb above
 * the root.
 */
#include "response/request_path.h"

#include <gtest/gtest.h>

#include <string>

namespace vellod {
namespace {

// Takes the text by value, so DecodeUrl() rewrites a writable copy in place.
std::string Decoded(std::string text, size_t* length = nullptr) {
  size_t n = DecodeUrl(text.data());
  if (length != nullptr) {
    *length = n;
  }
  // Rebuilding from c_str() ends the result at the first NUL. So "/a%00b" yields "/a", while the
  // returned length still counts all four decoded bytes.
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
      {"/100%25+more", "/100% more"},   // a produced "%" is not decoded again
      {"/%252e", "/%2e"},
      {"/%2", "/%2"},                   // fewer than two characters follow: kept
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
    RemoveDotSegments(path.data());
    // Dot segments go first. A case that climbs has nullptr for `out`, so only its count is
    // checked.
    int climbs = ResolveParentSteps(path.data());
    EXPECT_EQ(climbs, c.climbs) << c.in;
    if (c.out != nullptr) {
      EXPECT_EQ(std::string(path.c_str()), c.out) << c.in;
    }
  }
}

}  // namespace
}  // namespace vellod
