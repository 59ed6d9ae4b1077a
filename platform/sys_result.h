#pragma once

namespace vellod {

// SysResult
//
// The outcome of one system call: its return value and the errno it left, captured at the call so
// that later calls cannot overwrite it. `error` is 0 when the call succeeded.
struct SysResult {
  long value = 0;
  int error = 0;

  bool ok() const { return error == 0; }
};

}  // namespace vellod
