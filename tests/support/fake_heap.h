// The one stand-in for the run-time's heap. While a FakeHeap lives, its table
// is in force: every request goes on to the heap it replaced until the test
// scripts failures; requests and releases are counted, and the blocks it
// handed out and that are not given back yet are kept, so that a test sees
// what a failure left behind. The heap it replaced comes back when it goes,
// also after a failed assertion; fakes nest.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <set>

#include "runtime/diagnostics/memory.h"

namespace outfield::testing {

class FakeHeap {
 public:
  // fail(): every request from then on, not only a number of them.
  static constexpr int kEveryRequest = -1;

  FakeHeap() : outer_(innermost_.load()) {
    innermost_ = this;
    previous_ = install_heap_calls(&table());
    if (previous_ != &table()) outer_ = nullptr;
  }
  ~FakeHeap() {
    innermost_ = outer_;
    install_heap_calls(previous_);
  }
  FakeHeap(const FakeHeap&) = delete;
  FakeHeap& operator=(const FakeHeap&) = delete;

  // After `after` more requests for storage (allocations and resizes) have
  // gone through, the next `times` fail (kEveryRequest: all of them); with
  // `bytes`, only requests of that size count and fail. A new script
  // replaces the old one; times 0 clears it.
  void fail(int times = kEveryRequest, int after = 0, std::size_t bytes = 0) {
    std::lock_guard<std::mutex> lock(lock_);
    times_ = times;
    after_ = after;
    bytes_ = bytes;
  }

  // Requests for storage so far, failed ones included.
  int requests() const { return requests_; }
  // Blocks handed out by allocate, and releases of any block.
  int allocations() const { return allocations_; }
  int releases() const { return releases_; }
  // The alignment the last allocation asked for.
  std::size_t last_alignment() const { return last_alignment_; }
  // Blocks this fake handed out that are not released yet.
  std::size_t outstanding() const {
    std::lock_guard<std::mutex> lock(lock_);
    return live_.size();
  }

 private:
  // Whether the request fails; counts it.
  bool refused(std::size_t bytes) {
    ++requests_;
    std::lock_guard<std::mutex> lock(lock_);
    if (times_ == 0 || (bytes_ != 0 && bytes != bytes_)) return false;
    if (after_ > 0) {
      --after_;
      return false;
    }
    if (times_ > 0) --times_;
    return true;
  }

  void* allocate(std::size_t bytes, std::size_t alignment) {
    last_alignment_ = alignment;
    if (refused(bytes)) return nullptr;
    void* block = outer_ != nullptr ? outer_->allocate(bytes, alignment)
                                    : previous_->allocate(bytes, alignment);
    if (block != nullptr) {
      ++allocations_;
      std::lock_guard<std::mutex> lock(lock_);
      live_.insert(block);
    }
    return block;
  }

  void* reallocate(void* address, std::size_t bytes) {
    if (refused(bytes)) return nullptr;
    void* block = outer_ != nullptr ? outer_->reallocate(address, bytes)
                                    : previous_->reallocate(address, bytes);
    if (block != nullptr && block != address) {
      std::lock_guard<std::mutex> lock(lock_);
      // A block from before the fake stays the previous heap's to account.
      if (live_.erase(address) > 0 || address == nullptr) live_.insert(block);
    }
    return block;
  }

  void release(void* address) {
    ++releases_;
    {
      std::lock_guard<std::mutex> lock(lock_);
      live_.erase(address);
    }
    if (outer_ != nullptr) {
      outer_->release(address);
    } else {
      previous_->release(address);
    }
  }

  // The table's entries are plain functions: each finds the innermost fake.
  static const HeapCalls& table() {
    static const HeapCalls calls = {[](std::size_t bytes, std::size_t alignment) {
                                      return innermost_.load()->allocate(bytes, alignment);
                                    },
                                    [](void* address, std::size_t bytes) {
                                      return innermost_.load()->reallocate(address, bytes);
                                    },
                                    [](void* address) { innermost_.load()->release(address); }};
    return calls;
  }

  static inline std::atomic<FakeHeap*> innermost_{nullptr};

  FakeHeap* outer_;
  const HeapCalls* previous_ = nullptr;
  mutable std::mutex lock_;
  int times_ = 0;
  int after_ = 0;
  std::size_t bytes_ = 0;
  std::set<void*> live_;
  std::atomic<int> requests_{0};
  std::atomic<int> allocations_{0};
  std::atomic<int> releases_{0};
  std::atomic<std::size_t> last_alignment_{0};
};

}  // namespace outfield::testing
