// Feeds arbitrary bytes to the configuration loader as a configuration file. The loader must never
// crash, hang or touch memory outside its buffers, whatever the file holds.
//
// Log keys in a configuration create and empty files wherever their paths point, so the fuzzer
// first locks itself into an empty scratch directory with chroot (it needs root for that) and
// refuses to run otherwise.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/server_config.h"
#include "platform/files.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/vellod-fuzz-XXXXXX";
  if (::mkdtemp(dir) == nullptr || ::chroot(dir) != 0 || ::chdir("/") != 0) {
    std::fputs("config_loader_fuzz: cannot confine itself with chroot (run it as root)\n", stderr);
    std::exit(1);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Without a place set for the message log, messages go nowhere.
  (void)vellod::WriteWholeFile("/qorhttp.cfg",
                               std::string_view(reinterpret_cast<const char*>(data), size));
  auto config = vellod::LoadConfiguration("/qorhttp.cfg");
  return 0;
}
