/*
 * Commits or discards pending edits to the managed configuration files, each kept as a working
 * copy. CommitWorkingCopies walks kManagedFiles in order, moves each existing copy over its live
 * file, and stops at the first failed replacement. RestoreWorkingCopies deletes every copy, and
 * both return the reply text.
 */
#include "admin/working_copies.h"

#include "base/message_log.h"
#include "platform/files.h"
#include "platform/replace_file.h"
#include "platform/system_error.h"

namespace vellod {

std::string WorkingCopyPath(std::string_view path) {
  std::string copy(path);
  if (!copy.empty()) {
    // "mime.txt" ends in 't', so its copy is "mime.txu". An empty path stays empty.
    copy.back() = static_cast<char>(copy.back() + 1);
  }
  return copy;
}

bool IsPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find("..") == std::string_view::npos;
}

std::string CommitWorkingCopies(const std::string& config_dir) {
  std::string message;
  bool committed = false;
  bool failed = false;
  for (std::string_view name : kManagedFiles) {
    // This is cleared before the existence check, so the returned message comes only from the last
    // managed file. An earlier removal error is dropped once a later file is visited.
    message.clear();
    std::string live = config_dir + "/" + std::string(name);
    std::string working = WorkingCopyPath(live);
    if (!IsRegularFile(working)) {
      continue;
    }
    std::string bytes;
    SysResult read = ReadWholeFile(working, bytes);
    // A failed read is carried as the replacement result, so it takes the failure path and the
    // live file is left untouched.
    SysResult replaced = read.ok() ? ReplaceFileAtomically(live, bytes) : read;
    if (!replaced.ok()) {
      message = "Failed to commit the  configuration";
      LogMessage(kMsgSystemError, SystemErrorText(replaced.error));
      failed = true;
      break;
    }
    committed = true;
    SysResult removed = RemoveFile(working);
    if (!removed.ok()) {
      message = SystemErrorText(removed.error);
      LogMessage(kMsgSystemError, message);
    }
  }
  // A failed copy is reported even when it was the first file: its edits are still pending.
  if (!committed && !failed) {
    return "No change in configuration done";
  }
  return message.empty() ? "Configuration commited" : message;
}

std::string RestoreWorkingCopies(const std::string& config_dir) {
  bool removed_any = false;
  for (std::string_view name : kManagedFiles) {
    std::string working = WorkingCopyPath(config_dir + "/" + std::string(name));
    // RemoveFile stands first in the "||", so it runs for every file even after one removal has
    // succeeded.
    removed_any = RemoveFile(working).ok() || removed_any;
  }
  return removed_any ? "Configuration Restored" : "No change in configuration done";
}

}  // namespace vellod
