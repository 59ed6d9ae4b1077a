// Feeds arbitrary bytes to the configuration loader as a configuration file. The loader must never
// crash, hang or touch memory outside its buffers, whatever the file holds.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/server_config.h"
#include "platform/files.h"
#include "runtime/server_state.h"

namespace {

std::string ScratchFile() {
  static std::string path = [] {
    char dir[] = "/tmp/vellod-fuzz-XXXXXX";
    return std::string(::mkdtemp(dir)) + "/qorhttp.cfg";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Messages go to standard output in console mode; keep them out of the fuzzer's way.
  vellod::g_server.run_mode = vellod::kModePanel;
  std::string path = ScratchFile();
  (void)vellod::WriteWholeFile(
      path, std::string_view(reinterpret_cast<const char*>(data), size));
  auto config = vellod::LoadConfiguration(path);
  return 0;
}
