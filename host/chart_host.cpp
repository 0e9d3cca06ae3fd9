/*
 * Answers a plug-in's calls through a table of slots, keeping a chart, a parameter list and a log
 * of what was asked. Filling a slot writes a routine's address and a context into the module's
 * Record; the plug-in's call then lands in a static routine, which finds its host through
 * activeHost. A watched routine notes the raw arguments, records the call, carries it out and
 * closes with EndCall, where a lent name expires and onCall sees the result. Bar and object-list
 * routines skip all but the count when nothing watches. Misuse by the plug-in is collected as text
 * in the breach lists, and the call still returns normally.
 */
#include "host/chart_host.h"

#include <charconv>
#include <initializer_list>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// The slots' routines are static and receive no host pointer, so this is their one way to the
// state. They use it unchecked: a ChartHost must exist whenever the plug-in can call.
ChartHost* activeHost = nullptr;  // the host whose routines are in the slots

// Replaces the whole of raw, so that no window, lent name or answer of an earlier call remains. A
// routine that sets further raw fields must therefore do so after this. The text is copied only
// when there is one, as a std::string cannot be built from null.
void NoteRawCall(const char* name, int32_t integer, const std::array<double, 6>& values) {
  ChartHost::RawCall& raw = activeHost->raw;
  raw = ChartHost::RawCall{};
  raw.name = name;
  if (name != nullptr) raw.nameText = name;
  raw.integer = integer;
  raw.values = values;
}

// Notes the raw arguments of a call for onCall; the text is read while it is surely valid.
// Without an onCall (a replay, a benchmark) nothing is noted, in a compare.
inline void NoteRaw(const char* name, int32_t integer = 0, std::array<double, 6> values = {}) {
  // Without an onCall, raw is not reset either: fields this call does not write keep their former
  // values.
  if (activeHost->onCall) NoteRawCall(name, integer, values);
}

// A null pointer is written without quotation marks, which keeps it apart from the text "null" in
// a log.
std::string Quote(const char* text) {
  if (text == nullptr) return "null";
  return std::string("\"") + text + "\"";
}

std::string Int(int64_t value) { return std::to_string(value); }

}  // namespace

// The longest result, 0xFFFFFFFF, takes ten characters and the terminator, so it fits the buffer.
std::string Hex(uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%X", value);
  return buffer;
}

std::string FormatDouble(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  // to_chars writes no terminating zero, so the end of the text comes from the returned pointer.
  // 46377.375 gives "46377.375" and 0.0 gives "0".
  return std::string(buffer, result.ptr);
}

const char* RoutineName(HostRoutine routine) {
  switch (routine) {
    case HostRoutine::DeclareParameter: return "DeclareParameter";
    case HostRoutine::AddParameterChoice: return "AddParameterChoice";
    case HostRoutine::SetParameterBounds: return "SetParameterBounds";
    case HostRoutine::SetDisplayName: return "SetDisplayName";
    case HostRoutine::SetupCall7: return "SetupCall7";
    case HostRoutine::SetupCall11: return "SetupCall11";
    case HostRoutine::BarTime: return "BarTime";
    case HostRoutine::BarCount: return "BarCount";
    case HostRoutine::TimeframeMinutes: return "TimeframeMinutes";
    case HostRoutine::CreateObject: return "CreateObject";
    case HostRoutine::DeleteObject: return "DeleteObject";
    case HostRoutine::HasObject: return "HasObject";
    case HostRoutine::SetObjectProperty: return "SetObjectProperty";
    case HostRoutine::ObjectCount: return "ObjectCount";
    case HostRoutine::ObjectNameAt: return "ObjectNameAt";
  }
  // Reached only by a value cast to HostRoutine that none of the cases names.
  return "?";
}

