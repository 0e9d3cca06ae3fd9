// Calls a stdcall routine with raw 4-byte stack items and reports how many bytes it removed
// from the stack, so a test can check a routine's argument list as the machine sees it.
#pragma once

#include <cstdint>
#include <vector>

extern "C" uint32_t CallMeasuringStack(const void* routine, const uint32_t* items, uint32_t count);

// The bytes the routine removed, or 0xFFFFFFFF when it did not preserve esi and edi, which
// every stdcall routine must.
inline uint32_t BytesRemoved(const void* routine, const std::vector<uint32_t>& items = {}) {
  return CallMeasuringStack(routine, items.data(), static_cast<uint32_t>(items.size()));
}

// A double as the two stack items it takes, low half first.
inline std::vector<uint32_t> DoubleItems(double value) {
  uint64_t bits;
  __builtin_memcpy(&bits, &value, sizeof bits);
  return {static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)};
}
