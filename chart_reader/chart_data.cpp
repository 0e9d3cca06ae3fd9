/*
 * Hands out uninitialised blocks, from VirtualAlloc on Windows and malloc elsewhere, so only
 * FreeBlock may release them.
 */
#include "chart_reader/chart_data.h"

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#endif

void* AllocateBlock(size_t bytes) {
#if defined(_WIN32)
  return VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
#else
  return std::malloc(bytes);
#endif
}

void FreeBlock(void* block) {
#if defined(_WIN32)
  // MEM_RELEASE requires size 0 and the exact address VirtualAlloc returned.
  if (block != nullptr) VirtualFree(block, 0, MEM_RELEASE);
#else
  std::free(block);
#endif
}
