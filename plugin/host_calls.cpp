#include "plugin/host_calls.h"

#include "plugin/call_convention.h"
#include "plugin/host_record.h"

namespace {

// The signatures of the host routines, context first, exactly as the host pops them.
using DeclareParameterFn = void(VRM_STDCALL*)(uint32_t, const char*, int32_t, void*);
using AddParameterChoiceFn = void(VRM_STDCALL*)(uint32_t, const char*, const char*);
using SetParameterBoundsFn = void(VRM_STDCALL*)(uint32_t, const char*, double, double);
using TextFn = void(VRM_STDCALL*)(uint32_t, const char*);
using IntegerArgFn = void(VRM_STDCALL*)(uint32_t, int32_t);
using BarTimeFn = double(VRM_STDCALL*)(uint32_t, int32_t);
using CountFn = int32_t(VRM_STDCALL*)(uint32_t);
using CreateObjectFn = void(VRM_STDCALL*)(uint32_t, const char*, int32_t, int32_t, double, double,
                                          double, double, double, double);
using HasObjectFn = uint32_t(VRM_STDCALL*)(uint32_t, const char*);
using SetObjectPropertyFn = void(VRM_STDCALL*)(uint32_t, const char*, int32_t, double);
using ObjectNameAtFn = const char*(VRM_STDCALL*)(uint32_t, int32_t);

const HostSlot& Slot(int number) { return IntrfProcsRec.Slots[number]; }

template <typename Fn>
Fn RoutineOf(int number) {
  return reinterpret_cast<Fn>(static_cast<uintptr_t>(Slot(number).Routine));
}

uint32_t ContextOf(int number) { return Slot(number).Context; }

bool OfferedByContext(int number) {
  return Slot(number).Context != 0 && Slot(number).Routine != 0;
}

bool OfferedByRoutine(int number) { return Slot(number).Routine != 0; }

}  // namespace

void HostSetDisplayName(const char* name) {
  RoutineOf<TextFn>(SlotSetDisplayName)(ContextOf(SlotSetDisplayName), name);
}

void HostSetupCall11(int32_t value) {
  RoutineOf<IntegerArgFn>(SlotSetupCall11)(ContextOf(SlotSetupCall11), value);
}

void HostSetupCall7(int32_t value) {
  RoutineOf<IntegerArgFn>(SlotSetupCall7)(ContextOf(SlotSetupCall7), value);
}

void HostDeclareParameter(const char* name, int32_t kind, void* variable) {
  RoutineOf<DeclareParameterFn>(SlotDeclareParameter)(ContextOf(SlotDeclareParameter), name, kind,
                                                      variable);
}

void HostAddParameterChoice(const char* name, const char* choice) {
  RoutineOf<AddParameterChoiceFn>(SlotAddParameterChoice)(ContextOf(SlotAddParameterChoice), name,
                                                          choice);
}

void HostSetParameterBounds(const char* name, double low, double high) {
  RoutineOf<SetParameterBoundsFn>(SlotSetParameterBounds)(ContextOf(SlotSetParameterBounds), name,
                                                          low, high);
}

double HostBarTime(int32_t index) {
  return RoutineOf<BarTimeFn>(SlotBarTime)(ContextOf(SlotBarTime), index);
}

int32_t HostBarCount() { return RoutineOf<CountFn>(SlotBarCount)(ContextOf(SlotBarCount)); }

bool HostTimeframeMinutes(int32_t& minutes) {
  if (!OfferedByContext(SlotTimeframeMinutes)) return false;
  minutes = RoutineOf<CountFn>(SlotTimeframeMinutes)(ContextOf(SlotTimeframeMinutes));
  return true;
}

void HostCreateObject(const char* name, int32_t kind, int32_t window, double time1, double v2,
                      double v3, double v4, double v5, double v6) {
  if (!OfferedByContext(SlotCreateObject)) return;
  RoutineOf<CreateObjectFn>(SlotCreateObject)(ContextOf(SlotCreateObject), name, kind, window,
                                              time1, v2, v3, v4, v5, v6);
}

void HostDeleteObject(const char* name) {
  if (!OfferedByContext(SlotDeleteObject)) return;
  RoutineOf<TextFn>(SlotDeleteObject)(ContextOf(SlotDeleteObject), name);
}

bool HostHasObject(const char* name) {
  if (!OfferedByContext(SlotHasObject)) return false;
  // Only the low 8 bits carry the answer; the host may leave anything in the rest.
  return (RoutineOf<HasObjectFn>(SlotHasObject)(ContextOf(SlotHasObject), name) & 0xFFu) != 0;
}

bool HostSetObjectProperty(const char* name, int32_t property, double value) {
  if (!OfferedByContext(SlotSetObjectProperty)) return false;
  RoutineOf<SetObjectPropertyFn>(SlotSetObjectProperty)(ContextOf(SlotSetObjectProperty), name,
                                                        property, value);
  return true;
}

bool HostObjectCount(int32_t& count) {
  if (!OfferedByRoutine(SlotObjectCount)) return false;
  count = RoutineOf<CountFn>(SlotObjectCount)(ContextOf(SlotObjectCount));
  return true;
}

const char* HostObjectNameAt(int32_t index) {
  if (!OfferedByRoutine(SlotObjectNameAt)) return nullptr;
  return RoutineOf<ObjectNameAtFn>(SlotObjectNameAt)(ContextOf(SlotObjectNameAt), index);
}
