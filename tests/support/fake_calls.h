// The one stand-in for the system calls beneath the platform layer. While a
// FakeCalls lives, its table is in force: every entry behaves as the table it
// replaced until the test scripts a failure, limits writes or replaces the
// entry; every call is counted, by entry and all together. The table it
// replaced comes back when it goes, so fakes nest: an inner one passes what
// it does not script on to the outer one.
#pragma once

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/platform/platform_calls.h"

namespace outfield::testing {

// One name per entry of the table.
enum class Call {
  open,
  close,
  read,
  write,
  lseek,
  ftruncate,
  fstat,
  stat,
  unlink,
  getcwd,
  mkostemp,
  readlink,
  map_pages,
  unmap_pages,
  spawn,
  wait_child,
};
inline constexpr std::size_t kCallKinds = static_cast<std::size_t>(Call::wait_child) + 1;
// An entry added to the table needs its name here and its line in table().
static_assert(sizeof(platform::SystemCalls) == kCallKinds * sizeof(void (*)()),
              "the fake table covers every system call");

class FakeCalls {
 public:
  // fail(): every call from then on, not only a number of them.
  static constexpr int kEveryCall = -1;

  FakeCalls()
      : previous_(&platform::system_calls()),
        outer_(previous_ == &table() ? innermost_.load() : nullptr) {
    innermost_ = this;
    platform::install_system_calls(&table());
  }
  ~FakeCalls() {
    innermost_ = outer_;
    platform::install_system_calls(previous_);
  }
  FakeCalls(const FakeCalls&) = delete;
  FakeCalls& operator=(const FakeCalls&) = delete;

  // The operating system's own calls, for replacements that pass a call on.
  static const platform::SystemCalls& real() { return platform::native_system_calls(); }

  // After `after` more calls of the entry have gone through, the next
  // `times` calls fail with `error` (kEveryCall: all of them). A new script
  // for an entry replaces the old one; error 0 clears it.
  void fail(Call call, int error, int times = kEveryCall, int after = 0) {
    Script& script = scripts_[index(call)];
    script.error = error;
    script.after = after;
    script.times = times;
  }

  // The same over calls of every kind: after `after` more calls of any entry
  // have gone through, the next `times` calls fail with `error`. A sweep
  // fails the first call of a run, then the second, and so on. The scripts
  // of the entries come after this one.
  void fail_any(int error, int times = 1, int after = 0) {
    any_.error = error;
    any_.after = after;
    any_.times = times;
  }

  // Each write takes at most this many bytes (a short write); 0 lifts it.
  void limit_writes(std::size_t bytes) { write_limit_ = bytes; }

  // Calls of the entry so far, failed ones included; reset_count() starts again.
  int count(Call call) const { return counts_[index(call)]; }
  void reset_count(Call call) { counts_[index(call)] = 0; }
  // Calls of every entry so far, failed ones included.
  int total_count() const { return total_; }

  // The byte counts asked of each write call, in order.
  std::vector<std::size_t> write_sizes() const {
    std::lock_guard<std::mutex> lock(sizes_lock_);
    return written_;
  }

  // Replacements: an entry that is set runs instead of the default behaviour
  // (a scripted failure still comes first). Set them before the calls they
  // replace can happen on other threads.
  std::function<int(const char*, int, unsigned)> open;
  std::function<int(int)> close;
  std::function<long(int, void*, std::size_t)> read;
  std::function<long(int, const void*, std::size_t)> write;
  std::function<std::int64_t(int, std::int64_t, int)> lseek;
  std::function<int(int, std::int64_t)> ftruncate;
  std::function<int(int, platform::FileStatus*)> fstat;
  std::function<int(const char*, platform::FileStatus*)> stat;
  std::function<int(const char*)> unlink;
  std::function<char*(char*, std::size_t)> getcwd;
  std::function<int(char*, int)> mkostemp;
  std::function<long(const char*, char*, std::size_t)> readlink;
  std::function<void*(std::size_t)> map_pages;
  std::function<int(void*, std::size_t)> unmap_pages;
  std::function<int(int*, const char*, char* const*, bool)> spawn;
  std::function<int(int, int*)> wait_child;

 private:
  struct Script {
    std::atomic<int> error{0};
    std::atomic<int> after{0};
    std::atomic<int> times{0};
  };

  static constexpr std::size_t index(Call call) { return static_cast<std::size_t>(call); }

  // Whether a scripted failure is due now; errno is set when it is.
  bool scripted_failure(Call call) { return due(any_) || due(scripts_[index(call)]); }

