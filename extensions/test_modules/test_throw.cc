// Extensions and modules whose entry point throws a C++ exception, for the server's tests.
#include <stdexcept>

#include "isapi.h"
#include "module_interface.h"

extern "C" BOOL GetExtensionVersion(HSE_VERSION_INFO* version) {
  version->dwExtensionVersion = HSE_VERSION;
  return TRUE;
}

extern "C" DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK*) {
  throw std::runtime_error("thrown by the test extension");
}

extern "C" int ExecSvc(HttpRequest*) { throw std::runtime_error("thrown by the test module"); }
