/* chart_plugin.h: the interface between a host charting program and a chart-indicator plug-in,
 * for plug-ins written in C or C++.
 *
 * A plug-in is a 32-bit Windows DLL. It exports the callback record IntrfProcsRec, which the
 * host fills with its routines, and the routines Init, Calculate, OnParamsChange and
 * ReplaceStr, which the host calls. Every item below names, in brackets, the rule of
 * docs/interface.md that it follows; the validator prints the same ids with its findings.
 *
 * One header for every compiler: C89, C99 and later, C++98 and later; GCC and clang for
 * i686-w64-mingw32, and Microsoft's compiler (the _MSC_VER branches). It declares only: no
 * code, no data, no other header but <stddef.h> and, where the compiler has one, <stdint.h>.
 *
 * The export names and ordinals come from a module-definition file, not from this header:
 * every compiler decorates the name of an exported stdcall routine (Init@0, _Init@0), and the
 * host looks the names up undecorated [module.exports, module.ordinals]. examples/starter/
 * has the file to copy. */
#ifndef CHART_PLUGIN_H
#define CHART_PLUGIN_H

#include <stddef.h>

/* The host is a 32-bit x86 process: a plug-in for anything else cannot be loaded [module.dll]. */
#if !defined(_M_IX86) && !defined(__i386__)
#error "chart_plugin.h: plug-ins of this interface are 32-bit x86 DLLs; build for i686 (Win32)"
#endif

/* ---- Compiler portability ------------------------------------------------------------------ */

/* The one calling convention of the interface: 32-bit stdcall, arguments pushed right to left,
 * the callee removes them [call.stdcall, abi.stack_bytes]. */
#if defined(_MSC_VER)
#define CHART_PLUGIN_STDCALL __stdcall
#elif defined(__GNUC__)
#define CHART_PLUGIN_STDCALL __attribute__((stdcall))
#else
#error "chart_plugin.h: unknown compiler; define CHART_PLUGIN_STDCALL as its stdcall keyword"
#endif

/* C linkage for the exported names, so that a C++ plug-in exports them unmangled
 * [module.exports]. */
#if defined(__cplusplus)
#define CHART_PLUGIN_EXTERN_C extern "C"
#else
#define CHART_PLUGIN_EXTERN_C extern
#endif

/* What marks the five exports. Only C linkage by default: the module-definition file exports
 * them under their undecorated names and fixed ordinals, and a __declspec(dllexport) beside it
 * would add the decorated name of each routine as a second export [module.exports]. A plug-in
 * that must mark them anyway (a build without a .def file, whose names it then fixes by other
 * means) defines CHART_PLUGIN_EXPORT before including this header. */
#if !defined(CHART_PLUGIN_EXPORT)
#define CHART_PLUGIN_EXPORT CHART_PLUGIN_EXTERN_C
#endif

/* Fixed-width integers. Microsoft's compiler has <stdint.h> from Visual Studio 2010 on; before
 * that, int is 32 bits wide (uintptr_t: to turn a slot's Routine into a pointer). */
#if defined(_MSC_VER) && _MSC_VER < 1600
typedef unsigned int uint32_t; /* 32 bits on every Windows compiler, checked below */
typedef int int32_t;
/* The same guard as Microsoft's own headers, which define it in <stddef.h>. */
#if !defined(_UINTPTR_T_DEFINED)
typedef unsigned int uintptr_t;
#define _UINTPTR_T_DEFINED
#endif
#else
#include <stdint.h>
#endif

/* A check the compiler makes: an array of -1 elements does not compile. Works in C89 and C++98,
 * where static_assert does not exist. */
#define CHART_PLUGIN_CHECK(name, condition) typedef char chart_plugin_check_##name[(condition) ? 1 : -1]

/* ---- The record ---------------------------------------------------------------------------- */