  static bool due(Script& script) {
    const int error = script.error;
    if (error == 0) return false;
    if (script.after > 0) {
      --script.after;
      return false;
    }
    if (script.times == 0) return false;
    if (script.times > 0) --script.times;
    errno = error;
    return true;
  }

  void note_write_size(std::size_t count) {
    std::lock_guard<std::mutex> lock(sizes_lock_);
    written_.push_back(count);
  }

  // What the fake does without a replacement: the outer fake's behaviour, or
  // the entry of the table that was in force before.
  template <Call C, auto Hook, auto Entry, class R, class... A>
  R pass_on(A... args) {
    if (outer_ != nullptr) return outer_->template handle<C, Hook, Entry, R>(args...);
    return ((*previous_).*Entry)(args...);
  }

  template <Call C, auto Hook, auto Entry, class R, class... A>
  R handle(A... args) {
    ++counts_[index(C)];
    ++total_;
    if constexpr (C == Call::write) note_write_size(std::get<2>(std::tuple<A...>(args...)));
    if (scripted_failure(C)) {
      if constexpr (std::is_pointer_v<R>) {
        return nullptr;
      } else {
        return R(-1);
      }
    }
    if (this->*Hook) return (this->*Hook)(args...);
    if constexpr (C == Call::write) {
      return write_limited<C, Hook, Entry, R>(args...);
    } else {
      return pass_on<C, Hook, Entry, R>(args...);
    }
  }

  template <Call C, auto Hook, auto Entry, class R>
  R write_limited(int fd, const void* bytes, std::size_t count) {
    if (write_limit_ != 0 && count > write_limit_) count = write_limit_;
    return pass_on<C, Hook, Entry, R>(fd, bytes, count);
  }

  // The table's entries are plain functions: each finds the innermost fake.
  template <Call C, auto Hook, auto Entry, class Signature>
  struct Trampoline;
  template <Call C, auto Hook, auto Entry, class R, class... A>
  struct Trampoline<C, Hook, Entry, R (*)(A...)> {
    static R call(A... args) {
      return innermost_.load()->template handle<C, Hook, Entry, R>(args...);
    }
  };
  template <Call C, auto Hook, auto Entry>
  static constexpr auto entry() {
    using Signature =
        std::remove_reference_t<decltype(std::declval<platform::SystemCalls>().*Entry)>;
    return &Trampoline<C, Hook, Entry, Signature>::call;
  }

  static const platform::SystemCalls& table() {
    using S = platform::SystemCalls;
    static const S calls = {
        entry<Call::open, &FakeCalls::open, &S::open>(),
        entry<Call::close, &FakeCalls::close, &S::close>(),
        entry<Call::read, &FakeCalls::read, &S::read>(),
        entry<Call::write, &FakeCalls::write, &S::write>(),
        entry<Call::lseek, &FakeCalls::lseek, &S::lseek>(),
        entry<Call::ftruncate, &FakeCalls::ftruncate, &S::ftruncate>(),
        entry<Call::fstat, &FakeCalls::fstat, &S::fstat>(),
        entry<Call::stat, &FakeCalls::stat, &S::stat>(),
        entry<Call::unlink, &FakeCalls::unlink, &S::unlink>(),
        entry<Call::getcwd, &FakeCalls::getcwd, &S::getcwd>(),
        entry<Call::mkostemp, &FakeCalls::mkostemp, &S::mkostemp>(),
        entry<Call::readlink, &FakeCalls::readlink, &S::readlink>(),
        entry<Call::map_pages, &FakeCalls::map_pages, &S::map_pages>(),
        entry<Call::unmap_pages, &FakeCalls::unmap_pages, &S::unmap_pages>(),
        entry<Call::spawn, &FakeCalls::spawn, &S::spawn>(),
        entry<Call::wait_child, &FakeCalls::wait_child, &S::wait_child>(),
    };
    return calls;
  }

  // The fake whose table is in force; the table's functions have no other
  // way to find it.
  static inline std::atomic<FakeCalls*> innermost_{nullptr};

  const platform::SystemCalls* previous_;
  FakeCalls* outer_;
  std::array<std::atomic<int>, kCallKinds> counts_{};
  std::array<Script, kCallKinds> scripts_{};
  Script any_;
  std::atomic<int> total_{0};
  std::atomic<std::size_t> write_limit_{0};
  mutable std::mutex sizes_lock_;
  std::vector<std::size_t> written_;
};

}  // namespace outfield::testing
