#include "panel/check_config.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/config_reader.h"
#include "config/server_config.h"
#include "platform/files.h"
#include "base/http_date.h"
#include "base/install_dir.h"
#include "base/message_log.h"
#include "server/server_state.h"
#include "base/text.h"

namespace vellod {

int CheckConfiguration() {
  std::string dir = FindInstallDir();
  if (!IsDirectory(dir) || !CopyText(g_server.install_dir, dir)) {
    std::printf("Product not installed properly\n");
    return 1;
  }
  // %QORDIR% in the configuration names the installation, as it does for the running server.
  ::setenv("QORDIR", g_server.install_dir, 0);
  g_server.run_mode = kModeConsole;
  ComputeZoneText();
  char date[kHttpDateSize];
  FormatHttpDate(date, 0);

  std::string catalogue;
  if (ReadConfigDirFile("qorerr.txt", catalogue) != 0 || LoadMessageCatalogueText(catalogue) == 0) {
    std::printf("qorerr.txt file not found \n");
    return 1;
  }
  std::string base = TextOf(g_server.install_dir).data();
  auto main_config = LoadConfiguration(base + "/config/qorhttp.cfg");
  auto admin_config = LoadConfiguration(base + "/config/admin.cfg");
  return main_config->doc_root[0] != '\0' ? 0 : 1;
}

}  // namespace vellod
