/*
 * Loads the C library by its soname, calls strlen through the found address, and checks that a
 * move empties the source and that a missing library leaves none with the loader's message.
 */
#include "platform/dynamic_library.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

namespace vellod {
namespace {

using StrlenFunction = size_t (*)(const char*);

TEST(DynamicLibraryTest, LoadsLibraryAndFindsItsExports) {
  DynamicLibrary library;
  // Seeded with text so the test proves a successful Open clears it.
  std::string error = "stale";
  ASSERT_TRUE(library.Open("libc.so.6", DynamicLibrary::Lifetime::kUnload, error));
  EXPECT_TRUE(error.empty());
  auto length = reinterpret_cast<StrlenFunction>(library.Symbol("strlen"));
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("vellod"), 6u);
  EXPECT_EQ(library.Symbol("no_such_symbol_in_libc"), nullptr);

  DynamicLibrary moved = std::move(library);
  EXPECT_FALSE(library.loaded());
  // The moved-from owner holds no handle, so Symbol returns null without asking the loader.
  EXPECT_EQ(library.Symbol("strlen"), nullptr);
  EXPECT_TRUE(moved.loaded());
}

TEST(DynamicLibraryTest, MissingLibraryLeavesNoneAndSaysWhy) {
  DynamicLibrary library;
  std::string error;
  EXPECT_FALSE(
      library.Open("/nonexistent/libnothing.so", DynamicLibrary::Lifetime::kKeepLoaded, error));
  EXPECT_FALSE(library.loaded());
  // The loader's message names the missing file.
  EXPECT_NE(error.find("libnothing.so"), std::string::npos) << error;
}

}  // namespace
}  // namespace vellod
