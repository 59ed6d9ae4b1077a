/*
 * Checks the date parser and the three precondition functions against one existing file with tag
 * t1 and time kModified. Each case table runs under SCOPED_TRACE, so a failing row names itself.
 * ConditionsAgainstAFile passes every row to all three functions at once, so each row also fixes
 * what its unset headers mean to the other checks. The cases for a missing file follow the table.
 */
#include "response/preconditions.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "base/http_date.h"

namespace vellod {
namespace {

// Sun, 06 Nov 1994 08:49:37 GMT
constexpr int64_t kModified = 784111777;

// Every valid form must give the same instant. Each invalid row differs in one detail: the zone
// name, a one-digit day, a date alone, empty text, or hour 25.
TEST(PreconditionsTest, HttpDatesInTheirThreeForms) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case kCases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", true},
      {"Sunday, 06-Nov-94 08:49:37 GMT", true},
      {"Sun Nov  6 08:49:37 1994", true},
      {"Sun, 06 Nov 1994 08:49:37 UTC", false},
      {"Sun, 6 Nov 1994 08:49:37 GMT", false},
      {"06 Nov 1994", false},
      {"", false},
      {"Sun, 06 Nov 1994 25:49:37 GMT", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    time_t when = 0;
    EXPECT_EQ(ParseHttpDate(c.text, when), c.valid);
    // The parsed time is compared only for rows expected to parse.
    if (c.valid) {
      EXPECT_EQ(when, kModified);
    }
  }
}

TEST(PreconditionsTest, EntityTagLists) {
  struct Case {
    const char* list;
    bool weak;
    bool matches;
  };
  // The tag sought is always "t1"; the rows vary the list's shape and the weak flag.
  const Case kCases[] = {
      {"\"t1\"", false, true},
      {"\"x\", \"t1\"", false, true},
      {"W/\"t1\"", false, false},  // a weak tag never matches strongly
      {"W/\"t1\"", true, true},
      {"\"x\",W/\"t1\"", true, true},
      {"*", false, true},
      {"\"T1\"", true, false},  // tags are compared exactly
      {"t1", true, false},      // not a quoted tag
      {"", true, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(EntityTagListMatches(c.list, "t1", c.weak), c.matches);
  }
}

TEST(PreconditionsTest, ConditionsAgainstAFile) {
  const FileValidators file{true, "t1", kModified};
  const FileValidators missing{};
  struct Case {
    const char* name;
    const char* if_match;
    const char* if_unmodified_since;
    const char* if_none_match;
    const char* if_modified_since;
    const char* if_range;
    bool change_holds;
    bool current;
    bool range_holds;
  };
  // After the five header columns come the expected results of ChangePreconditionsHold,
  // ClientCopyIsCurrent and IfRangeHolds, in that order.
  const Case kCases[] = {
      {"none", nullptr, nullptr, nullptr, nullptr, nullptr, true, false, true},
      {"If-Match the tag", "\"t1\"", nullptr, nullptr, nullptr, nullptr, true, false, true},
      {"If-Match another", "\"t2\"", nullptr, nullptr, nullptr, nullptr, false, false, true},
      {"If-Match wins over If-Unmodified-Since", "\"t1\"", "Sun, 06 Nov 1994 08:49:36 GMT",
       nullptr, nullptr, nullptr, true, false, true},
      {"unmodified since then", nullptr, "Sun, 06 Nov 1994 08:49:37 GMT", nullptr, nullptr,
       nullptr, true, false, true},
      {"modified since then", nullptr, "Sun, 06 Nov 1994 08:49:36 GMT", nullptr, nullptr, nullptr,
       false, false, true},
      {"If-Unmodified-Since not a date", nullptr, "yesterday", nullptr, nullptr, nullptr, true,
       false, true},
      {"If-None-Match weak", nullptr, nullptr, "W/\"t1\"", nullptr, nullptr, true, true, true},
      {"If-None-Match star", nullptr, nullptr, "*", nullptr, nullptr, true, true, true},
      {"If-None-Match other", nullptr, nullptr, "\"t2\"", nullptr, nullptr, true, false, true},
      {"If-None-Match outranks If-Modified-Since", nullptr, nullptr, "\"t2\"",
       "Sun, 06 Nov 1994 08:49:37 GMT", nullptr, true, false, true},
      {"not modified since, later date", nullptr, nullptr, nullptr,
       "Mon, 07 Nov 1994 08:49:37 GMT", nullptr, true, true, true},
      {"not modified since, asctime", nullptr, nullptr, nullptr, "Sun Nov  6 08:49:37 1994",
       nullptr, true, true, true},
      {"modified since", nullptr, nullptr, nullptr, "Sat, 05 Nov 1994 08:49:37 GMT", nullptr,
       true, false, true},
      {"If-Range the tag", nullptr, nullptr, nullptr, nullptr, "\"t1\"", true, false, true},
      {"If-Range a weak tag", nullptr, nullptr, nullptr, nullptr, "W/\"t1\"", true, false, false},
      {"If-Range another tag", nullptr, nullptr, nullptr, nullptr, "\"t2\"", true, false, false},
      {"If-Range the date", nullptr, nullptr, nullptr, nullptr, "Sun, 06 Nov 1994 08:49:37 GMT",
       true, false, true},
      {"If-Range a later date", nullptr, nullptr, nullptr, nullptr,
       "Mon, 07 Nov 1994 08:49:37 GMT", true, false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The braces fill if_match, if_unmodified_since and if_range in that order, while the other
    // two headers go on the request.
    RequestConditions conditions{c.if_match, c.if_unmodified_since, c.if_range};
    HttpRequest request{};
    // With GET, If-Modified-Since is honoured; with PUT or DELETE it would be ignored and every
    // such row would give false.
    request.method = kHttpGet;
    // The request's fields are plain char pointers, and ClientCopyIsCurrent only reads them
    // through a const reference.
    request.if_none_match = const_cast<char*>(c.if_none_match);
    request.if_modified_since = const_cast<char*>(c.if_modified_since);
    EXPECT_EQ(ChangePreconditionsHold(conditions, file), c.change_holds);
    EXPECT_EQ(ClientCopyIsCurrent(request, file), c.current);
    EXPECT_EQ(IfRangeHolds(conditions, file), c.range_holds);
  }
  // Without a file, If-Match (even "*") fails and nothing is current.
  EXPECT_FALSE(ChangePreconditionsHold({"*", nullptr, nullptr}, missing));
  // If-Unmodified-Since is passed over when the file does not exist, so the change is allowed.
  EXPECT_TRUE(ChangePreconditionsHold({nullptr, "Sun, 06 Nov 1994 08:49:37 GMT", nullptr}, missing));
  HttpRequest star{};
  star.method = kHttpGet;
  star.if_none_match = const_cast<char*>("*");
  // The missing file is rejected before If-None-Match is read, so "*" does not make the copy
  // current.
  EXPECT_FALSE(ClientCopyIsCurrent(star, missing));
}

}  // namespace
}  // namespace vellod
