#include "panel/check_config.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/config_reader.h"
#include "base/http_date.h"
#include "base/install_dir.h"
#include "base/message_log.h"
#include "base/text.h"
#include "config/server_config.h"
#include "platform/files.h"

namespace vellod {

int CheckConfiguration() {
  std::string dir = FindInstallDir();
  if (!IsDirectory(dir)) {
    std::printf("Product not installed properly\n");
    return 1;
  }
  // %QORDIR% in the configuration names the installation, as it does for the running server.
  ::setenv("QORDIR", dir.c_str(), 0);
  SetMessageLogPlace("", true);
  ComputeZoneText();
  char date[kHttpDateSize];
  FormatHttpDate(date, 0);

  std::string catalogue;
  if (ReadConfigDirFile(dir, "qorerr.txt", catalogue) != 0 ||
      LoadMessageCatalogueText(catalogue) == 0) {
    std::printf("qorerr.txt file not found \n");
    return 1;
  }
  auto main_config = LoadConfiguration(dir + "/config/qorhttp.cfg", dir);
  auto admin_config = LoadConfiguration(dir + "/config/admin.cfg", dir);
  // The start needs a document root and an HTTP address to listen on (an IPv6 address was left
  // out by the loader, with its message).
  return main_config->doc_root[0] != '\0' && !main_config->httplisten.empty() ? 0 : 1;
}

}  // namespace vellod