// Sums the 4-byte words and 8-byte doubles of each list. CreateObject has context, name, kind and
// window (16 bytes) and six doubles (48), so 64; SetObjectProperty has three words and one double,
// so 20. A changed signature below needs its number changed here, and a new routine falls under 8
// unless it gets a case.
uint32_t ArgumentBytes(HostRoutine routine) {
  switch (routine) {
    case HostRoutine::DeclareParameter: return 16;
    case HostRoutine::AddParameterChoice: return 12;
    case HostRoutine::SetParameterBounds: return 24;
    case HostRoutine::CreateObject: return 64;
    case HostRoutine::SetObjectProperty: return 20;
    case HostRoutine::BarCount:
    case HostRoutine::TimeframeMinutes:
    case HostRoutine::ObjectCount: return 4;
    default: return 8;  // the context and one 4-byte argument
  }
}

// The host's routines, with exactly the argument lists the plug-in pushes: context first.
struct HostRoutines {
  // A reference to the current host; it must not be taken while activeHost is null.
  static ChartHost& H() { return *activeHost; }

  static void CheckText(HostRoutine routine, const char* text, const char* role) {
    if (text != nullptr && activeHost->checkText != nullptr) activeHost->checkText(routine, text, role);
  }

  // The host's vocabulary (the value codes): any other code is a breach of the plug-in's.
  static void ExpectCode(HostRoutine routine, const char* what, int32_t value, std::initializer_list<int32_t> codes) {
    // A known code leaves at once, before any text is built. Otherwise the breach is noted and the
    // caller carries on with the unknown code.
    for (int32_t code : codes)
      if (value == code) return;
    // Joins the accepted codes for the message: 6, 7 and 8 become "6, 7, 8".
    std::string known;
    for (int32_t code : codes) known += (known.empty() ? "" : ", ") + Int(code);
    H().contractBreaches.push_back(std::string(RoutineName(routine)) + " called with " + what + " " + Int(value) +
                                   ", not the host's (" + known + ")");
  }

  static void VRM_STDCALL DeclareParameter(uint32_t context, const char* name, int32_t kind,
                                           void* variable) {
    CheckText(HostRoutine::DeclareParameter, name, "name");
    NoteRaw(name, kind);
    // Set after NoteRaw, which would otherwise wipe it.
    H().raw.variable = variable;
    H().Record(HostRoutine::DeclareParameter, context,
               [&] { return std::string(Quote(name) + ", " + Int(kind) + ", " + (variable ? "&variable" : "null")); });
    // Each declaration is appended, a repeated name too; lookups by name then find the first one.
    // A null name is stored as an empty text, while namePointer still shows the null.
    Parameter parameter;
    parameter.name = name ? name : "";
    parameter.namePointer = name;
    parameter.kind = kind;
    parameter.variable = variable;
    H().parameters.push_back(parameter);
    H().EndCall(HostRoutine::DeclareParameter);
  }

  // Finds the parameter a later call refers to, or notes a breach and gives null, as it does for a
  // null name. The pointer leads into the parameters vector, so it holds only until the next
  // declaration.
  static Parameter* Named(const char* name) {
    for (auto& parameter : H().parameters)
      if (name && parameter.name == name) return &parameter;
    H().contractBreaches.push_back(std::string("undeclared parameter ") + Quote(name));
    return nullptr;
  }

  static void VRM_STDCALL AddParameterChoice(uint32_t context, const char* name,
                                             const char* choice) {
    CheckText(HostRoutine::AddParameterChoice, name, "parameter name");
    CheckText(HostRoutine::AddParameterChoice, choice, "choice");
    NoteRaw(name);
    // NoteRaw has room for one text, so the choice is copied separately, and after it, because
    // NoteRaw clears raw.
    if (choice != nullptr && H().onCall) H().raw.choiceText = choice;
    H().Record(HostRoutine::AddParameterChoice, context, [&] { return std::string(Quote(name) + ", " + Quote(choice)); });
    // A choice for a parameter of the wrong kind is a breach but is still added; a choice for an
    // undeclared name is dropped, with Named noting the breach.
    if (Parameter* parameter = Named(name)) {
      if (parameter->kind != HostCode::ParamKindChoice)
        H().contractBreaches.push_back("AddParameterChoice(" + Quote(name) + ", " + Quote(choice) + ") for a parameter of kind " +
                                       Int(parameter->kind) + ", not a choice parameter (5)");
      // Both lists grow together, so index i means the same choice in each. A null choice is empty
      // text in the first and null in the second.
      parameter->choices.push_back(choice ? choice : "");
      parameter->choicePointers.push_back(choice);
    }
    H().EndCall(HostRoutine::AddParameterChoice);
  }

