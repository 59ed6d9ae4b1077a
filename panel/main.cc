// vellod: the program entry. It reads the long options here; the single-letter switches belong to
// the server's start-up.
#include <cstdio>
#include <cstring>

#include "panel/check_config.h"

namespace {

constexpr const char kUsage[] =
    "Usage: vellod [C | S | Dn] [--check-config] [--help] [--version]\n"
    "  C               console mode: messages on standard output, \"x\" then \"y\" stops\n"
    "  S               service mode in the foreground: SIGTERM or SIGINT stop, SIGHUP restarts\n"
    "  Dn              debug dumps of requests and replies into <installation>/temp.txt\n"
    "  --check-config  load the configuration, print its messages, exit 0 when it can start\n"
    "  --help          show this text\n"
    "  --version       show the version\n"
    "The installation directory is $QORDIR, else qor/ beside the program, else the data "
    "directory.\n";

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("vellod %s\n", VELLOD_VERSION);
      return 0;
    }
  }
  // Until the HTTP service runs, every start checks the configuration.
  return vellod::CheckConfiguration();
}
