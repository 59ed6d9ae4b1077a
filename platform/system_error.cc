#include "platform/system_error.h"

#include <string.h>

namespace vellod {

std::string SystemErrorText(int error) {
  char buffer[256] = {};
  // The GNU strerror_r may return a static text instead of filling the buffer.
  const char* text = ::strerror_r(error, buffer, sizeof buffer);
  if (text == nullptr || text[0] == '\0') {
    return {};
  }
  std::string result = text;
  if (result.rfind("Unknown error", 0) == 0) {
    return {};
  }
  return result;
}

}  // namespace vellod