  static void VRM_STDCALL SetParameterBounds(uint32_t context, const char* name, double low,
                                             double high) {
    CheckText(HostRoutine::SetParameterBounds, name, "parameter name");
    NoteRaw(name, 0, {low, high});
    H().Record(HostRoutine::SetParameterBounds, context,
               [&] { return std::string(Quote(name) + ", " + FormatDouble(low) + ", " + FormatDouble(high)); });
    // As with choices, a wrong kind is reported and the bounds are kept all the same, exactly as
    // they were passed.
    if (Parameter* parameter = Named(name)) {
      if (parameter->kind != HostCode::ParamKindInteger)
        H().contractBreaches.push_back("SetParameterBounds(" + Quote(name) + ", " + FormatDouble(low) + ", " + FormatDouble(high) +
                                       ") for a parameter of kind " + Int(parameter->kind) + ", not an integer parameter (1)");
      parameter->bounded = true;
      parameter->low = low;
      parameter->high = high;
    }
    H().EndCall(HostRoutine::SetParameterBounds);
  }

  static void VRM_STDCALL SetDisplayName(uint32_t context, const char* name) {
    CheckText(HostRoutine::SetDisplayName, name, "display name");
    NoteRaw(name);
    H().Record(HostRoutine::SetDisplayName, context, [&] { return std::string(Quote(name)); });
    // The latest call wins; a null name empties the text.
    H().displayName = name ? name : "";
    H().displayNamePointer = name;
    H().EndCall(HostRoutine::SetDisplayName);
  }

  // The value is only noted and logged; nothing in the chart or the parameter list changes.
  static void VRM_STDCALL SetupCall7(uint32_t context, int32_t value) {
    NoteRaw(nullptr, value);
    H().Record(HostRoutine::SetupCall7, context, [&] { return std::string(Int(value)); });
    H().EndCall(HostRoutine::SetupCall7);
  }

  // Like SetupCall7, this leaves no trace but the raw note, the count and the log.
  static void VRM_STDCALL SetupCall11(uint32_t context, int32_t value) {
    NoteRaw(nullptr, value);
    H().Record(HostRoutine::SetupCall11, context, [&] { return std::string(Int(value)); });
    H().EndCall(HostRoutine::SetupCall11);
  }

  // The bar routines run several times a bar: with nothing watching or logging the calls, a
  // valid call is counted and answered straight away, anything else goes the whole way.
  static double VRM_STDCALL BarTime(uint32_t context, int32_t index) {
    ChartHost& host = H();
    const auto count = static_cast<int64_t>(host.bars.size());
    // An index out of range fails this test too, so the watched version reports it. The count is
    // raised only after every condition holds, which keeps a call from being counted on both ways.
    if (host.ShortWay(HostRoutine::BarTime, context) && index >= 0 && index < count) {
      host.CountShort(HostRoutine::BarTime);
      // The plug-in counts back from the newest bar, the vector forward from the oldest. With
      // three bars, index 0 reads element 2 and index 2 reads element 0.
      const double time = host.bars[static_cast<size_t>(count - 1 - index)];
      host.raw.answer = time;
      return time;
    }
    return BarTimeWatched(context, index);
  }
  // Kept out of line so that the building of log and breach texts does not burden the short way.
  [[gnu::noinline]] static double BarTimeWatched(uint32_t context, int32_t index) {
    ChartHost& host = H();
    NoteRaw(nullptr, index);
    host.Record(HostRoutine::BarTime, context, [&] { return std::string(Int(index)); });
    // The answer to an index outside the chart is NaN, with a breach. With three bars, index 3 is
    // reported as outside 0..2; with no bars, index 0 as outside 0..-1.
    double time = std::nan("");
    const auto count = static_cast<int64_t>(host.bars.size());
    if (index >= 0 && index < count)
      time = host.bars[static_cast<size_t>(count - 1 - index)];
    else
      host.contractBreaches.push_back("BarTime(" + Int(index) + ") outside 0.." +
                                      Int(count - 1));
    // Set before EndCall, because onCall runs there and may read the answer.
    host.raw.answer = time;
    host.EndCall(HostRoutine::BarTime);
    return time;
  }

