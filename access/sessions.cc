#include "access/sessions.h"

#include <cstdint>
#include <fstream>
#include <string>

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
  uint32_t value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                   static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  value += 1;
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  }
  file.seekp(0);
  file.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
  file.close();
  return static_cast<int32_t>(value);
}

// The session table arrives with the module sessions; until then no token finds a session.
void CreateSessionTable(int) {}
void ReleaseSessionTable() {}
bool SessionTableExists() { return false; }
void FindSession(std::string_view, ClientConnection&) {}
bool FinishModuleSession(ClientConnection&, const HttpRequest&, int) { return false; }
void ExpireSessions() {}

}  // namespace vellod
