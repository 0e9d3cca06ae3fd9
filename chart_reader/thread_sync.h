// A lock and a wake-up signal for the reader's threads (and the validator's), with the interface of std::mutex and
// std::condition_variable (std::unique_lock and std::lock_guard take the lock). On Windows they
// are the system's slim reader/writer lock and condition variable: the posix runtime's mutex and
// condition variable wait on kernel events, which Wine serves through its server process, one
// request at a time for every program of the prefix; waking the reader's helpers for every piece
// of a file then took about 2 ms at 15 threads, where the system's own take a tenth of that.
#pragma once

#if defined(_WIN32)
#include <algorithm>
#include <chrono>
#include <mutex>

class Lock {
 public:
  Lock() = default;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  void lock();
  void unlock();

 private:
  friend class Signal;
  void* state_ = nullptr;  // an SRWLOCK, which is one pointer, all zero when free
};

class Signal {
 public:
  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  // Waits, the lock released meanwhile, until `ready()` holds; it is tested with the lock held.
  template <typename Ready>
  void wait(std::unique_lock<Lock>& held, Ready ready) {
    while (!ready()) Wait(*held.mutex(), Forever);
  }
  // Waits as `wait` does, for `time` at most; returns ready(): false when the time ran out first.
  template <typename Rep, typename Period, typename Ready>
  bool wait_for(std::unique_lock<Lock>& held, const std::chrono::duration<Rep, Period>& time, Ready ready) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(time);
    while (!ready()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return ready();
      // Whole milliseconds, below the system's "forever": a longer wait is taken in turns.
      Wait(*held.mutex(), static_cast<unsigned long>(std::min<decltype(left)>(left, Forever - 1)));
    }
    return true;
  }
  void notify_one();
  void notify_all();

 private:
  static constexpr unsigned long Forever = 0xFFFFFFFF;  // INFINITE
  void Wait(Lock& lock, unsigned long milliseconds);
  void* state_ = nullptr;  // a CONDITION_VARIABLE, one pointer, all zero when new
};
#else
#include <condition_variable>
#include <mutex>

using Lock = std::mutex;
using Signal = std::condition_variable;
#endif
