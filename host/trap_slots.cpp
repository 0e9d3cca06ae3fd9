#include "host/trap_slots.h"

#include <array>
#include <cstdlib>
#include <utility>

#include "host/chart_host.h"

namespace {

TrapHandler trapHandler = nullptr;

// One routine per slot, so that the trap knows which slot the plug-in called. It takes the
// context only: what else the plug-in pushed is unknown, which is why it never returns.
template <int Slot>
void VRM_STDCALL Trap(uint32_t context) {
  if (trapHandler != nullptr) trapHandler(Slot, context);
  std::abort();  // a handler that returned: the stack cannot be trusted
}

using TrapFn = void(VRM_STDCALL*)(uint32_t);

template <int... Slots>
constexpr std::array<TrapFn, 72> MakeTraps(std::integer_sequence<int, Slots...>) {
  return {&Trap<Slots>...};
}

const std::array<TrapFn, 72> traps = MakeTraps(std::make_integer_sequence<int, 72>{});

}  // namespace

bool IsTrapSlot(int slot) {
  if (slot < 0 || slot >= 72) return false;
  for (HostRoutine routine : AllRoutines)
    if (static_cast<int>(routine) == slot) return false;
  return true;
}

void FillTrapSlots(uint32_t* record, TrapHandler handler) {
  trapHandler = handler;
  for (int slot = 0; slot < 72; ++slot) {
    if (!IsTrapSlot(slot)) continue;
    record[1 + 2 * slot] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(traps[static_cast<size_t>(slot)]));
    record[2 + 2 * slot] = ChartHost::ContextFor(slot);
  }
}
