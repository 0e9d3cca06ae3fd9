/*
 * Counts the heap use of one loaded 32-bit module by pointing its imports of malloc, calloc,
 * realloc and free at wrappers. Each wrapper passes the call on to the C runtime and notes the
 * change in one tally shared by the whole process, which CountedHeap returns by reference.
 * CountModuleHeap has to run after the module is loaded and before the calls to be measured.
 */
#include "tools/bench/module_heap.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <malloc.h>

namespace {

ModuleHeap heap;

// Takes a signed change, so liveBytes is the net growth since the tally was cleared: freeing a
// block allocated before that lowers it.
void Note(int64_t bytes) {
  heap.liveBytes += bytes;
  if (heap.liveBytes > heap.peakBytes) heap.peakBytes = heap.liveBytes;
}

void* __cdecl CountingMalloc(size_t size) {
  void* block = std::malloc(size);
  if (block != nullptr) ++heap.allocations, Note(static_cast<int64_t>(_msize(block)));
  return block;
}

void* __cdecl CountingCalloc(size_t count, size_t size) {
  void* block = std::calloc(count, size);
  if (block != nullptr) ++heap.allocations, Note(static_cast<int64_t>(_msize(block)));
  return block;
}

void* __cdecl CountingRealloc(void* old, size_t size) {
  // The old size has to be read before realloc, which may release the block. Growing a block from
  // 24 to 40 bytes notes 16 and adds no allocation.
  const int64_t before = old != nullptr ? static_cast<int64_t>(_msize(old)) : 0;
  void* block = std::realloc(old, size);
  if (block != nullptr) {
    if (old == nullptr) ++heap.allocations;
    Note(static_cast<int64_t>(_msize(block)) - before);
  }
  return block;
}

void __cdecl CountingFree(void* block) {
  if (block != nullptr) Note(-static_cast<int64_t>(_msize(block)));
  std::free(block);
}

}  // namespace

ModuleHeap& CountedHeap() { return heap; }

bool CountModuleHeap(void* handle, std::string& error) {
  auto* base = static_cast<uint8_t*>(handle);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) {
    error = "the module imports nothing";
    return false;
  }
  struct Hook {
    const char* name;
    void* wrapper;
  } hooks[] = {{"malloc", reinterpret_cast<void*>(&CountingMalloc)},
               {"calloc", reinterpret_cast<void*>(&CountingCalloc)},
               {"realloc", reinterpret_cast<void*>(&CountingRealloc)},
               {"free", reinterpret_cast<void*>(&CountingFree)}};
  int hooked = 0;
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       d->Name != 0; ++d) {
    if (_stricmp(reinterpret_cast<const char*>(base + d->Name), "msvcrt.dll") != 0) continue;
    // The loader has overwritten FirstThunk with addresses, so the names come from
    // OriginalFirstThunk, walked in step with it.
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA32*>(base + d->OriginalFirstThunk);
    auto* addresses = reinterpret_cast<IMAGE_THUNK_DATA32*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++addresses) {
      // An import by ordinal carries no name to compare.
      if (names->u1.Ordinal & IMAGE_ORDINAL_FLAG32) continue;
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      for (const Hook& hook : hooks) {
        if (std::strcmp(reinterpret_cast<const char*>(byName->Name), hook.name) != 0) continue;
        DWORD old;
        // The import table may be read-only, so its protection is lifted for the write and then
        // put back.
        VirtualProtect(&addresses->u1.Function, sizeof(DWORD), PAGE_READWRITE, &old);
        addresses->u1.Function = static_cast<DWORD>(reinterpret_cast<uintptr_t>(hook.wrapper));
        VirtualProtect(&addresses->u1.Function, sizeof(DWORD), old, &old);
        ++hooked;
      }
    }
  }
  // Clears whatever an earlier count left behind.
  heap = ModuleHeap{};
  heap.countedImports = hooked;
  return true;
}