  static int32_t VRM_STDCALL BarCount(uint32_t context) {
    ChartHost& host = H();
    // There is no argument besides the context, so ShortWay alone decides.
    if (host.ShortWay(HostRoutine::BarCount, context)) {
      host.CountShort(HostRoutine::BarCount);
      const auto count = static_cast<int32_t>(host.bars.size());
      host.raw.answer = count;
      return count;
    }
    return BarCountWatched(context);
  }
  [[gnu::noinline]] static int32_t BarCountWatched(uint32_t context) {
    NoteRaw(nullptr);
    H().Record(HostRoutine::BarCount, context, [&] { return std::string(""); });
    const auto count = static_cast<int32_t>(H().bars.size());
    H().raw.answer = count;
    H().EndCall(HostRoutine::BarCount);
    return count;
  }

  static int32_t VRM_STDCALL TimeframeMinutes(uint32_t context) {
    ChartHost& host = H();
    if (host.ShortWay(HostRoutine::TimeframeMinutes, context)) {
      host.CountShort(HostRoutine::TimeframeMinutes);
      // The answer is written to raw on the short way as well, although no onCall will read it
      // during this call.
      host.raw.answer = host.period;
      return host.period;
    }
    return TimeframeMinutesWatched(context);
  }
  [[gnu::noinline]] static int32_t TimeframeMinutesWatched(uint32_t context) {
    NoteRaw(nullptr);
    H().Record(HostRoutine::TimeframeMinutes, context, [&] { return std::string(""); });
    H().raw.answer = H().period;
    H().EndCall(HostRoutine::TimeframeMinutes);
    return H().period;
  }

  static void VRM_STDCALL CreateObject(uint32_t context, const char* name, int32_t kind,
                                       int32_t window, double v1, double v2, double v3,
                                       double v4, double v5, double v6) {
    CheckText(HostRoutine::CreateObject, name, "name");
    ChartHost& host = H();
    NoteRaw(name, kind, {v1, v2, v3, v4, v5, v6});
    // The window has no place among NoteRaw's arguments and is added once raw has been reset.
    host.raw.window = window;
    host.Record(HostRoutine::CreateObject, context,
                [&] { return std::string(Quote(name) + ", " + Int(kind) + ", " + Int(window) + ", " + FormatDouble(v1) +
                    ", " + FormatDouble(v2) + ", " + FormatDouble(v3) + ", " + FormatDouble(v4) +
                    ", " + FormatDouble(v5) + ", " + FormatDouble(v6)); });
    // A wrong kind or window is only reported; the object is still created with the values passed.
    ExpectCode(HostRoutine::CreateObject, "object kind", kind, {HostCode::ObjectKindVerticalLine});
    ExpectCode(HostRoutine::CreateObject, "window", window, {0});
    // Like a real chart, an object name is unique: creating an existing name fails.
    if (name != nullptr && host.objects.IndexOf(name) < 0) {
      ChartObject object;
      object.name = name;
      object.kind = kind;
      object.window = window;
      object.values = {v1, v2, v3, v4, v5, v6};
      host.objects.push_back(std::move(object));
      ++host.linesCreated;
    } else if (name != nullptr) {
      // A refused create leaves the existing object untouched and does not raise linesCreated. A
      // null name creates nothing and is not listed here.
      host.refusedCreates.push_back(name);
    }
    host.EndCall(HostRoutine::CreateObject);
  }

