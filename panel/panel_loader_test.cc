/*
 * Checks when the program chooses the control panel and what it does without one.
 * ControlPanelWanted is tested against command lines and display variables. The built program must
 * link no Qt, and a service must map neither Qt nor the panel library. On a display, the panel
 * loads and serves. A copy of the program with no panel library beside it falls back to service
 * mode, and so does an unreachable display. The display variables are process-wide, so each test
 * sets them itself.
 */
#include "panel/panel_loader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/http_client.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_installation.h"
#include "tests/support/test_server.h"

namespace vellod {
namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A null value unsets the variable, while "" sets it empty, which HasDisplay counts as no display.
void SetDisplay(const char* x11, const char* wayland) {
  for (auto [name, value] : {std::pair{"DISPLAY", x11}, std::pair{"WAYLAND_DISPLAY", wayland}}) {
    if (value == nullptr) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value, 1);
    }
  }
}

TEST(PanelLoaderTest, PanelOnlyWithoutServiceOrConsoleSwitchAndWithADisplay) {
  struct Case {
    std::vector<const char*> arguments;
    const char* x11;
    const char* wayland;
    bool wanted;
  };
  // "D2" is no C or S switch, so the panel is still wanted. Lower-case "s" counts as S. A trailing
  // "C" refuses the panel even with both displays named.
  const Case kCases[] = {
      {{"vellod"}, ":0", nullptr, true},
      {{"vellod"}, nullptr, "wayland-0", true},
      {{"vellod", "D2"}, ":0", nullptr, true},
      {{"vellod"}, nullptr, nullptr, false},
      {{"vellod"}, "", "", false},
      {{"vellod", "S"}, ":0", nullptr, false},
      {{"vellod", "s"}, ":0", nullptr, false},
      {{"vellod", "D2", "C"}, ":0", "wayland-0", false},
  };
  for (const Case& c : kCases) {
    SetDisplay(c.x11, c.wayland);
    std::vector<char*> argv;
    for (const char* word : c.arguments) {
      argv.push_back(const_cast<char*>(word));
    }
    argv.push_back(nullptr);
    EXPECT_EQ(ControlPanelWanted(static_cast<int>(c.arguments.size()), argv.data()), c.wanted)
        << c.arguments.back() << " " << (c.x11 ? c.x11 : "-") << " "
        << (c.wayland ? c.wayland : "-");
  }
}

// The program links no toolkit, and a service never loads one, display or not.
TEST(PanelLoaderTest, ServiceNeedsNoToolkit) {
  // ldd lists the shared libraries the built program needs; none may be Qt's.
  RunResult ldd = RunProgram("ldd '" + BuildDir() + "/vellod'", "");
  ASSERT_EQ(ldd.exit_code, 0);
  EXPECT_EQ(ldd.output.find("libQt"), std::string::npos) << ldd.output;

  SetDisplay(":0", nullptr);
  TestInstallation install;
  TestServer server(install);
  ASSERT_TRUE(server.Start({}, {"S"}));
  // /proc/<pid>/maps lists every file mapped into the running server. With S, even on a display,
  // neither Qt nor the panel library may appear.
  std::string maps = ReadText("/proc/" + std::to_string(server.pid()) + "/maps");
  EXPECT_EQ(maps.find("libQt"), std::string::npos);
  EXPECT_EQ(maps.find("libvellod_panel"), std::string::npos);
  EXPECT_EQ(server.Stop(), 0);
}

TEST(PanelLoaderTest, ProgramRunsThePanelOnADisplayUntilItIsStopped) {
  SetDisplay(":0", nullptr);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  TestInstallation install;
  TestServer server(install);
  ASSERT_TRUE(server.Start({}, {}));
  std::string maps = ReadText("/proc/" + std::to_string(server.pid()) + "/maps");
  EXPECT_NE(maps.find("libvellod_panel.so"), std::string::npos);
  // No fallback message means the panel itself started the service.
  EXPECT_EQ(server.Errors().find("running as with S"), std::string::npos) << server.Errors();
  EXPECT_EQ(Exchange(server.port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n").status, 200);
  EXPECT_EQ(server.Stop(), 0);  // SIGTERM: the panel shuts the server down
  EXPECT_EQ(CountLogMessages(server.Log(), 1002), 1);
}

TEST(PanelLoaderTest, WithoutThePanelLibraryTheProgramRunsAsAService) {
  SetDisplay(":0", nullptr);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  TestInstallation install;
  TempDir elsewhere;
  // The copy has no libvellod_panel.so beside it, so the first place the loader looks is empty.
  std::filesystem::copy_file(BuildDir() + "/vellod", elsewhere.path() + "/vellod");
  std::filesystem::permissions(elsewhere.path() + "/vellod", std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  ::setenv("VELLOD_BUILD_DIR", elsewhere.path().c_str(), 1);
  TestServer server(install);
  bool started = server.Start({}, {});
  ::unsetenv("VELLOD_BUILD_DIR");
  ASSERT_TRUE(started) << server.Errors();
  // Printed by RunControlPanel when no entry symbol was found, followed by the fallback to service
  // mode.
  EXPECT_NE(server.Errors().find("no control panel"), std::string::npos) << server.Errors();
  EXPECT_NE(server.Errors().find("running as with S"), std::string::npos);
  EXPECT_EQ(Exchange(server.port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n").status, 200);
  EXPECT_EQ(server.Stop(), 0);
}

TEST(PanelLoaderTest, DisplayThatCannotBeReachedMeansAService) {
  SetDisplay(":97", nullptr);  // no X server there
  ::unsetenv("QT_QPA_PLATFORM");
  TestInstallation install;
  TestServer server(install);
  ASSERT_TRUE(server.Start({}, {})) << server.Errors();
  EXPECT_NE(server.Errors().find("vellod: no display; running as with S"), std::string::npos)
      << server.Errors();
  EXPECT_EQ(Exchange(server.port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n").status, 200);
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
}  // namespace vellod
