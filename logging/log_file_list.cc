/*
 * Lists the files that hold one log's lines, using a LogLocation copied from a LogFile by
 * LocationOf(). A log without date or size rotation yields its current path and no directory is
 * read. Otherwise ListLogFiles() splits the base name into a directory and a name part and lets
 * NamePattern() add the rotation marker. It then keeps the regular, non-hidden entries that start
 * with that pattern and end in ".log", sorts them by modification time, and trims the list to the
 * [from, to] window.
 */
#include "logging/log_file_list.h"

#include <algorithm>
#include <string_view>

#include "logging/log_file.h"
#include "platform/directory.h"

namespace vellod {
namespace {

// One matching directory entry, kept with its modification time until the list is sorted.
struct Candidate {
  int64_t modified;
  std::string name;
};

// The name part every file of the log begins with, for its rotation.
std::string NamePattern(const LogLocation& log, std::string_view name_part) {
  std::string prefix(name_part);
  switch (log.rotation) {
    case kRotateDaily:
      return prefix + "_d";
    case kRotateWeekly:
      return prefix + "_w";
    case kRotateMonthly:
      return prefix + "_m";
    default:
      // Reached for size rotation only; a log with neither rotation kind has already returned in
      // ListLogFiles().
      return prefix;  // size rotation: the sequence number follows at once
  }
}

}  // namespace

LogLocation LocationOf(const LogFile& log) {
  return LogLocation{log.base_name, log.current_path, log.rotation, log.max_size};
}

std::vector<std::string> ListLogFiles(const LogLocation& log, time_t from, time_t to) {
  // A log with no rotation of either kind has only its one file, so no directory is scanned.
  if (log.rotation == kRotateNone && log.max_size == 0) {
    if (log.current_path.empty()) {
      return {};
    }
    return {log.current_path};
  }
  // "/var/log/access" gives directory "/var/log" and name part "access"; "access" alone gives ".";
  // "/access" gives "/" rather than an empty directory.
  size_t slash = log.base_name.rfind('/');
  std::string directory = slash == std::string::npos ? std::string(".")
                          : slash == 0                ? std::string(1, '/')
                                                      : log.base_name.substr(0, slash);
  std::string_view name_part = std::string_view(log.base_name).substr(
      slash == std::string::npos ? 0 : slash + 1);
  const std::string prefix = NamePattern(log, name_part);
  constexpr std::string_view kSuffix = ".log";

  Directory dir;
  if (!dir.Open(directory).ok()) {
    return {};
  }
  std::vector<Candidate> found;
  DirectoryEntry entry;
  while (dir.Next(entry)) {
    std::string_view name = entry.name;
    // The length test makes sure the prefix and ".log" cannot share characters, so "acc_d.log" is
    // rejected when the prefix is "acc_d." with the dot.
    if (entry.kind != EntryKind::kFile || name.empty() || name[0] == '.' ||
        name.size() < prefix.size() + kSuffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(kSuffix)) {
      continue;
    }
    found.push_back(Candidate{entry.modified, std::string(name)});
  }
  // Names break ties between equal modification times, which keeps the order fixed across calls.
  std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    return a.modified != b.modified ? a.modified < b.modified : a.name < b.name;
  });
  std::vector<std::string> files;
  for (const Candidate& file : found) {
    // Files last modified before `from` are skipped without ending the loop, since later entries
    // are newer.
    if (from != 0 && file.modified < from) {
      continue;
    }
    files.push_back(directory + "/" + file.name);
    // The file is added before the test, so with files modified at 10, 20 and 30 and `to` = 15,
    // the list ends with the file modified at 20.
    if (to != 0 && file.modified > to) {
      break;
    }
  }
  return files;
}

}  // namespace vellod