  static void VRM_STDCALL DeleteObject(uint32_t context, const char* name) {
    CheckText(HostRoutine::DeleteObject, name, "name");
    ChartHost& host = H();
    NoteRaw(name);
    // The name may be the very text ObjectNameAt lent out, the object's own: it is read
    // before the object goes, and not after.
    const int index = name ? host.objects.IndexOf(name) : -1;
    // Quotes the name while the object still exists, since the erase below may end the text it
    // points to.
    host.Record(HostRoutine::DeleteObject, context, [&] { return std::string(Quote(name)); });
    if (index >= 0) {
      // Later objects move down by one: after deleting index 2, the former index 3 is index 2. A
      // plug-in that walks the list while deleting must allow for this.
      host.objects.erase(host.objects.begin() + index);
      ++host.objectsDeleted;
    } else {
      host.contractBreaches.push_back("DeleteObject of a missing object " + Quote(name));
    }
    // A name borrowed from the object itself no longer points to that text here, so an onCall can
    // rely on raw.nameText, the copy, but not on raw.name.
    host.EndCall(HostRoutine::DeleteObject);
  }

  static uint32_t VRM_STDCALL HasObject(uint32_t context, const char* name) {
    CheckText(HostRoutine::HasObject, name, "name");
    ChartHost& host = H();
    NoteRaw(name);
    host.Record(HostRoutine::HasObject, context, [&] { return std::string(Quote(name)); });
    const bool exists = name != nullptr && host.objects.IndexOf(name) >= 0;
    // The override is told the true state and may answer with any 32-bit value, so a scenario can
    // return a non-zero value other than 1.
    const uint32_t answer = host.hasObjectAnswer ? host.hasObjectAnswer(exists) : exists ? 1u : 0u;
    host.raw.answer = answer;
    host.EndCall(HostRoutine::HasObject);
    return answer;
  }

  static void VRM_STDCALL SetObjectProperty(uint32_t context, const char* name, int32_t property,
                                            double value) {
    CheckText(HostRoutine::SetObjectProperty, name, "name");
    ChartHost& host = H();
    NoteRaw(name, property, {value});
    host.Record(HostRoutine::SetObjectProperty, context,
                [&] { return std::string(Quote(name) + ", " + Int(property) + ", " + FormatDouble(value)); });
    // An unknown property is reported and still stored. The colour test that follows is written as
    // a negation so that NaN, which fails every comparison, is reported along with -1 and 1.5.
    ExpectCode(HostRoutine::SetObjectProperty, "property index", property,
               {HostCode::PropColor, HostCode::PropStyle, HostCode::PropWidth});
    // A colour travels as its unsigned 32-bit value: a whole number from 0 to 2^32 - 1.
    if (property == HostCode::PropColor && !(value >= 0 && value <= 4294967295.0 && value == std::floor(value)))
      host.contractBreaches.push_back("SetObjectProperty called with colour " + FormatDouble(value) +
                                      " for property 6, not a colour's unsigned 32-bit value (0 to 4294967295)");
    const int index = name ? host.objects.IndexOf(name) : -1;
    // Setting a property again overwrites its value. For a missing object or a null name nothing
    // is stored and no breach is noted.
    if (index >= 0) host.objects[static_cast<size_t>(index)].properties[property] = value;
    host.EndCall(HostRoutine::SetObjectProperty);
  }

  // The object-list routines run for every object of a walk: the short way as for the bars.
  static int32_t VRM_STDCALL ObjectCount(uint32_t context) {
    ChartHost& host = H();
    // A scripted count needs the watched way, since the short one answers with the list's real
    // size.
    if (host.ShortWay(HostRoutine::ObjectCount, context) && !host.objectCountAnswer) {
      host.CountShort(HostRoutine::ObjectCount);
      const auto count = static_cast<int32_t>(host.objects.size());
      host.raw.countAnswer = count;
      return count;
    }
    return ObjectCountWatched(context);
  }
  [[gnu::noinline]] static int32_t ObjectCountWatched(uint32_t context) {
    ChartHost& host = H();
    NoteRaw(nullptr);
    // A scripted answer replaces the size only in what the plug-in hears; the list itself stays as
    // it is.
    const int32_t count = host.objectCountAnswer ? *host.objectCountAnswer
                                                 : static_cast<int32_t>(host.objects.size());
    host.raw.countAnswer = count;
    host.Record(HostRoutine::ObjectCount, context, [&] { return std::string(""); });
    host.EndCall(HostRoutine::ObjectCount);
    return count;
  }

