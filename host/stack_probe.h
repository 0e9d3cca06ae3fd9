// Calls a stdcall routine with raw 4-byte stack items and measures what it did to the stack,
// to the registers its caller relies on and to the machine state every Windows routine hands
// back (the x87 control word and an empty x87 stack, MXCSR, the direction flag clear), so a
// host can check an entry point's calling convention as the machine sees it, and carry on
// normally whatever the routine got wrong: the probe puts that state back itself before any
// code of the host runs again.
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
  // The x87 control word as the caller had it and as the routine left it; the x87 status
  // word (the stack top in bits 11 to 13) and tag word (two bits a register, 11 for empty)
  // as the routine left them.
  uint16_t x87ControlFound = 0, x87Control = 0, x87Status = 0, x87Tags = 0;
  uint32_t mxcsrFound = 0, mxcsr = 0;  // as the caller had it, as the routine left it
  uint32_t eflags = 0;                 // as the routine left them
  uint32_t result = 0;                 // eax: the routine's integer result
  // Given by the caller, or null: its own MXCSR as it knows it to be, taken as the state to
  // compare with and put back instead of reading the register. A caller that calls millions of
  // times in a loop whose code leaves MXCSR alone reads it once and hands it in: STMXCSR
  // costs this processor about 4 ns, a fifth of the probe.
  const uint32_t* callerMxcsr = nullptr;
};
static_assert(sizeof(ProbeCall) == 64, "host/stack_probe.S reads this layout");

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

// The machine state a routine hands back, in words a plug-in's author acts on; each is empty
// when the routine kept it. Only the control bits count: the exception flags of the status
// word and of MXCSR record what arithmetic met, which any routine may leave.
namespace ProbeState {
constexpr uint16_t X87ControlBits = 0x1F3F;  // exception masks, precision, rounding
constexpr uint32_t MxcsrControlBits = 0xFFC0;  // DAZ, exception masks, rounding, FTZ
constexpr uint32_t DirectionFlag = 0x400;

inline std::string HexWord(uint32_t value, int digits) {
  static const char hex[] = "0123456789ABCDEF";
  std::string text = "0x";
  for (int i = digits - 1; i >= 0; --i) text += hex[(value >> (4 * i)) & 0xF];
  return text;
}

// "invalid, zero-divide": the exceptions whose mask bits (in the x87 and SSE order: invalid,
// denormal, zero-divide, overflow, underflow, precision) are clear in `masks`.
inline std::string Unmasked(uint32_t masks) {
  static const char* const names[] = {"invalid", "denormal", "zero-divide", "overflow", "underflow", "precision"};
  std::string text;
  for (int bit = 0; bit < 6; ++bit)
    if (!(masks & (1u << bit))) text += (text.empty() ? "" : ", ") + std::string(names[bit]);
  return text;
}

inline const char* Rounding(uint32_t code) {
  static const char* const names[] = {"to nearest", "down", "up", "toward zero"};
  return names[code & 3];
}
}  // namespace ProbeState

// "the x87 control word 0x007F, found 0x027F: precision 24 bits instead of 53".
inline std::string X87ControlChange(const ProbeCall& call) {
  using namespace ProbeState;
  const uint32_t found = call.x87ControlFound & X87ControlBits, left = call.x87Control & X87ControlBits;
  if (found == left) return "";
  static const char* const precision[] = {"24 bits", "(reserved)", "53 bits", "64 bits"};
  std::string what;
  auto add = [&](const std::string& part) { what += (what.empty() ? "" : "; ") + part; };
  if (((found >> 8) & 3) != ((left >> 8) & 3))
    add(std::string("precision ") + precision[(left >> 8) & 3] + " instead of " + precision[(found >> 8) & 3]);
  if (((found >> 10) & 3) != ((left >> 10) & 3))
    add(std::string("rounding ") + Rounding(left >> 10) + " instead of " + Rounding(found >> 10));
  if ((found & 0x3F) != (left & 0x3F)) {
    const std::string unmasked = Unmasked(left & 0x3F);
    add(unmasked.empty() ? "every exception masked again" : "exceptions unmasked: " + unmasked);
  }
  if ((found & 0x1000) != (left & 0x1000)) add("the infinity control bit changed");
  return "the x87 control word " + HexWord(call.x87Control, 4) + ", found " + HexWord(call.x87ControlFound, 4) +
         ": " + what;
}

// How many x87 registers the routine left full (the stack must be empty on return).
inline int X87ValuesLeft(const ProbeCall& call) {
  int full = 0;
  for (int reg = 0; reg < 8; ++reg) full += ((call.x87Tags >> (2 * reg)) & 3) != 3;
  return full;
}

// "2 values on the x87 register stack (tag word 0x0FFF, stack top 6)".
inline std::string X87StackLeft(const ProbeCall& call) {
  const int full = X87ValuesLeft(call);
  if (full == 0) return "";
  return std::to_string(full) + (full == 1 ? " value" : " values") + " on the x87 register stack (tag word " +
         ProbeState::HexWord(call.x87Tags, 4) + ", stack top " + std::to_string((call.x87Status >> 11) & 7) + ")";
}

// "MXCSR 0x9F80, found 0x1F80: flush-to-zero set".
inline std::string MxcsrChange(const ProbeCall& call) {
  using namespace ProbeState;
  const uint32_t found = call.mxcsrFound & MxcsrControlBits, left = call.mxcsr & MxcsrControlBits;
  if (found == left) return "";
  std::string what;
  auto add = [&](const std::string& part) { what += (what.empty() ? "" : "; ") + part; };
  if ((found ^ left) & 0x8000) add(left & 0x8000 ? "flush-to-zero set" : "flush-to-zero cleared");
  if ((found ^ left) & 0x40) add(left & 0x40 ? "denormals-are-zero set" : "denormals-are-zero cleared");
  if ((found ^ left) & 0x1F80) {
    const std::string unmasked = Unmasked(left >> 7);
    add(unmasked.empty() ? "every exception masked again" : "exceptions unmasked: " + unmasked);
  }
  if ((found ^ left) & 0x6000)
    add(std::string("rounding ") + Rounding(left >> 13) + " instead of " + Rounding(found >> 13));
  return "MXCSR " + HexWord(call.mxcsr, 4) + ", found " + HexWord(call.mxcsrFound, 4) + ": " + what;
}

inline bool DirectionFlagLeftSet(const ProbeCall& call) { return (call.eflags & ProbeState::DirectionFlag) != 0; }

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
