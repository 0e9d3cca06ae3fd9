// Counts what one loaded module allocates from its C runtime's heap, by routing the module's
// own imports of malloc, calloc, realloc and free through counting wrappers that call the
// module's own routines. A module that links its runtime statically imports none of them and
// cannot be counted this way (countedImports stays 0).
#pragma once

#include <cstdint>
#include <string>

struct ModuleHeap {
  int64_t allocations = 0;  // blocks obtained since the counting began
  int64_t liveBytes = 0;    // bytes obtained less bytes released since then (requested sizes)
  int64_t peakBytes = 0;
  int countedImports = 0;   // how many of the four routines the module imports
};

// Starts counting for the module loaded at `handle`; false with a reason when its imports
// cannot be found or changed. One module is counted at a time.
bool CountModuleHeap(void* handle, std::string& error);
ModuleHeap& CountedHeap();
// Whether `block` was obtained from the counted module's allocator since the counting began
// and has not been released.
bool CountedBlockIsLive(const void* block);
// Whether the module's own release routines (free, or realloc moving it) took `block` since
// the counting began and it was not obtained again since, whoever allocated it.
bool CountedBlockReleased(const void* block);
// Starts the count afresh, keeping the hooks in place.
void ResetHeapCount();

// Guard tails (for a host that checks a module's writes): while on, every block the counted
// module obtains gets bytes of a known pattern after the bytes it asked for (so the runtime's
// own size of the block is larger than asked: no host judges block sizes meanwhile). A
// pattern found changed, at the block's release or when the host asks, is a write past the
// block's end.
void GuardHeapTails(bool on);
// The first write past a guarded block's end found so far, now included (`when`: "after
// Calculate(5)"); empty when none.
std::string HeapTailBreach(const char* when);

// The heap of the C runtime whose `free` the module at `handle` imports: a block on it is one
// that the module's release routine takes, whoever allocated it (the module's malloc, or the
// runtime itself, as _strdup does). False with a reason when the module imports no `free` of a
// known runtime, or that runtime does not name its heap. Fills `runtime` with its file name.
bool FindRuntimeHeap(void* handle, std::string& runtime, std::string& error);
// Whether `block` is a live block of the heap FindRuntimeHeap found; its size in `size`, the
// bytes asked for when it was obtained.
bool RuntimeBlockIsLive(const void* block, size_t* size = nullptr);