  // A fast host lends the object's own name (poisonLentNames off): no copy to make or release.
  static const char* VRM_STDCALL ObjectNameAt(uint32_t context, int32_t index) {
    ChartHost& host = H();
    // Poisoned names and scripted nulls both need the watched way, as does an index outside the
    // list, which must be reported.
    if (host.ShortWay(HostRoutine::ObjectNameAt, context) && !host.poisonLentNames && host.nullNameAt.empty() &&
        index >= 0 && index < static_cast<int32_t>(host.objects.size())) {
      host.CountShort(HostRoutine::ObjectNameAt);
      // This points into the object's own string, so it holds only until the object list changes.
      const char* name = host.objects[static_cast<size_t>(index)].name.c_str();
      host.raw.lent = name;
      return name;
    }
    return ObjectNameAtWatched(context, index);
  }
  [[gnu::noinline]] static const char* ObjectNameAtWatched(uint32_t context, int32_t index) {
    ChartHost& host = H();
    NoteRaw(nullptr, index);
    host.Record(HostRoutine::ObjectNameAt, context, [&] { return std::string(Int(index)); });
    // Stays null for an index outside the list, which is a breach, and for one listed in
    // nullNameAt, which is not.
    const char* result = nullptr;
    if (index < 0 || index >= static_cast<int32_t>(host.objects.size())) {
      host.contractBreaches.push_back("ObjectNameAt(" + Int(index) + ") outside the list");
    } else if (host.nullNameAt.empty() || host.nullNameAt.count(index) == 0) {
      // LendName first expires the name lent before; EndCall spares this routine, or the new name
      // would be poisoned before the plug-in could read it.
      result = host.LendName(host.objects[static_cast<size_t>(index)].name, index);
    }
    host.raw.lent = result;
    host.EndCall(HostRoutine::ObjectNameAt);
    return result;
  }

  // The address must fit the 32-bit half of a slot. A value without a case gives 0, the same as an
  // empty slot, so a new routine needs its line here as well as in AllRoutines.
  static uint32_t Address(HostRoutine routine) {
    void* address = nullptr;
    switch (routine) {
      case HostRoutine::DeclareParameter: address = reinterpret_cast<void*>(&DeclareParameter); break;
      case HostRoutine::AddParameterChoice: address = reinterpret_cast<void*>(&AddParameterChoice); break;
      case HostRoutine::SetParameterBounds: address = reinterpret_cast<void*>(&SetParameterBounds); break;
      case HostRoutine::SetDisplayName: address = reinterpret_cast<void*>(&SetDisplayName); break;
      case HostRoutine::SetupCall7: address = reinterpret_cast<void*>(&SetupCall7); break;
      case HostRoutine::SetupCall11: address = reinterpret_cast<void*>(&SetupCall11); break;
      case HostRoutine::BarTime: address = reinterpret_cast<void*>(&BarTime); break;
      case HostRoutine::BarCount: address = reinterpret_cast<void*>(&BarCount); break;
      case HostRoutine::TimeframeMinutes: address = reinterpret_cast<void*>(&TimeframeMinutes); break;
      case HostRoutine::CreateObject: address = reinterpret_cast<void*>(&CreateObject); break;
      case HostRoutine::DeleteObject: address = reinterpret_cast<void*>(&DeleteObject); break;
      case HostRoutine::HasObject: address = reinterpret_cast<void*>(&HasObject); break;
      case HostRoutine::SetObjectProperty: address = reinterpret_cast<void*>(&SetObjectProperty); break;
      case HostRoutine::ObjectCount: address = reinterpret_cast<void*>(&ObjectCount); break;
      case HostRoutine::ObjectNameAt: address = reinterpret_cast<void*>(&ObjectNameAt); break;
    }
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
  }
};

// The host constructed last receives the calls of every slot filled with these routines, whichever
// host filled it.
ChartHost::ChartHost() { activeHost = this; }

