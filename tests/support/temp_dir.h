#pragma once

#include <string>

namespace vellod {

// TempDir
//
// A fresh directory under $TMPDIR (or /tmp), removed with everything in it when the owner dies.
// Each test gets its own, so tests run in parallel without sharing files.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

  // Write()
  //
  // Creates (or replaces) the file `name` below the directory with `bytes`, making parent
  // directories as needed; returns its full path.
  std::string Write(const std::string& name, const std::string& bytes) const;

 private:
  std::string path_;
};

}  // namespace vellod
