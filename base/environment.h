#pragma once

#include <string>
#include <string_view>

namespace vellod {

// Environment values are read into 260-byte buffers: at most this many characters are kept.
inline constexpr size_t kMaxEnvironmentValue = 259;

// GetEnvironmentValue()
//
// The value of the environment variable `name` from the process environment; when the process has
// none, from the KEY=VALUE lines of /etc/environment (quotes around a value removed). An unknown
// name gives an empty text. Values are cut to kMaxEnvironmentValue characters.
std::string GetEnvironmentValue(std::string_view name);

// GetEnvironmentValueFrom()
//
// GetEnvironmentValue() with another fallback file, for tests.
std::string GetEnvironmentValueFrom(std::string_view name, const std::string& fallback_file);

}  // namespace vellod
