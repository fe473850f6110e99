// A fixed-capacity FIFO of pointers: queue bookkeeping that never allocates.
#pragma once

#include <array>
#include <cstddef>

namespace player {

template <typename T, size_t N>
class Ring {
 public:
  bool empty() const { return count_ == 0; }
  bool full() const { return count_ == N; }
  size_t size() const { return count_; }
  T* front() const { return items_[head_]; }
  // False when full (the caller keeps the item).
  bool push_back(T* item) {
    if (count_ == N) return false;
    items_[(head_ + count_) % N] = item;
    ++count_;
    return true;
  }
  T* pop_front() {
    if (count_ == 0) return nullptr;
    T* item = items_[head_];
    head_ = (head_ + 1) % N;
    --count_;
    return item;
  }
  void clear() { head_ = count_ = 0; }
  template <typename F>
  void for_each(F f) const {
    for (size_t i = 0; i < count_; ++i) f(items_[(head_ + i) % N]);
  }

 private:
  std::array<T*, N> items_{};
  size_t head_ = 0;
  size_t count_ = 0;
};

}  // namespace player
