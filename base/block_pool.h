#pragma once

#include <memory>
#include <vector>

namespace vellod {

// BlockPool
//
// Hands out fixed-size, zero-filled blocks carved from large chunks and takes them back for reuse.
// The pool grows by whole chunks of `growth` blocks and never shrinks; every chunk is released
// when the pool dies (blocks still handed out become invalid then). Take() is a stack pop and a
// clear, Give() a stack push; the block given back last is handed out first. Not thread-safe: each
// user serialises its own calls.
class BlockPool {
 public:
  // Allocates one zero-filled chunk of `initial_count` blocks of `block_size` bytes and makes all
  // of them free, in address order. Counts below 1 are taken as 1.
  BlockPool(int initial_count, int growth, int block_size);
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  // Take()
  //
  // A block whose first clear_size() bytes are zero; grows by one chunk when every block is in use.
  void* Take();

  // Give()
  //
  // Takes `block` back. A release into a pool with nothing handed out is ignored.
  void Give(void* block);

  // SetClearSize()
  //
  // How many leading bytes Take() zeroes (at most block_size()).
  void SetClearSize(int bytes);

  int block_size() const { return block_size_; }
  int growth() const { return growth_; }
  int chunk_count() const { return static_cast<int>(chunks_.size()); }
  int capacity() const { return capacity_; }
  int in_use() const { return in_use_; }
  int alloc_count() const { return alloc_count_; }
  int free_count() const { return free_count_; }
  int clear_size() const { return clear_size_; }

 private:
  void AddChunk(int count);

  int growth_;
  int block_size_;
  int capacity_ = 0;
  int in_use_ = 0;
  int alloc_count_ = 0;
  int free_count_ = 0;
  int clear_size_;
  std::vector<void*> free_stack_;
  std::vector<std::unique_ptr<unsigned char[]>> chunks_;
};

}  // namespace vellod
