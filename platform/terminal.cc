/*
 * Puts a terminal on standard input into per-key mode and reads single keys with a timeout.
 * RawTerminal saves the current termios settings and changes them. It restores them on destruction
 * only if the change took effect. ReadKey polls before it reads, and PollRetried restarts poll
 * when a signal interrupts it.
 */
#include "platform/terminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace vellod {
namespace {

// Each retry starts the full timeout again, so signals arriving during the wait can lengthen the
// total wait.
int PollRetried(pollfd* entries, nfds_t count, int timeout_ms) {
  int ready;
  do {
    ready = ::poll(entries, count, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  return ready;
}

}  // namespace

bool StdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

RawTerminal::RawTerminal() {
  termios current{};
  if (!StdinIsTerminal() || ::tcgetattr(STDIN_FILENO, &current) != 0) {
    return;
  }
  termios raw = current;
  // Only ICANON and ECHO are cleared; ISIG stays set, so Ctrl-C still raises its signal. VMIN 1
  // with VTIME 0 makes a read return as soon as one byte is there.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
    // Set only when the change succeeded, so the destructor restores only settings it actually
    // altered.
    saved_ = std::make_unique<termios>(current);
  }
}

RawTerminal::~RawTerminal() {
  if (saved_ != nullptr) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, saved_.get());
  }
}

int ReadKey(int timeout_ms) {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  int ready = PollRetried(&input, 1, timeout_ms);
  if (ready <= 0) {
    return -1;
  }
  if ((input.revents & POLLIN) == 0) {
    // Hung up or failed: nothing will ever come, so spend the wait here.
    PollRetried(nullptr, 0, timeout_ms);
    return -1;
  }
  unsigned char key = 0;
  ssize_t n;
  do {
    n = ::read(STDIN_FILENO, &key, 1);
  } while (n < 0 && errno == EINTR);
  if (n != 1) {
    PollRetried(nullptr, 0, timeout_ms);  // end of the input
    return -1;
  }
  return key;
}

}  // namespace vellod
