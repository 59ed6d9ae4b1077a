#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace vellod {

class ClientCounts;

// ClientTicket
//
// One connection counted for its client address in a ClientCounts table; the count goes down
// when the ticket ends. Move-only; an empty ticket counts nothing.
class ClientTicket {
 public:
  ClientTicket() = default;
  ClientTicket(ClientCounts* counts, uint32_t address) : counts_(counts), address_(address) {}
  ~ClientTicket() { Release(); }
  ClientTicket(ClientTicket&& other) noexcept
      : counts_(std::exchange(other.counts_, nullptr)), address_(other.address_) {}
  ClientTicket& operator=(ClientTicket&& other) noexcept {
    if (this != &other) {
      Release();
      counts_ = std::exchange(other.counts_, nullptr);
      address_ = other.address_;
    }
    return *this;
  }
  ClientTicket(const ClientTicket&) = delete;
  ClientTicket& operator=(const ClientTicket&) = delete;

  bool counted() const { return counts_ != nullptr; }

 private:
  void Release();

  ClientCounts* counts_ = nullptr;
  uint32_t address_ = 0;
};

// ClientCounts
//
// How many connections each client address holds, for a limit per address. A fixed table made
// once for the most connections a service can hold (open addressing, so counting a connection
// never allocates); the listener counts connections in and their tickets count them out, from any
// thread.
class ClientCounts {
 public:
  // `capacity`: the most connections counted at once (every address of them may differ).
  explicit ClientCounts(int capacity);

  // Take()
  //
  // Counts one more connection of `address` when it holds fewer than `limit`, and returns its
  // ticket; an empty ticket when the address is at its limit or the table is full.
  ClientTicket Take(uint32_t address, int limit);

  // Count() is how many connections `address` holds now.
  int Count(uint32_t address) const;

 private:
  friend class ClientTicket;
  struct Place {
    uint32_t address = 0;
    int count = 0;  // 0: free
  };

  void Give(uint32_t address);
  size_t Home(uint32_t address) const;

  mutable std::mutex lock_;
  size_t mask_ = 0;
  int used_ = 0;                    // guarded by lock_
  std::unique_ptr<Place[]> places_;  // guarded by lock_
};

}  // namespace vellod
