#pragma once

// Helpers of the listener tests: clients of loopback ports, a busy port, waiting for messages and
// conditions with the patience of a test.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/message_log.h"
#include "platform/socket.h"
#include "platform/unique_fd.h"

namespace vellod {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Long enough that a loaded machine does not fail a test; a listener that hangs still fails it.
inline constexpr auto kPatience = seconds(5);

// MessageWaiter
//
// Records message numbers from any thread and lets the test wait for one.
class MessageWaiter {
 public:
  MessageWaiter() { SetMessageObserver(&Record, this); }
  ~MessageWaiter() { SetMessageObserver(nullptr, nullptr); }

  bool WaitFor(int number) {
    std::unique_lock<std::mutex> hold(lock_);
    return seen_.wait_for(hold, kPatience, [&] { return CountLocked(number) > 0; });
  }

  int Count(int number) {
    std::lock_guard<std::mutex> hold(lock_);
    return CountLocked(number);
  }

 private:
  static void Record(int number, std::string_view, void* context) {
    auto* self = static_cast<MessageWaiter*>(context);
    std::lock_guard<std::mutex> hold(self->lock_);
    self->numbers_.push_back(number);
    self->seen_.notify_all();
  }

  int CountLocked(int number) const {
    int n = 0;
    for (int seen : numbers_) {
      n += seen == number ? 1 : 0;
    }
    return n;
  }

  std::mutex lock_;
  std::condition_variable seen_;
  std::vector<int> numbers_;
};

inline UniqueFd Connect(uint16_t port) {
  UniqueFd client(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(client.get(), reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
    client.Reset();
  }
  return client;
}

// What the peer sends within `wait`, up to its first line feed.
inline std::string ReadLine(int socket, milliseconds wait) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (line.empty() || line.back() != '\n') {
    auto left =
        std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry{socket, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
      break;
    }
    char byte = 0;
    if (::recv(socket, &byte, 1, 0) != 1) {
      break;
    }
    line.push_back(byte);
  }
  return line;
}

// Whether `text` is a banner date: "Sun, 06 Nov 1994 08:49:37 +1:0".
inline bool IsBannerDate(std::string_view text) {
  constexpr std::string_view kShape = "Aaa, 99 Aaa 9999 99:99:99 ";
  if (text.size() < kShape.size() + 4) {
    return false;
  }
  for (size_t i = 0; i < kShape.size(); ++i) {
    char c = text[i];
    bool fits = kShape[i] == 'A'   ? c >= 'A' && c <= 'Z'
                : kShape[i] == 'a' ? c >= 'a' && c <= 'z'
                : kShape[i] == '9' ? c >= '0' && c <= '9'
                                   : c == kShape[i];
    if (!fits) {
      return false;
    }
  }
  std::string_view zone = text.substr(kShape.size());
  size_t colon = zone.find(':');
  auto digits = [](std::string_view part) {
    return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  return (zone[0] == '+' || zone[0] == '-') && colon != std::string_view::npos &&
         digits(zone.substr(1, colon - 1)) && digits(zone.substr(colon + 1));
}

// Whether `line` is `head`, a blank, a banner date and `tail`.
inline bool IsBanner(const std::string& line, const std::string& head, const std::string& tail) {
  if (line.size() < head.size() + 1 + tail.size() || line.compare(0, head.size(), head) != 0 ||
      line[head.size()] != ' ' || line.compare(line.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  return IsBannerDate(
      std::string_view(line).substr(head.size() + 1, line.size() - head.size() - 1 - tail.size()));
}

// A listening socket that keeps a port busy.
inline UniqueFd Blocker(uint32_t address, uint16_t& port) {
  UniqueFd socket;
  EXPECT_TRUE(OpenTcpListener(address, 0, 4, socket, port).result.ok());
  return socket;
}

inline uint32_t Loopback() { return htonl(INADDR_LOOPBACK); }

// Waits until `condition` holds; false when it does not within the patience of a test.
template <typename Condition>
bool Eventually(Condition condition) {
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

}  // namespace vellod
