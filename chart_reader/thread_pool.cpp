#include "chart_reader/thread_pool.h"

#include <mutex>
#include <system_error>

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<Lock> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  if (launcher_.joinable()) launcher_.join();
  for (std::thread& t : threads_) t.join();
}

void ThreadPool::Run(size_t count, size_t helpers, const std::function<void(size_t)>& task,
                     const std::function<void()>& first) {
  if (helpers == 0 || busy_.exchange(true, std::memory_order_acquire)) {
    // One thread, or the pool is in a run already: everything here, in order.
    if (first) first();
    for (size_t k = 0; k < count; ++k) task(k);
    return;
  }
  {
    std::lock_guard<Lock> lock(mutex_);
    Launch(helpers);
    current_ = &task, tasks_ = count, joined_ = 0, allowed_ = helpers, ++generation_;
    next_.store(0);
  }
  wake_.notify_all();
  std::exception_ptr failure;
  try {
    if (first) first();
  } catch (...) {
    failure = std::current_exception();
    next_.store(count);  // no task is taken after it
  }
  Take(task);
  {
    // Every task is taken; those a helper holds are done once no helper is inside the run.
    std::unique_lock<Lock> lock(mutex_);
    done_.wait(lock, [this] { return inside_ == 0; });
    current_ = nullptr;
    if (!failure) failure = failure_;
    failure_ = nullptr;
  }
  busy_.store(false, std::memory_order_release);
  if (failure) std::rethrow_exception(failure);
}

// With the lock held: helpers up to `helpers`, started by the launcher thread.
void ThreadPool::Launch(size_t helpers) {
  wanted_ = std::max(wanted_, helpers);
  if (launching_ || threads_.size() >= wanted_) return;
  if (launcher_.joinable()) launcher_.join();  // it has ended: it cleared `launching_`
  try {
    launcher_ = std::thread([this] { StartHelpers(); });
    launching_ = true;
  } catch (const std::system_error&) {
    wanted_ = threads_.size();  // the run is shared by the helpers there are
  }
}

void ThreadPool::StartHelpers() {
  std::unique_lock<Lock> lock(mutex_);
  while (!quit_ && threads_.size() < wanted_) {
    lock.unlock();
    std::thread helper;
    try {
      helper = std::thread([this] { Loop(); });
    } catch (const std::system_error&) {
      // Fewer helpers than asked: the tasks are shared by those there are.
      lock.lock();
      wanted_ = threads_.size();
      break;
    }
    lock.lock();
    threads_.push_back(std::move(helper));
  }
  launching_ = false;
}

void ThreadPool::Take(const std::function<void(size_t)>& task) noexcept {
  for (size_t index; (index = next_.fetch_add(1)) < tasks_;) {
    try {
      task(index);
    } catch (...) {
      std::lock_guard<Lock> lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      next_.store(tasks_);  // the tasks not yet taken are left
    }
  }
}

void ThreadPool::Loop() {
  uint64_t seen = 0;
  std::unique_lock<Lock> lock(mutex_);
  while (true) {
    wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
    if (quit_) return;
    seen = generation_;
    const std::function<void(size_t)>* task = current_;
    // Woken late (that run is over), or the run has the helpers it asked for.
    if (task == nullptr || joined_ >= allowed_) continue;
    ++joined_, ++inside_;
    lock.unlock();
    Take(*task);
    lock.lock();
    if (--inside_ == 0) done_.notify_one();
  }
}

ThreadPool& SharedThreads() {
  // Never destroyed: its helpers may still be waiting when the process ends, and nothing is to
  // wait for them then.
  static ThreadPool* const pool = new ThreadPool;
  return *pool;
}
