#pragma once

#include <memory>

struct termios;

namespace vellod {

// StdinIsTerminal()
//
// Whether standard input is a terminal (console keys can be read from it).
bool StdinIsTerminal();

// RawTerminal
//
// While it lives, a terminal on standard input delivers every key at once and without echo (no
// line buffering); signals such as Ctrl-C keep working. The previous settings come back when it
// dies. Does nothing when standard input is not a terminal.
class RawTerminal {
 public:
  RawTerminal();
  ~RawTerminal();
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  bool active() const { return saved_ != nullptr; }

 private:
  std::unique_ptr<termios> saved_;  // the settings to restore; set while active
};

// ReadKey()
//
// One key from standard input, waiting at most `timeout_ms` (0 or more; 0 only looks); -1 when none
// came, at the end of the input, or on an error. An input that has hung up still takes the whole
// wait, so a loop around ReadKey() never spins.
int ReadKey(int timeout_ms);

}  // namespace vellod
