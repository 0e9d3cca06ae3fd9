// Typed calls of the host routines, one per slot. These are the only readers of
// `IntrfProcsRec`: each reads the slot at the moment of the call (the host may refill a slot
// between calls, even from inside one of its own routines), makes that slot's presence test,
// and passes the slot's Context first.
//
// Slots called without a test (the host must fill them before Init, or before the first
// Calculate for BarTime and BarCount): DeclareParameter, AddParameterChoice,
// SetParameterBounds, SetDisplayName, SetupCall7, SetupCall11, BarTime, BarCount.
//
// Slots tested on Context are skipped when Context is 0; calling a null Routine could only
// crash the host's process, so they are also skipped when Routine is 0. ObjectCount and
// ObjectNameAt are tested on Routine only and are called even when their Context is 0.
#pragma once

#include <cstdint>

// Init's calls. Texts passed here are module constants.
void HostSetDisplayName(const char* name);
void HostSetupCall11(int32_t value);
void HostSetupCall7(int32_t value);
void HostDeclareParameter(const char* name, int32_t kind, void* variable);
void HostAddParameterChoice(const char* name, const char* choice);
void HostSetParameterBounds(const char* name, double low, double high);

// The chart's bars. Bar 0 is the newest; valid indices run to HostBarCount() - 1.
double HostBarTime(int32_t index);
int32_t HostBarCount();

// The bar period in minutes, or `absent` when the host offers no period.
int32_t HostTimeframeMinutes(int32_t absent);

// Chart objects. Names passed in are only read during the call; the host copies them.
void HostCreateObject(const char* name, int32_t kind, int32_t window, double time1, double v2,
                      double v3, double v4, double v5, double v6);
void HostDeleteObject(const char* name);
// False when the slot is empty: a missing HasObject means the object counts as absent.
bool HostHasObject(const char* name);
// Returns false when the slot was empty and the call was skipped, so that a caller making
// several property calls in a row stops at the first empty one.
bool HostSetObjectProperty(const char* name, int32_t property, double value);

// The object list. Returns false when ObjectCount is absent, so that no walk takes place.
bool HostObjectCount(int32_t& count);
// Null when the slot is empty or the host has no name for that index. A returned text stays
// valid only until the next host call.
const char* HostObjectNameAt(int32_t index);
