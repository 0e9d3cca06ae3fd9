/*
 * Puts Lock and Signal on the Windows slim lock and condition variable, each living in its
 * object's one void* member; elsewhere this compiles to nothing.
 */
#include "chart_reader/thread_sync.h"

#if defined(_WIN32)
#include <windows.h>

static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*),
              "the system's lock and condition variable are one pointer each");

void Lock::lock() { AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&state_)); }
void Lock::unlock() { ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&state_)); }

// Signal::wait passes the header's own Forever, so the two must agree.
static_assert(INFINITE == 0xFFFFFFFF, "the system's wait without end");

// A wake-up, a spurious one or the time run out alike: the caller tests what it waits for.
void Signal::Wait(Lock& lock, unsigned long milliseconds) {
  // Called with the lock held, and returns with it held; the 0 means held exclusively, as
  // Lock::lock takes it.
  SleepConditionVariableSRW(reinterpret_cast<PCONDITION_VARIABLE>(&state_),
                            reinterpret_cast<PSRWLOCK>(&lock.state_), milliseconds, 0);
}
void Signal::notify_one() { WakeConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&state_)); }
void Signal::notify_all() { WakeAllConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&state_)); }
#endif
