#pragma once

#include <string_view>

namespace vellod {

// LoadGeneration()
//
// The server's generation for this start: reads the 32-bit little-endian integer at the start of
// install_dir + "/qorsess.dat", adds one, writes it back in place (the file's other bytes stay)
// and returns the new number. A file shorter than 4 bytes counts from 0. Returns -1, creating
// nothing, when the file cannot be opened for reading and writing; session tokens then never
// match.
int LoadGeneration(std::string_view install_dir);

}  // namespace vellod
