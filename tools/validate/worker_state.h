// What a worker process compares after each check with what it was before the check: the state
// the process shares with the plug-in (the x87 control word and MXCSR of the thread that runs the
// checks, its exception chain, the current directory, the C locale, the unhandled-exception
// filter, the error mode), the process's threads and the modules loaded in it. A worker runs
// the next check only when the last one left all of it as it found it; otherwise the next check
// gets a fresh process, so that what one check's plug-in left behind never reaches another
// check's result.
//
// Each member is cheap to take (a few system calls, no snapshot of the system): the state is
// taken twice per check. To observe more, add a member, take it in TakeWorkerState and compare
// it in WorkerStateChanges.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/validate/process_state.h"

struct WorkerState {
  uint16_t x87Control = 0;
  uint32_t mxcsrControl = 0;  // MXCSR without its sticky exception flags, which any arithmetic sets
  // What a plug-in shares with its host: the C runtimes' locales, the current directory, this
  // thread's exception chain FS:[0] and Windows locale, the unhandled-exception filter.
  ProcessState process;
  unsigned errorMode = 0;
  unsigned threads = 0;  // of this process, started since it began less those ended
  // The modules loaded in this process from outside the Windows folder, by path, sorted: the
  // plug-in itself when its unload left it mapped, and whatever it loaded and kept.
  std::vector<std::wstring> modules;
};

// Taken on the thread that runs the checks, from the same frame before and after each check,
// so that the exception chain's head is comparable.
WorkerState TakeWorkerState();

// What differs, in words ("the current directory: C:\\x, was Z:\\y; 1 thread more"); empty
// when nothing does.
std::string WorkerStateChanges(const WorkerState& before, const WorkerState& after);