// The first release poisons and retires the lent name, the second frees it. Both also call Retire
// on a lender that is set, so the lender must outlive the host. activeHost is cleared last, and
// only if no newer host has taken it over.
ChartHost::~ChartHost() {
  Unload();
  ReleaseLentName();
  ReleaseLentName();  // the poisoned one too
  if (activeHost == this) activeHost = nullptr;
}

bool ChartHost::Load(const std::string& path, std::string& error) {
  // The former module goes first, before module_ is filled anew. Chart, parameters and log are
  // left as they were.
  Unload();
  return LoadPluginModule(path, module_, error);
}

void ChartHost::Unload(UnloadReport* report) { UnloadPluginModule(module_, report); }

// Slot n takes words 1 + 2n and 2 + 2n of Record. For BarCount, slot 36, these are words 73 and
// 74, and the context is 0xC0DE0024. The words belong to the module, so it must be in place first.
void ChartHost::Fill(HostRoutine routine) {
  const int slot = static_cast<int>(routine);
  RoutineHalf(slot) = HostRoutines::Address(routine);
  ContextHalf(slot) = ContextFor(slot);
}

// Slots that AllRoutines does not list keep whatever they hold.
void ChartHost::FillAll() {
  for (HostRoutine routine : AllRoutines) Fill(routine);
}

// A call that passes this slot's 0 as its context is no breach, since Count compares with the
// slot's present word and not with ContextFor.
void ChartHost::FillRoutineOnly(HostRoutine routine) {
  const int slot = static_cast<int>(routine);
  RoutineHalf(slot) = HostRoutines::Address(routine);
  ContextHalf(slot) = 0;
}

// The context is valid but there is no address to call.
void ChartHost::FillContextOnly(HostRoutine routine) {
  const int slot = static_cast<int>(routine);
  RoutineHalf(slot) = 0;
  ContextHalf(slot) = ContextFor(slot);
}

void ChartHost::Empty(HostRoutine routine) {
  const int slot = static_cast<int>(routine);
  RoutineHalf(slot) = 0;
  ContextHalf(slot) = 0;
}

// The pointer leads into the object list and holds only until that list changes.
const ChartObject* ChartHost::Find(std::string_view name) const {
  const int index = IndexOf(name);
  return index < 0 ? nullptr : &objects[static_cast<size_t>(index)];
}

// Puts the object straight into the list: no call is logged, linesCreated stays, and the name is
// not checked for being unique. The time goes where CreateObject stores its first double.
void ChartHost::AddObject(const std::string& name, double time) {
  ChartObject object;
  object.name = name;
  object.kind = 1;
  object.values[0] = time;
  objects.push_back(std::move(object));
}

std::vector<std::string> ChartHost::ObjectNames() const {
  std::vector<std::string> names;
  for (const auto& object : objects) names.push_back(object.name);
  return names;
}

// The first match wins when a name was declared twice, as in Named, but a missing name is no
// breach here.
const Parameter* ChartHost::FindParameter(const std::string& name) const {
  for (const auto& parameter : parameters)
    if (parameter.name == name) return &parameter;
  return nullptr;
}

// Keeps the low 32 bits of the value: both -1 and 4294967295 are written as 0xFFFFFFFF. The write
// goes straight into the plug-in's variable, so its module must still be loaded; kind and bounds
// are not checked.
void ChartHost::SetValue(const std::string& name, int64_t value) {
  const Parameter* parameter = FindParameter(name);
  if (parameter == nullptr || parameter->variable == nullptr) {
    contractBreaches.push_back("no variable declared for " + name);
    return;
  }
  // Every kind's variable is a 32-bit integer; colours are unsigned, the rest signed.
  const auto bits = static_cast<uint32_t>(value);
  std::memcpy(parameter->variable, &bits, sizeof bits);
}

