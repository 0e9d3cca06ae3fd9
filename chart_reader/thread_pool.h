// Threads kept and woken for each run of tasks, shared by every phase that works on a chart's
// bars on several threads: the read, the period found, the merge into a longer period and the
// bars written. Under Wine a thread takes about a millisecond to start: 14 of them started for
// each phase, or for each round of a phase, cost more than the phase's own work on them.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <thread>
#include <vector>

#include "chart_reader/thread_sync.h"

class ThreadPool {
 public:
  ThreadPool() = default;
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  ~ThreadPool();

  // Runs task(0) ... task(count - 1) on up to `helpers` helper threads and the calling one,
  // each taking the next task when it is done with one (a thread that the machine's other work
  // slows down holds up no more than one task), and returns when all are done. `first` runs on
  // the calling thread before it takes tasks, while the helpers take them.
  // The helpers are started on a thread of their own, as the first tasks run: 14 of them
  // started one after another held up the first tasks by as much as the tasks take. A helper
  // that has not started yet, or that the machine has not woken yet, is not waited for: the
  // tasks are done without it. Helpers that cannot be started are done without too.
  // A run asked for while another is under way (on another thread, or from inside a task)
  // runs all its tasks on its own calling thread: tasks give the same results on any thread.
  // A task that throws (out of memory, say) on any thread ends the run: the tasks not yet
  // taken are left, and once no thread is inside the run the first exception is thrown here.
  void Run(size_t count, size_t helpers, const std::function<void(size_t)>& task,
           const std::function<void()>& first = nullptr);

 private:
  void Launch(size_t helpers);
  void StartHelpers();
  void Take(const std::function<void(size_t)>& task) noexcept;
  void Loop();

  std::atomic<size_t> next_{0};
  std::atomic<bool> busy_{false};
  std::thread launcher_;
  std::vector<std::thread> threads_;
  Lock mutex_;
  Signal wake_, done_;
  const std::function<void(size_t)>* current_ = nullptr;
  std::exception_ptr failure_;  // the first exception of the current run's tasks
  size_t tasks_ = 0;
  size_t inside_ = 0;   // helpers in the current run's tasks
  size_t joined_ = 0;   // helpers that joined the current run
  size_t allowed_ = 0;  // helpers the current run may have: a run on 4 threads uses no more
  size_t wanted_ = 0;   // helpers the launcher is to start
  uint64_t generation_ = 0;
  bool quit_ = false, launching_ = false;
};

// The pool of this process. Its helpers, once started, serve every later run; they wait
// without using a processor between runs, and end with the process.
ThreadPool& SharedThreads();

// Runs work(part, begin, end) for `parts` even stretches of `count` items on up to `threads`
// threads of the shared pool (the calling one among them).
template <typename Work>
void OnStretches(size_t count, size_t parts, unsigned threads, Work&& work) {
  if (parts == 0) return;
  const size_t helpers = std::min<size_t>(threads > 0 ? threads : 1, parts) - 1;
  SharedThreads().Run(parts, helpers, [&](size_t k) { work(k, count * k / parts, count * (k + 1) / parts); });
}
