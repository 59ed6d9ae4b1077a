#include "http/client_counts.h"

namespace vellod {

void ClientTicket::Release() {
  if (counts_ != nullptr) {
    counts_->Give(address_);
    counts_ = nullptr;
  }
}

ClientCounts::ClientCounts(int capacity) {
  // At most half the places are ever taken, so that probes stay short.
  size_t size = 16;
  while (size < static_cast<size_t>(capacity > 0 ? capacity : 1) * 2) {
    size *= 2;
  }
  mask_ = size - 1;
  places_ = std::make_unique<Place[]>(size);
}

size_t ClientCounts::Home(uint32_t address) const {
  // The address's bytes mixed, so that neighbouring addresses spread over the table.
  uint32_t mixed = address * 2654435761u;
  return (mixed ^ (mixed >> 15)) & mask_;
}

ClientTicket ClientCounts::Take(uint32_t address, int limit) {
  std::lock_guard<std::mutex> hold(lock_);
  size_t i = Home(address);
  while (places_[i].count > 0 && places_[i].address != address) {
    i = (i + 1) & mask_;
  }
  Place& place = places_[i];
  if (place.count >= limit) {
    return {};
  }
  if (place.count == 0) {
    if (static_cast<size_t>(used_ + 1) * 2 > mask_ + 1) {
      return {};  // more connections than the table was made for
    }
    place.address = address;
    ++used_;
  }
  ++place.count;
  return ClientTicket(this, address);
}

int ClientCounts::Count(uint32_t address) const {
  std::lock_guard<std::mutex> hold(lock_);
  for (size_t i = Home(address); places_[i].count > 0; i = (i + 1) & mask_) {
    if (places_[i].address == address) {
      return places_[i].count;
    }
  }
  return 0;
}

void ClientCounts::Give(uint32_t address) {
  std::lock_guard<std::mutex> hold(lock_);
  size_t i = Home(address);
  while (places_[i].count > 0 && places_[i].address != address) {
    i = (i + 1) & mask_;
  }
  if (places_[i].count == 0 || --places_[i].count > 0) {
    return;
  }
  --used_;
  // The place is free again: later entries of its run move up so that no probe stops short of
  // them (deletion without markers in a linearly probed table).
  size_t hole = i;
  for (size_t j = (i + 1) & mask_; places_[j].count > 0; j = (j + 1) & mask_) {
    size_t home = Home(places_[j].address);
    // Entry j may fill the hole when its home does not lie cyclically within (hole, j].
    const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
    if (!stays) {
      places_[hole] = places_[j];
      places_[j] = Place{};
      hole = j;
    }
  }
}

}  // namespace vellod
