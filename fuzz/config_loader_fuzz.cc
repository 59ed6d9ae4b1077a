// Feeds arbitrary bytes to the configuration loader as a configuration file. The loader must never
// crash, hang or touch memory outside its buffers, whatever the file holds.
//
// Log keys in a configuration create and empty files wherever their paths point, so the fuzzer
// first locks itself into a scratch directory with chroot: $VELLOD_FUZZ_JAIL when set (the run
// script puts the corpus there, named relative to it), else an empty new one. Without root it
// takes a user namespace of its own for the chroot, and refuses to run when neither works.
#include <sched.h>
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
  std::string jail;
  if (const char* given = std::getenv("VELLOD_FUZZ_JAIL"); given != nullptr && *given != '\0') {
    jail = given;
  } else {
    char dir[] = "/tmp/vellod-fuzz-XXXXXX";
    if (::mkdtemp(dir) != nullptr) {
      jail = dir;
    }
  }
  bool confined = !jail.empty() && ::chroot(jail.c_str()) == 0;
  if (!confined && !jail.empty() && ::unshare(CLONE_NEWUSER) == 0) {
    confined = ::chroot(jail.c_str()) == 0;
  }
  if (!confined || ::chdir("/") != 0) {
    std::fputs("config_loader_fuzz: cannot confine itself with chroot\n", stderr);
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