/* One slot: a host routine's entry and the host's value passed back to it first; both 0 when the
 * host offers none, both non-zero when it does [record.layout]. Written by the host only, before
 * Init and between entry points (or from inside its own routines); read afresh at each call,
 * never copied [record.no_writes, record.read_afresh]. */
typedef struct HostSlot {
  uint32_t Routine; /* entry address of a stdcall routine, 0 when not offered [record.layout] */
  uint32_t Context; /* passed back unchanged as the first argument, else only compared with 0 [record.context] */
} HostSlot;

enum {
  HostSlotCount = 72,   /* slots 0 to 71 [record.layout] */
  HostRecordSize = 580  /* bytes of the record, the value of Size after the reset [record.layout, attach.reset] */
};

/* The exported record: Size, then the 72 slots, little-endian and without gaps; slot k at
 * 4 + 8k, slot 1's Routine at 12 and Context at 16, slot 71 ending at byte 579 [record.layout]. */
typedef struct IntrfProcsRecLayout {
  uint32_t Size;                   /* 580, written once at process attach, never read [attach.reset] */
  HostSlot Slots[HostSlotCount];   /* filled by the host before Init [record.layout] */
} IntrfProcsRecLayout;

/* The layout the host reads by byte offset, proven by the compiler [record.layout]. */
CHART_PLUGIN_CHECK(halves_are_32_bits, sizeof(uint32_t) == 4 && sizeof(int32_t) == 4);
CHART_PLUGIN_CHECK(slot_is_8_bytes, sizeof(HostSlot) == 8);
CHART_PLUGIN_CHECK(context_follows_routine, offsetof(HostSlot, Context) == 4);
CHART_PLUGIN_CHECK(slots_follow_size, offsetof(IntrfProcsRecLayout, Slots) == 4);
CHART_PLUGIN_CHECK(record_is_580_bytes, sizeof(IntrfProcsRecLayout) == HostRecordSize);
CHART_PLUGIN_CHECK(slot_1_routine_at_12, offsetof(IntrfProcsRecLayout, Slots[1].Routine) == 12);
CHART_PLUGIN_CHECK(slot_1_context_at_16, offsetof(IntrfProcsRecLayout, Slots[1].Context) == 16);
CHART_PLUGIN_CHECK(slot_71_ends_at_579,
                   offsetof(IntrfProcsRecLayout, Slots[71].Context) + 4 == HostRecordSize);

/* The slot numbers of the fifteen described routines; the other 57 are the host's own and are
 * neither read nor called [record.unknown_slots]. Called without a test: 1, 2, 3, 6, 7, 11 (the
 * host fills them before Init) and 35, 36 (before the first Calculate); the others only when
 * their tested half is non-zero, tested before every single call [record.presence]. */
enum HostSlotNumber {
  SlotDeclareParameter = 1,    /* no test; in Init [record.presence] */
  SlotAddParameterChoice = 2,  /* no test; in Init [record.presence] */
  SlotSetParameterBounds = 3,  /* no test; in Init [record.presence] */
  SlotSetDisplayName = 6,      /* no test; in Init [record.presence] */
  SlotSetupCall7 = 7,          /* no test; in Init [record.presence] */
  SlotSetupCall11 = 11,        /* no test; in Init [record.presence] */
  SlotBarTime = 35,            /* no test; filled by the first Calculate, maybe not in Init [record.presence, robust.init_bars] */
  SlotBarCount = 36,           /* no test; filled by the first Calculate, maybe not in Init [record.presence, robust.init_bars] */
  SlotTimeframeMinutes = 39,   /* tested on Context [record.presence] */
  SlotCreateObject = 42,       /* tested on Context [record.presence] */
  SlotDeleteObject = 43,       /* tested on Context [record.presence] */
  SlotHasObject = 44,          /* tested on Context [record.presence] */
  SlotSetObjectProperty = 46,  /* tested on Context, before each call [record.presence] */
  SlotObjectCount = 53,        /* tested on Routine; called with a Context of 0 too [record.presence, record.context] */
  SlotObjectNameAt = 54        /* tested on Routine; called with a Context of 0 too [record.presence, record.context] */
};

