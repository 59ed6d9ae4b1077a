/*
 * Tests the panel's launchers: which commands open the configuration file in an editor, the
 * browser command and the administration site's address, and that SpawnDetached starts a program
 * without waiting and reports ENOENT for a missing or empty command.
 */
#include "panel/launch_program.h"

#include <gtest/gtest.h>

#include <QTest>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vellod {
namespace {

TEST(EditorCommandsTest, VisualThenEditorInATerminalThenTheDesktopsChoice) {
  struct Case {
    const char* visual;
    const char* editor;
    std::vector<Command> commands;
  };
  const char* path = "/inst/config/qorhttp.cfg";
  // VISUAL wins over EDITOR. An empty or whitespace-only VISUAL falls through to EDITOR, which is
  // split into words ("emacs -nw" gives two). When both are empty, only xdg-open is left. The
  // terminal command always comes before xdg-open.
  const Case kCases[] = {
      {"vim", "nano", {{"x-terminal-emulator", "-e", "vim", path}, {"xdg-open", path}}},
      {"", "emacs -nw", {{"x-terminal-emulator", "-e", "emacs", "-nw", path}, {"xdg-open", path}}},
      {"  \t", "nano", {{"x-terminal-emulator", "-e", "nano", path}, {"xdg-open", path}}},
      {"", "", {{"xdg-open", path}}},
      // A value is never read by a shell: its characters stay in the words.
      {"ed;rm -rf", "", {{"x-terminal-emulator", "-e", "ed;rm", "-rf", path}, {"xdg-open", path}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.visual) + "|" + c.editor);
    EXPECT_EQ(EditorCommands(c.visual, c.editor, path), c.commands);
  }
}

TEST(LaunchProgramTest, BrowserAndAdministrationSite) {
  EXPECT_EQ(BrowserCommand("http://localhost:8081/index.html"),
            (Command{"xdg-open", "http://localhost:8081/index.html"}));
  EXPECT_EQ(AdminSiteAddress(8081), "http://localhost:8081/index.html");
}

TEST(SpawnDetachedTest, StartsTheProgramWithItsArgumentsWithoutWaiting) {
  TempDir dir;
  std::string marker = dir.path() + "/started by the panel";
  ASSERT_EQ(SpawnDetached({"touch", marker}), 0);
  // SpawnDetached returns before touch runs, so the file is polled for up to 5000 ms.
  EXPECT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(marker); }, 5000));

  EXPECT_EQ(SpawnDetached({"vellod-no-such-program"}), ENOENT);
  // An empty command gives the same ENOENT as a program that isn't found.
  EXPECT_EQ(SpawnDetached({}), ENOENT);
}

}  // namespace
}  // namespace vellod
