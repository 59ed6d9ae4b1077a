#include "config/server_config.h"

#include "config/config_reader.h"
#include "runtime/message_log.h"

namespace vellod {

// Placeholder until the loader lands: reads the file and returns a record of defaults.
std::unique_ptr<ServerConfig> LoadConfiguration(const std::string& path) {
  auto config = std::make_unique<ServerConfig>();
  std::string text;
  if (ReadConfigText(path, text) != 0) {
    LogMessage(kMsgConfigUnreadable);
  }
  return config;
}

}  // namespace vellod
