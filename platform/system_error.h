#pragma once

#include <string>

namespace vellod {

// SystemErrorText()
//
// The platform's text for an errno value (strerror_r), or an empty text when it has none.
std::string SystemErrorText(int error);

}  // namespace vellod
