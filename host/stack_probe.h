// Calls a stdcall routine with raw 4-byte stack items and measures what it did to the stack
// and to the registers its caller relies on, so a host can check an entry point's calling
// convention as the machine sees it, and carry on normally whatever the routine got wrong.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The layout host/stack_probe.S reads and writes.
struct ProbeCall {
  const void* routine = nullptr;
  const uint32_t* items = nullptr;
  uint32_t count = 0;
  uint32_t alignment = 0;  // the stack pointer at the call, modulo 16: 0, 4, 8 or 12
  // Filled in by the call:
  uint32_t bytesRemoved = 0;
  uint32_t ebx = 0, esi = 0, edi = 0, ebp = 0;  // as the routine left them
};
static_assert(sizeof(ProbeCall) == 36, "host/stack_probe.S reads this layout");

// The values the probe puts into the callee-saved registers before the call.
namespace ProbeMark {
constexpr uint32_t Ebx = 0xB0B0B0B0u, Esi = 0x5E5E5E5Eu, Edi = 0xD1D1D1D1u, Ebp = 0xBEBEBEBEu;
}

extern "C" {
// 0 when the routine returned, 1 when the call was abandoned (AbandonProbedCall).
uint32_t CallProbed(ProbeCall* call);
// Never returns: unwinds to the innermost CallProbed. Only for code that runs inside one.
[[noreturn]] void AbandonProbedCall();
// Whether a CallProbed is running, so that AbandonProbedCall has somewhere to go.
uint32_t ProbedCallActive();
}

// The callee-saved registers the routine did not preserve, e.g. "EBX, ESI"; empty when it
// preserved all four.
inline std::string ClobberedRegisters(const ProbeCall& call) {
  std::string names;
  auto note = [&](bool kept, const char* name) {
    if (!kept) names += (names.empty() ? "" : ", ") + std::string(name);
  };
  note(call.ebx == ProbeMark::Ebx, "EBX");
  note(call.esi == ProbeMark::Esi, "ESI");
  note(call.edi == ProbeMark::Edi, "EDI");
  note(call.ebp == ProbeMark::Ebp, "EBP");
  return names;
}

// The bytes the routine removed, or 0xFFFFFFFF when it did not preserve a callee-saved
// register, which every stdcall routine must.
inline uint32_t BytesRemoved(const void* routine, const std::vector<uint32_t>& items = {}) {
  ProbeCall call;
  call.routine = routine;
  call.items = items.data();
  call.count = static_cast<uint32_t>(items.size());
  CallProbed(&call);
  return ClobberedRegisters(call).empty() ? call.bytesRemoved : 0xFFFFFFFFu;
}

// A double as the two stack items it takes, low half first.
inline std::vector<uint32_t> DoubleItems(double value) {
  uint64_t bits;
  __builtin_memcpy(&bits, &value, sizeof bits);
  return {static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)};
}
