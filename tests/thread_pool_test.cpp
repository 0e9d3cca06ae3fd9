// The threads the chart's phases share: every task of a run done once, by no more threads than
// the run asked for, a run inside a run or beside one done whole, a task's exception thrown
// where the run was asked for, and the validator's timed wait, which ends either at its signal
// or at its time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "chart_reader/thread_pool.h"
#include "chart_reader/thread_sync.h"

namespace {

// The threads that took part in a run of `tasks` tasks asked for `helpers` helpers; each task
// counted once in `done`.
std::set<std::thread::id> RunAndSee(size_t tasks, size_t helpers, std::vector<int>& done) {
  done.assign(tasks, 0);
  std::set<std::thread::id> seen;
  Lock lock;
  SharedThreads().Run(tasks, helpers, [&](size_t k) {
    // Long enough that a helper beyond the run's share has woken before the tasks are gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard<Lock> held(lock);
    ++done[k];
    seen.insert(std::this_thread::get_id());
  });
  return seen;
}

TEST(ThreadPool, EveryTaskOnceOnNoMoreThreadsThanAsked) {
  std::vector<int> done;
  // Helpers started for a wide run first, then narrower runs and wider ones than there are tasks:
  // the kept helpers must not all join a run that asked for fewer.
  for (size_t helpers : {14u, 0u, 1u, 3u, 14u, 2u}) {
    for (size_t tasks : {0u, 1u, 5u, 64u}) {
      const std::set<std::thread::id> seen = RunAndSee(tasks, helpers, done);
      EXPECT_EQ(std::count(done.begin(), done.end(), 1), static_cast<long>(tasks)) << helpers << " helpers, " << tasks << " tasks";
      EXPECT_LE(seen.size(), helpers + 1) << helpers << " helpers, " << tasks << " tasks";
      if (helpers == 0 && tasks > 0) EXPECT_EQ(*seen.begin(), std::this_thread::get_id());
    }
  }
}

TEST(ThreadPool, FirstRunsOnTheCallingThreadBesideTheTasks) {
  std::thread::id firstOn;
  std::atomic<int> tasks{0};
  SharedThreads().Run(40, 3, [&](size_t) { ++tasks; }, [&] { firstOn = std::this_thread::get_id(); });
  EXPECT_EQ(firstOn, std::this_thread::get_id());
  EXPECT_EQ(tasks.load(), 40);
}

TEST(ThreadPool, ARunInsideOrBesideARunIsDoneWhole) {
  // From inside a task: the pool is in a run, so the inner run is done on that task's thread.
  std::atomic<int> inner{0};
  SharedThreads().Run(8, 3, [&](size_t) {
    SharedThreads().Run(5, 3, [&](size_t) { ++inner; });
  });
  EXPECT_EQ(inner.load(), 40);
  // From two threads at once.
  std::atomic<int> a{0}, b{0};
  std::thread other([&] {
    for (int i = 0; i < 50; ++i) SharedThreads().Run(20, 4, [&](size_t) { ++a; });
  });
  for (int i = 0; i < 50; ++i) SharedThreads().Run(20, 4, [&](size_t) { ++b; });
  other.join();
  EXPECT_EQ(a.load(), 1000);
  EXPECT_EQ(b.load(), 1000);
}

TEST(ThreadPool, ATaskThatThrowsEndsTheRunWithItsExceptionHere) {
  // Out of memory in one task, on whichever thread takes it: thrown from Run once the run is
  // over, and the pool serves the next runs whole.
  for (size_t failing : {0u, 1u, 37u, 63u}) {
    std::atomic<int> ran{0};
    bool caught = false;
    try {
      SharedThreads().Run(64, 6, [&](size_t k) {
        if (k == failing) throw std::bad_alloc();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        ++ran;
      });
    } catch (const std::bad_alloc&) {
      caught = true;
    }
    EXPECT_TRUE(caught) << "task " << failing;
    EXPECT_LE(ran.load(), 63) << "task " << failing;
    std::vector<int> done;
    RunAndSee(64, 6, done);
    EXPECT_EQ(std::count(done.begin(), done.end(), 1), 64) << "the run after task " << failing << " threw";
  }
  // The calling thread's own work before the tasks, too.
  EXPECT_THROW(SharedThreads().Run(8, 3, [](size_t) {}, [] { throw std::runtime_error("write failed"); }),
               std::runtime_error);
}

TEST(TimedSignal, EndsAtItsTimeWithFalseOrAtItsSignalWithTrue) {
  using Clock = std::chrono::steady_clock;
  Lock lock;
  Signal signal;
  bool ready = false;
  {
    std::unique_lock<Lock> held(lock);
    const auto start = Clock::now();
    EXPECT_FALSE(signal.wait_for(held, std::chrono::milliseconds(30), [&] { return ready; }));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(30));
    // A time of a fraction of a second, as the validator gives it.
    EXPECT_FALSE(signal.wait_for(held, std::chrono::duration<double>(0.0105), [&] { return ready; }));
  }
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
      std::lock_guard<Lock> held(lock);
      ready = true;
    }
    signal.notify_all();
  });
  std::unique_lock<Lock> held(lock);
  EXPECT_TRUE(signal.wait_for(held, std::chrono::seconds(600), [&] { return ready; }));
  held.unlock();
  waker.join();
}

}  // namespace
