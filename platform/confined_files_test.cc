/*
 * Tests that OpenConfined and RemoveConfined keep every open, create and remove below a root
 * directory. The fixture builds a root inside a temporary directory holding a page, links that
 * stay inside, links that lead out, and a secret file placed beside the root. Each test passes
 * root_ plus a remainder as the path and root_.size() as the root length, then checks the errno
 * and, where a file opened, its text. The FIFO test runs each open on its own thread, so an open
 * that waits for a writer shows up as a timeout instead of hanging the run.
 */
#include "platform/confined_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>

#include "platform/files.h"
#include "tests/support/temp_dir.h"

namespace vellod {
namespace {

// A root with a file, a subdirectory, links that stay inside and links that lead out, and a
// secret beside the root.
class ConfinedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root is one level below the temporary directory, so "../secret.txt" from the root
    // reaches a real file outside it.
    root_ = dir_.path() + "/root";
    std::filesystem::create_directories(root_ + "/sub");
    ASSERT_TRUE(WriteWholeFile(root_ + "/sub/page.html", "inside").ok());
    ASSERT_TRUE(WriteWholeFile(dir_.path() + "/secret.txt", "outside").ok());
    // relative-in and absolute-in both reach the page inside; relative-out and absolute-out reach
    // the secret; dir-out is a directory link that leads out, used as a middle component of a
    // path.
    std::filesystem::create_symlink("sub/page.html", root_ + "/relative-in");
    std::filesystem::create_symlink(root_ + "/sub/page.html", root_ + "/absolute-in");
    std::filesystem::create_symlink("../secret.txt", root_ + "/relative-out");
    std::filesystem::create_symlink(dir_.path() + "/secret.txt", root_ + "/absolute-out");
    std::filesystem::create_symlink(dir_.path(), root_ + "/dir-out");
  }

  SysResult Open(const std::string& rest, std::string& content) {
    UniqueFd fd;
    std::string path = root_ + rest;
    // The root length stops just before the remainder, so for "/sub/page.html" only
    // "/sub/page.html" is checked against escaping.
    SysResult opened = OpenConfined(path, root_.size(), O_RDONLY, 0, fd);
    // Cleared first so a refused open hands back empty text rather than whatever the caller held.
    content.clear();
    if (opened.ok()) {
      char buffer[64];
      SysResult read = ReadFully(fd.get(), buffer, sizeof buffer);
      // The buffer holds 64 bytes, more than the 6 of "inside", so one ReadFully returns the whole
      // page.
      content.assign(buffer, static_cast<size_t>(read.value));
    }
    return opened;
  }

  TempDir dir_;
  std::string root_;
};

TEST_F(ConfinedFilesTest, LinksAreFollowedOnlyInsideTheRoot) {
  struct Case {
    const char* rest;
    int error;
  } cases[] = {
      {"/sub/page.html", 0},        {"/relative-in", 0},      {"/absolute-in", 0},
      {"/relative-out", EXDEV},     {"/absolute-out", EXDEV}, {"/dir-out/secret.txt", EXDEV},
      {"/../secret.txt", EXDEV},    {"/sub/../../secret.txt", EXDEV},
      {"/missing.html", ENOENT},
  };
  for (const Case& c : cases) {
    std::string content;
    SysResult opened = Open(c.rest, content);
    EXPECT_EQ(opened.error, c.error) << c.rest;
    if (c.error == 0) {
      EXPECT_EQ(content, "inside") << c.rest;
    } else {
      // Whatever the errno, a refused path must never produce the secret's text.
      EXPECT_NE(content, "outside") << c.rest;
    }
  }
}

TEST_F(ConfinedFilesTest, TheRootItselfOpensAsADirectory) {
  UniqueFd fd;
  // The remainder is only "/", so the path names the root itself.
  ASSERT_TRUE(OpenConfined(root_ + "/", root_.size(), O_RDONLY, 0, fd).ok());
  FileStatus status;
  ASSERT_TRUE(StatusOfFd(fd.get(), status).ok());
  EXPECT_TRUE(status.is_directory);
}

TEST_F(ConfinedFilesTest, CreatesAndRemovesOnlyInsideTheRoot) {
  UniqueFd fd;
  ASSERT_TRUE(
      OpenConfined(root_ + "/sub/new.txt", root_.size(), O_WRONLY | O_CREAT | O_TRUNC, 0644, fd)
          .ok());
  EXPECT_TRUE(IsRegularFile(root_ + "/sub/new.txt"));
  UniqueFd escaped;
  // A create through dir-out must fail with EXDEV, and the next check proves no file appeared
  // beside the root.
  EXPECT_EQ(OpenConfined(root_ + "/dir-out/planted.txt", root_.size(),
                         O_WRONLY | O_CREAT | O_TRUNC, 0644, escaped)
                .error,
            EXDEV);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/planted.txt"));

  EXPECT_TRUE(RemoveConfined(root_ + "/sub/new.txt", root_.size()).ok());
  EXPECT_FALSE(std::filesystem::exists(root_ + "/sub/new.txt"));
  // Removing through a directory link that leads out is refused, and the secret survives.
  EXPECT_EQ(RemoveConfined(root_ + "/dir-out/secret.txt", root_.size()).error, EXDEV);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() + "/secret.txt"));
  // A link is removed itself, never what it points at.
  EXPECT_TRUE(RemoveConfined(root_ + "/absolute-out", root_.size()).ok());
  EXPECT_TRUE(std::filesystem::exists(dir_.path() + "/secret.txt"));
}

TEST_F(ConfinedFilesTest, AFifoOpensForReadingWithoutWaitingForAWriter) {
  // A FIFO with no writer; an ordinary read-only open of it would block.
  ASSERT_EQ(::mkfifo((root_ + "/sub/pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink(root_ + "/sub/pipe", root_ + "/absolute-pipe");
  struct Case {
    const char* name;
    std::function<SysResult(UniqueFd&)> open;
  } cases[] = {
      {"below the root", [&](UniqueFd& fd) {
         return OpenConfined(root_ + "/sub/pipe", root_.size(), O_RDONLY, 0, fd);
       }},
      {"through an absolute link", [&](UniqueFd& fd) {  // resolved by the slow way
         return OpenConfined(root_ + "/absolute-pipe", root_.size(), O_RDONLY, 0, fd);
       }},
      {"without a root", [&](UniqueFd& fd) {
         // A root length of 0 confines nothing, so this takes the unconfined path.
         return OpenConfined(root_ + "/sub/pipe", 0, O_RDONLY, 0, fd);
       }},
      {"plain", [&](UniqueFd& fd) { return OpenForReading((root_ + "/sub/pipe").c_str(), fd); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UniqueFd fd;
    // The open runs on another thread, so the test can time out instead of blocking forever.
    std::future<SysResult> opened = std::async(std::launch::async, [&] { return c.open(fd); });
    if (opened.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
      ADD_FAILURE() << "the open waits for a writer";
      // Opening the FIFO read-write counts as a writer and releases a reader still blocked in
      // open, so the future can finish; the descriptor closes at the end of this block.
      UniqueFd writer(::open((root_ + "/sub/pipe").c_str(), O_RDWR | O_NONBLOCK));
    }
    ASSERT_TRUE(opened.get().ok());
    FileStatus status;
    ASSERT_TRUE(StatusOfFd(fd.get(), status).ok());
    EXPECT_FALSE(status.is_regular);  // what the callers look at before they read
  }
}

}  // namespace
}  // namespace vellod
