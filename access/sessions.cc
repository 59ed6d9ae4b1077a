/*
 * Loads a start counter from a file beside the install and binds the session table's timed calls
 * to the shared cached clock. FindSession, FinishModuleSession and ExpireSessions here only read
 * TheClock() and hand its time to the explicit-time versions, so handlers and the sweep share one
 * notion of now.
 */
#include "access/sessions.h"

#include <atomic>
#include <cstdint>
#include <fstream>
#include <string>

#include "access/session_table.h"
#include "base/http_date.h"

namespace vellod {

int LoadGeneration(std::string_view install_dir) {
  std::string path = std::string(install_dir) + "/qorsess.dat";
  // in | out opens an existing file without truncating it and never creates one.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  if (!file.is_open()) {
    return -1;
  }
  unsigned char bytes[4] = {};
  file.read(reinterpret_cast<char*>(bytes), sizeof bytes);
  file.clear();  // a short file ends the read early; the missing bytes count as 0
  // Byte 0 is the lowest byte, so a first byte of 255 followed by zeros reads as 255, and adding
  // one carries into byte 1.
  uint32_t value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                   static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  // Unsigned addition wraps, so an all-ones value comes back as 0.
  value += 1;
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  }
  // Writing from offset 0 replaces only the first four bytes; any bytes after them keep their
  // content.
  file.seekp(0);
  file.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
  file.close();
  return static_cast<int32_t>(value);
}

namespace {

time_t Now() { return TheClock().Time(); }

}  // namespace

// The found flag is dropped; the outcome shows in the connection's session_id.
void FindSession(SessionTable& table, std::string_view text, int generation,
                 ClientConnection& connection) {
  (void)FindSession(table, text, generation, Now(), connection);
}

bool FinishModuleSession(SessionTable& table, ClientConnection& connection,
                         const HttpRequest& request, int kept_key) {
  return FinishModuleSession(table, connection, request, kept_key, Now());
}

void ExpireSessions(SessionTable& table) { ExpireSessions(table, Now()); }

}  // namespace vellod