/* ---- The host routines --------------------------------------------------------------------- */

/* One type per slot, as the host's routine takes its arguments: stdcall, the slot's Context
 * first, then the arguments in order; the routine removes them all [call.stdcall, record.context].
 * Call them only from inside an entry point, on its thread [call.inside_entry]; every text passed
 * is zero-terminated, every code one of the value codes below [call.arguments]. */

/* Slot 1: adds a parameter, or a heading (kind ParamKindGroup, variable null), to the list; the
 * variable lives and stays put until the unload [param.declare, param.variable, call.arguments]. */
typedef void(CHART_PLUGIN_STDCALL* DeclareParameterRoutine)(uint32_t context, const char* name,
                                                            int32_t kind, void* variable);
/* Slot 2: appends a choice to a declared ParamKindChoice parameter, numbered from 0 [param.declare]. */
typedef void(CHART_PLUGIN_STDCALL* AddParameterChoiceRoutine)(uint32_t context, const char* name,
                                                              const char* choice);
/* Slot 3: the lowest and highest value, both included, of a declared ParamKindInteger parameter [param.declare]. */
typedef void(CHART_PLUGIN_STDCALL* SetParameterBoundsRoutine)(uint32_t context, const char* name,
                                                              double low, double high);
/* Slot 6: the name the host shows; Init's texts stay valid while the module is loaded [text.init]. */
typedef void(CHART_PLUGIN_STDCALL* SetDisplayNameRoutine)(uint32_t context, const char* name);
/* Slot 7: called once in Init with 0; nothing is promised about what it does [call.arguments]. */
typedef void(CHART_PLUGIN_STDCALL* SetupCall7Routine)(uint32_t context, int32_t zero);
/* Slot 11: called once in Init with 0; nothing is promised about what it does [call.arguments]. */
typedef void(CHART_PLUGIN_STDCALL* SetupCall11Routine)(uint32_t context, int32_t zero);
/* Slot 35: the opening time of a bar, 0 the newest, only for 0 to BarCount() - 1 [call.bar_index]. */
typedef double(CHART_PLUGIN_STDCALL* BarTimeRoutine)(uint32_t context, int32_t index);
/* Slot 36: the number of bars [call.bar_index]. */
typedef int32_t(CHART_PLUGIN_STDCALL* BarCountRoutine)(uint32_t context);
/* Slot 39: the bar period in whole minutes, 1440 or more for a day or longer [record.presence]. */
typedef int32_t(CHART_PLUGIN_STDCALL* TimeframeMinutesRoutine)(uint32_t context);
/* Slot 42: creates an object; for a vertical line the first double is its time, the five after it
 * 0.0; the host copies the name; the result means nothing [call.arguments, object.users]. */
typedef void(CHART_PLUGIN_STDCALL* CreateObjectRoutine)(uint32_t context, const char* name,
                                                        int32_t kind, int32_t window, double time,
                                                        double value2, double value3,
                                                        double value4, double value5,
                                                        double value6);
/* Slot 43: deletes an object of the plug-in's own, never the user's [object.users]. */
typedef void(CHART_PLUGIN_STDCALL* DeleteObjectRoutine)(uint32_t context, const char* name);
/* Slot 44: whether an object of exactly that name exists: the low 8 bits alone [object.truth]. */
typedef uint32_t(CHART_PLUGIN_STDCALL* HasObjectRoutine)(uint32_t context, const char* name);
/* Slot 46: one property of one of the plug-in's objects [call.arguments, object.users]. */
typedef void(CHART_PLUGIN_STDCALL* SetObjectPropertyRoutine)(uint32_t context, const char* name,
                                                             int32_t property, double value);
