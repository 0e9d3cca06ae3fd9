/*
 * Turns each host slot into an ordinary typed function: the slot number picks a record entry, its
 * Routine is cast to that slot's function type, and the call goes out with Context in front. Setup
 * and bar calls go straight through and rely on the host having filled the slot. The remaining
 * calls first ask one of the two presence helpers, and when it says no they do nothing or return a
 * fallback the caller can act on.
 */
#include "plugin/host_calls.h"

#include "plugin/host_record.h"

namespace {

// Hands out a reference, not a copy, so Routine and Context come from the live record at each use.
// The number is not range-checked and must lie in 0 to 71.
const HostSlot& Slot(int number) { return IntrfProcsRec.Slots[number]; }

template <typename Fn>
Fn RoutineOf(int number) {
  // Fn has to match the slot's signature, because a stdcall callee removes its own arguments:
  // SetObjectProperty removes 4 + 4 + 4 + 8 = 20 bytes, and a type of another size would leave the
  // stack pointer off.
  return reinterpret_cast<Fn>(static_cast<uintptr_t>(Slot(number).Routine));
}

uint32_t ContextOf(int number) { return Slot(number).Context; }

bool OfferedByContext(int number) {
  return Slot(number).Context != 0 && Slot(number).Routine != 0;
}

bool OfferedByRoutine(int number) { return Slot(number).Routine != 0; }

}  // namespace

void HostSetDisplayName(const char* name) {
  RoutineOf<SetDisplayNameRoutine>(SlotSetDisplayName)(ContextOf(SlotSetDisplayName), name);
}

void HostSetupCall11(int32_t value) {
  RoutineOf<SetupCall11Routine>(SlotSetupCall11)(ContextOf(SlotSetupCall11), value);
}

void HostSetupCall7(int32_t value) {
  RoutineOf<SetupCall7Routine>(SlotSetupCall7)(ContextOf(SlotSetupCall7), value);
}

void HostDeclareParameter(const char* name, int32_t kind, void* variable) {
  RoutineOf<DeclareParameterRoutine>(SlotDeclareParameter)(ContextOf(SlotDeclareParameter), name, kind,
                                                      variable);
}

void HostAddParameterChoice(const char* name, const char* choice) {
  RoutineOf<AddParameterChoiceRoutine>(SlotAddParameterChoice)(ContextOf(SlotAddParameterChoice), name,
                                                          choice);
}

void HostSetParameterBounds(const char* name, double low, double high) {
  RoutineOf<SetParameterBoundsRoutine>(SlotSetParameterBounds)(ContextOf(SlotSetParameterBounds), name,
                                                          low, high);
}

double HostBarTime(int32_t index) {
  return RoutineOf<BarTimeRoutine>(SlotBarTime)(ContextOf(SlotBarTime), index);
}

int32_t HostBarCount() { return RoutineOf<BarCountRoutine>(SlotBarCount)(ContextOf(SlotBarCount)); }

int32_t HostTimeframeMinutes(int32_t absent) {
  if (!OfferedByContext(SlotTimeframeMinutes)) return absent;
  return RoutineOf<TimeframeMinutesRoutine>(SlotTimeframeMinutes)(ContextOf(SlotTimeframeMinutes));
}

void HostCreateObject(const char* name, int32_t kind, int32_t window, double time1, double v2,
                      double v3, double v4, double v5, double v6) {
  if (!OfferedByContext(SlotCreateObject)) return;
  RoutineOf<CreateObjectRoutine>(SlotCreateObject)(ContextOf(SlotCreateObject), name, kind, window,
                                              time1, v2, v3, v4, v5, v6);
}

void HostDeleteObject(const char* name) {
  if (!OfferedByContext(SlotDeleteObject)) return;
  RoutineOf<DeleteObjectRoutine>(SlotDeleteObject)(ContextOf(SlotDeleteObject), name);
}

bool HostHasObject(const char* name) {
  if (!OfferedByContext(SlotHasObject)) return false;
  // Only the low 8 bits carry the answer; the host may leave anything in the rest.
  return (RoutineOf<HasObjectRoutine>(SlotHasObject)(ContextOf(SlotHasObject), name) & 0xFFu) != 0;
}

bool HostSetObjectProperty(const char* name, int32_t property, double value) {
  if (!OfferedByContext(SlotSetObjectProperty)) return false;
  RoutineOf<SetObjectPropertyRoutine>(SlotSetObjectProperty)(ContextOf(SlotSetObjectProperty), name,
                                                        property, value);
  // True says only that the call was made: the routine returns nothing, so a property the host
  // ignored looks the same here.
  return true;
}

// On false, count keeps its old value; on true it may be 0 or negative, which means an empty list.
bool HostObjectCount(int32_t& count) {
  if (!OfferedByRoutine(SlotObjectCount)) return false;
  count = RoutineOf<ObjectCountRoutine>(SlotObjectCount)(ContextOf(SlotObjectCount));
  return true;
}

const char* HostObjectNameAt(int32_t index) {
  if (!OfferedByRoutine(SlotObjectNameAt)) return nullptr;
  return RoutineOf<ObjectNameAtRoutine>(SlotObjectNameAt)(ContextOf(SlotObjectNameAt), index);
}
