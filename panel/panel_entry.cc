// The control panel library's one export: the program hands it the server's table and the panel
// runs until the server has been shut down.
#include <QApplication>
#include <QGuiApplication>
#include <cstdlib>
#include <string>
#include <vector>

#include "panel/control_panel.h"
#include "panel/panel_host.h"
#include "panel/panel_icons.h"
#include "panel/service_control.h"

namespace vellod {
namespace {

// The windowing systems to try, the session's own first. The last, which always works, draws
// nowhere: it tells that no display could be reached, and the panel steps back.
std::string PlatformList() {
  std::string list;
  if (const char* x11 = std::getenv("DISPLAY"); x11 != nullptr && x11[0] != '\0') {
    list += "xcb;";
  }
  if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland != nullptr && wayland[0]) {
    list += "wayland;";
  }
  return list + "offscreen";
}

bool PlatformChosenByUser() {
  const char* chosen = std::getenv("QT_QPA_PLATFORM");
  return chosen != nullptr && chosen[0] != '\0';
}

}  // namespace
}  // namespace vellod

extern "C" __attribute__((visibility("default"))) int vellod_panel_run(const PanelHost* host,
                                                                       int argc, char** argv) {
  using namespace vellod;
  if (host == nullptr || host->version != VELLOD_PANEL_HOST_VERSION) {
    return VELLOD_PANEL_UNAVAILABLE;
  }
  // The toolkit sees the program's name and the windowing systems to try, never the server's
  // switches.
  std::string program = argc > 0 && argv[0] != nullptr ? argv[0] : "vellod";
  std::string platform_option = "-platform";
  std::string platforms = PlatformList();
  std::vector<char*> toolkit_argv = {program.data()};
  bool chosen_by_user = PlatformChosenByUser();
  if (!chosen_by_user) {
    toolkit_argv.push_back(platform_option.data());
    toolkit_argv.push_back(platforms.data());
  }
  toolkit_argv.push_back(nullptr);
  int toolkit_argc = static_cast<int>(toolkit_argv.size()) - 1;

  QApplication::setDesktopFileName(QStringLiteral("vellod"));
  QApplication application(toolkit_argc, toolkit_argv.data());
  if (!chosen_by_user && QGuiApplication::platformName() == QStringLiteral("offscreen")) {
    return VELLOD_PANEL_UNAVAILABLE;
  }
  QApplication::setApplicationName(QStringLiteral("vellod"));
  QApplication::setWindowIcon(ProgramIcon());
  // The dialog hides into the tray: no closed window ends the panel, only the Shut Down.
  QApplication::setQuitOnLastWindowClosed(false);

  int code = 0;
  {
    ControlPanel panel(*host, ServerInitArguments(argc, argv), DefaultPanelSetting());
    QObject::connect(&panel, &ControlPanel::Finished, &application, &QCoreApplication::exit);
    panel.Start();
    code = application.exec();
    panel.ShutDownNow();
  }
  return code;
}