// Reads the variable itself, so changes made by the plug-in show. The bits 0xFFFFFFFF give
// 4294967295 for a colour and -1 for any other kind. An undeclared name gives 0, just like a
// stored 0.
int64_t ChartHost::Value(const std::string& name) const {
  const Parameter* parameter = FindParameter(name);
  if (parameter == nullptr || parameter->variable == nullptr) return 0;
  uint32_t bits;
  std::memcpy(&bits, parameter->variable, sizeof bits);
  if (parameter->kind == HostCode::ParamKindColor) return bits;
  return static_cast<int32_t>(bits);
}

void ChartHost::CalculateAll() {
  // Three bars give Calculate(2), Calculate(1) and Calculate(0). The index is signed so that an
  // empty chart starts at -1 and makes no call.
  for (int32_t index = static_cast<int32_t>(bars.size()) - 1; index >= 0; --index)
    Calculate(index);
}

void ChartHost::AppendBar(double time) {
  // The bar must be in place before the call, so that index 0 already means the new one; the
  // former newest bar is now index 1.
  bars.push_back(time);
  Calculate(0);
}

std::vector<std::string> ChartHost::CallTexts() const {
  std::vector<std::string> texts;
  for (const auto& call : calls) texts.push_back(std::string(RoutineName(call.routine)) + "(" +
                                                 call.text + ")");
  return texts;
}

// texts[i] is made from calls[i], so one index serves both. With logging off there are no entries,
// and callCounts is the place to look.
std::vector<std::string> ChartHost::CallTexts(HostRoutine only) const {
  std::vector<std::string> texts = CallTexts(), chosen;
  for (size_t i = 0; i < calls.size(); ++i)
    if (calls[i].routine == only) chosen.push_back(texts[i]);
  return chosen;
}

// Clears calls, counts and refused creates only; the breach lists, the parameters and the chart
// remain.
void ChartHost::ClearLog() {
  calls.clear();
  callCounts.fill(0);
  linesCreated = objectsDeleted = 0;
  refusedCreates.clear();
}

// Only reports: the call is carried out afterwards as if the context had been right. The text
// names both the context received and the one the slot holds now.
void ChartHost::WrongContext(HostRoutine routine, uint32_t context) {
  std::string text = std::string(RoutineName(routine)) + " received context " + Hex(context) +
                     ", the slot holds " + Hex(ContextHalf(static_cast<int>(routine)));
  if (contextsApart)
    contextBreaches.push_back({routine, std::move(text)});
  else
    contractBreaches.push_back(std::move(text));
}

// Releases the former name first, or its block would be lost when lentName_ is overwritten. A
// lender takes precedence over poisonLentNames; with neither, the caller gets a pointer into the
// name it passed, which must therefore live in the object list and not be a temporary.
const char* ChartHost::LendName(const std::string& name, int32_t index) {
  ReleaseLentName();
  if (lender != nullptr) return lender->Lend(name, index);
  if (!poisonLentNames) return name.c_str();
  // One byte more than the length, for the terminating zero that the copy takes along.
  lentName_ = static_cast<char*>(std::malloc(name.size() + 1));
  std::memcpy(lentName_, name.c_str(), name.size() + 1);
  return lentName_;
}

// Moves each name one step towards its end. A name lent in one call is poisoned and retired by the
// next, and freed by the one after; at most one lent and one retired block exist at a time.
void ChartHost::ReleaseLentName() {
  // Every host call passes here, the bar routines of a long replay too: nothing to release is
  // the common case, and costs no call into the runtime's free.
  if (lender == nullptr && retiredName_ == nullptr && lentName_ == nullptr) return;
  // A lender is told at every release, even when it has lent nothing since the last, so Retire
  // must bear repeated calls.
  if (lender != nullptr) lender->Retire();
  std::free(retiredName_);
  retiredName_ = nullptr;
  if (lentName_ == nullptr) return;
  // Poisoned and kept for one more call, so a stale read sees garbage, not a freed block that
  // the next name may have been copied into.
  std::memset(lentName_, '#', std::strlen(lentName_));
  // The fill stops short of the terminating zero, so a stale read finds a row of # of the same
  // length and still ends inside the block.
  retiredName_ = lentName_;
  lentName_ = nullptr;
}
