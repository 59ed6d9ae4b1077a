/*
 * Keeps the chunks plus a stack of block pointers whose slots from in_use_ up to capacity_ hold
 * the free blocks. Take pops at in_use_ and Give pushes just below it.
 */
#include "base/block_pool.h"

#include <cstring>

namespace vellod {

BlockPool::BlockPool(int initial_count, int growth, int block_size)
    : growth_(growth > 0 ? growth : 1),
      block_size_(block_size > 0 ? block_size : 1),
      clear_size_(block_size_) {
  AddChunk(initial_count > 0 ? initial_count : 1);
}

void BlockPool::AddChunk(int count) {
  size_t bytes = static_cast<size_t>(count) * static_cast<size_t>(block_size_);
  chunks_.push_back(std::make_unique<unsigned char[]>(bytes));  // value-initialised: zero
  unsigned char* chunk = chunks_.back().get();
  free_stack_.resize(static_cast<size_t>(capacity_ + count));
  for (int i = 0; i < count; ++i) {
    // New blocks fill the slots past the old capacity. Take grows only when every block is in use,
    // so its next pop is the new chunk's first block: with 10 blocks, the 11th Take returns slot
    // 10.
    free_stack_[static_cast<size_t>(capacity_ + i)] = chunk + static_cast<size_t>(i) * block_size_;
  }
  capacity_ += count;
}

void* BlockPool::Take() {
  ++alloc_count_;
  if (in_use_ == capacity_) {
    AddChunk(growth_);
  }
  void* block = free_stack_[static_cast<size_t>(in_use_++)];
  std::memset(block, 0, static_cast<size_t>(clear_size_));
  return block;
}

void BlockPool::Give(void* block) {
  ++free_count_;
  if (in_use_ > 0 && block != nullptr) {
    free_stack_[static_cast<size_t>(--in_use_)] = block;
  }
}

void BlockPool::SetClearSize(int bytes) {
  clear_size_ = bytes < 0 ? 0 : (bytes > block_size_ ? block_size_ : bytes);
}

}  // namespace vellod
