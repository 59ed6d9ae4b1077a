#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <utility>

namespace vellod {

// SharedList
//
// A singly linked list whose new entries go in front, so it holds the most recently read entry
// first. Copying a list shares its nodes (a virtual host takes the main record's list this way):
// entries pushed later onto one copy are not seen by the other, exactly as two heads into one
// chain. Nodes live as long as any list refers to them. Entries stay at their address.
template <typename T>
class SharedList {
  struct Node {
    template <typename... Args>
    explicit Node(Args&&... args) : value(std::forward<Args>(args)...) {}
    T value;
    std::shared_ptr<Node> next;
  };

 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = T*;
    using reference = T&;

    iterator() = default;
    explicit iterator(Node* node) : node_(node) {}
    T& operator*() const { return node_->value; }
    T* operator->() const { return &node_->value; }
    iterator& operator++() {
      node_ = node_->next.get();
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator& other) const { return node_ == other.node_; }

   private:
    Node* node_ = nullptr;
  };

  SharedList() = default;
  SharedList(const SharedList&) = default;
  SharedList& operator=(const SharedList&) = default;
  SharedList(SharedList&&) noexcept = default;
  SharedList& operator=(SharedList&&) noexcept = default;

  // Long chains are released node by node, never by deep recursion.
  ~SharedList() {
    while (head_ && head_.use_count() == 1) {
      head_ = std::move(head_->next);
    }
  }

  // PushFront()
  //
  // Puts a new entry at the head and returns it.
  template <typename... Args>
  T& PushFront(Args&&... args) {
    auto node = std::make_shared<Node>(std::forward<Args>(args)...);
    node->next = std::move(head_);
    head_ = std::move(node);
    return head_->value;
  }

  // Prepend()
  //
  // Puts every entry of `front`, in its order, before this list's entries (the entries are copied).
  void Prepend(const SharedList& front) {
    SharedList reversed;
    for (const T& value : front) {
      reversed.PushFront(value);
    }
    for (const T& value : reversed) {
      PushFront(value);
    }
  }

  bool empty() const { return head_ == nullptr; }
  size_t size() const { return static_cast<size_t>(std::distance(begin(), end())); }
  T& front() const { return head_->value; }
  iterator begin() const { return iterator(head_.get()); }
  iterator end() const { return iterator(); }

 private:
  std::shared_ptr<Node> head_;
};

}  // namespace vellod