/* Slot 53: the number of objects in the chart, the user's included; 0 or less, an empty list [call.object_index]. */
typedef int32_t(CHART_PLUGIN_STDCALL* ObjectCountRoutine)(uint32_t context);
/* Slot 54: the name at 0 to ObjectCount() - 1, or null; lent until the next host call, only read
 * [call.object_index, text.lent_name]. */
typedef const char*(CHART_PLUGIN_STDCALL* ObjectNameAtRoutine)(uint32_t context, int32_t index);

/* ---- The host's value codes ---------------------------------------------------------------- */

/* Parameter kinds, DeclareParameter's third argument [call.arguments, param.declare]. */
enum ParamKind {
  ParamKindInteger = 1, /* variable: int32_t, bounded by SetParameterBounds [param.default] */
  ParamKindChoice = 5,  /* variable: int32_t, the chosen text's position from 0 [param.default] */
  ParamKindGroup = 9,   /* a heading over the parameters after it; the variable is null [call.arguments] */
  ParamKindColor = 11   /* variable: uint32_t, a COLORREF (red in the lowest byte) [param.default] */
};

/* Object kind, CreateObject's third argument: a vertical line placed by its time [call.arguments]. */
enum ObjectKind { ObjectKindVerticalLine = 1 /* [call.arguments] */ };

/* Window number, CreateObject's fourth argument: the only one a plug-in passes [call.arguments]. */
enum ChartWindow { MainWindow = 0 /* [call.arguments] */ };

/* Property indices, SetObjectProperty's third argument; the value travels as a double
 * [call.arguments]. */
enum ObjectProperty {
  PropColor = 6, /* the colour converted as unsigned, never negative [call.arguments] */
  PropStyle = 7, /* a style code below, converted as signed [call.arguments] */
  PropWidth = 8  /* the width, converted as signed [call.arguments] */
};

/* Line style codes, the value of PropStyle: the Windows pen styles [call.arguments]. */
enum LineStyleCode {
  StyleSolid = 0,     /* [call.arguments] */
  StyleDash = 1,      /* [call.arguments] */
  StyleDot = 2,       /* [call.arguments] */
  StyleDashDot = 3,   /* [call.arguments] */
  StyleDashDotDot = 4 /* [call.arguments] */
};

/* Times, BarTime's result and CreateObject's first double: whole days plus the fraction of the
 * day, one minute being 1/1440 [call.arguments]. */
typedef double HostDateTime;

/* ---- What the plug-in exports -------------------------------------------------------------- */

/* The record, in writable, non-executable, unshared module data [module.record_data]. At process
 * attach, whatever the file's initial data held, Size becomes 580 and both halves of every slot 0
 * [attach.reset]; after that the plug-in writes nothing into it [record.no_writes]. Ordinal 3. */
CHART_PLUGIN_EXPORT IntrfProcsRecLayout IntrfProcsRec;

/* Ordinal 2. Names the indicator, declares the parameters and writes their defaults after their
 * declarations; the host calls it first, and may call it again [entry.order, param.default,
 * param.init_again]. */
CHART_PLUGIN_EXPORT void CHART_PLUGIN_STDCALL Init(void);
/* Ordinal 1. The work for the bar at index, 0 the newest; any index may come, checked before
 * use [entry.order, call.bar_index]. */
CHART_PLUGIN_EXPORT void CHART_PLUGIN_STDCALL Calculate(int32_t index);
/* Ordinal 4, optional. The host has written new values into the variables [param.host_owned]. */
CHART_PLUGIN_EXPORT void CHART_PLUGIN_STDCALL OnParamsChange(void);
/* Ordinal 5, optional. Stores a copy of text, n + 1 bytes from the module's own allocator, in
 * the pointer at target and releases the block it held [text.replace_str]. */
CHART_PLUGIN_EXPORT void CHART_PLUGIN_STDCALL ReplaceStr(char** target, const char* text);

#endif /* CHART_PLUGIN_H */
