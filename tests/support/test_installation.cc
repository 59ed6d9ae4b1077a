/*
 * Copies the build's dist tree into a fresh TempDir and edits its configuration files by reading a
 * whole file, rewriting the lines whose key matches without regard to case, and writing it back
 * through TempDir::Write. Also supplies repeatable pattern bytes, build and source directories
 * taken from the environment with compiled-in fallbacks, and RunProgram, which runs a shell
 * command and collects its output and exit status.
 */
#include "tests/support/test_installation.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vellod {

std::string PatternBytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    // The letter index is (7i + i/251) mod 26, so the extra term shifts the run by one letter
    // every 251 bytes: i=0 gives 'a', i=1 'h', i=251 gives 1758 mod 26 = 16, 'q'.
    bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  }
  return bytes;
}

namespace {

std::string EnvOr(const char* name, const char* fallback) {
  const char* value = ::getenv(name);
  // An unset variable and an empty one both give the fallback.
  return value != nullptr && value[0] != '\0' ? value : fallback;
}

}  // namespace

std::string BuildDir() { return EnvOr("VELLOD_BUILD_DIR", VELLOD_TEST_BUILD_DIR); }
std::string SourceDir() { return EnvOr("VELLOD_SOURCE_DIR", VELLOD_TEST_SOURCE_DIR); }
std::string PristineInstallDir() { return BuildDir() + "/dist"; }

TestInstallation::TestInstallation() {
  // Copies the whole tree into the directory TempDir already created, replacing any file of the
  // same name.
  std::filesystem::copy(
      PristineInstallDir(), dir_.path(),
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

void TestInstallation::WriteFile(const std::string& name, const std::string& bytes) const {
  // Dropping the leading '/' keeps the file under the directory, because std::filesystem's
  // operator/ with an absolute right-hand path discards the base.
  dir_.Write(name.substr(1), bytes);
}

std::string TestInstallation::ReadFile(const std::string& name) const {
  // A missing file gives an empty string.
  std::ifstream in(Path(name), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

namespace {

std::string LowerCase(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

// The key of a configuration line: its first run without blank, tab or comma.
std::string LineKey(const std::string& line) {
  return LowerCase(line.substr(0, line.find_first_of(" \t,")));
}

// Rewrites the lines of `text` with key `key`: each becomes `replacement` (none when empty).
// Returns whether a line had the key.
bool ReplaceKeyLines(std::string& text, const std::string& key, const std::string& replacement) {
  std::istringstream in(text);
  std::string out;
  std::string line;
  bool found = false;
  // getline strips the newline, so each kept line is re-terminated, and a last line without a
  // newline gains one.
  while (std::getline(in, line)) {
    if (LineKey(line) == LowerCase(key)) {
      found = true;
      // An empty replacement deletes the matching lines; several matching lines each become a copy
      // of the replacement.
      if (!replacement.empty()) {
        out += replacement + "\n";
      }
      continue;
    }
    out += line + "\n";
  }
  text = out;
  return found;
}

}  // namespace

void TestInstallation::SetConfigValue(const std::string& name, const std::string& key,
                                      const std::string& value) const {
  std::string text = ReadFile(name);
  std::string line = key + " " + value;
  // With no matching line, the setting is appended at the end of the file.
  if (!ReplaceKeyLines(text, key, line)) {
    text += line + "\n";
  }
  WriteFile(name, text);
}

void TestInstallation::RemoveConfigKey(const std::string& name, const std::string& key) const {
  std::string text = ReadFile(name);
  ReplaceKeyLines(text, key, "");
  WriteFile(name, text);
}

RunResult RunProgram(const std::string& command, const std::string& qordir) {
  // The assignment prefix sets QORDIR for this one command in the shell popen starts.
  std::string full = qordir.empty() ? command : "QORDIR='" + qordir + "' " + command;
  RunResult result;
  FILE* pipe = ::popen(full.c_str(), "r");
  if (pipe == nullptr) {
    // When popen fails, the result keeps exit code -1 and empty output.
    return result;
  }
  char chunk[4096];
  size_t n;
  while ((n = ::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
    result.output.append(chunk, n);
  }
  int status = ::pclose(pipe);
  // A command ended by a signal reports -1 rather than a code.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace vellod
