// The stack as the machine sees it: each entry point removes exactly its argument bytes, and
// each routine of this host removes exactly the bytes of its slot's argument list, so the
// argument lists the plug-in pushes are checked against routines that are right themselves.
#include <cstdlib>

#include "tests/plugin_fixture.h"
#include "host/stack_probe.h"

namespace {

const void* Address(uint32_t routine) {
  return reinterpret_cast<const void*>(static_cast<uintptr_t>(routine));
}

uint32_t Item(const void* pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

class CallingConvention : public PluginTest {};

TEST_F(CallingConvention, EntryPointsRemoveExactlyTheirArguments) {
  const PluginModule& module = host.Module();
  EXPECT_EQ(BytesRemoved(reinterpret_cast<const void*>(module.Init)), 0u);
  // A bar that draws a line, so that Calculate makes every kind of host call.
  host.AddObject("VRM_09_00_1");
  host.bars = {46377.375};
  EXPECT_EQ(BytesRemoved(reinterpret_cast<const void*>(module.Calculate), {0}), 4u);
  EXPECT_EQ(host.linesCreated, 1u);
  EXPECT_EQ(BytesRemoved(reinterpret_cast<const void*>(module.OnParamsChange)), 0u);
  char* text = nullptr;
  const char source[] = "text";
  EXPECT_EQ(BytesRemoved(reinterpret_cast<const void*>(module.ReplaceStr),
                         {Item(&text), Item(source)}),
            8u);
  EXPECT_STREQ(text, "text");
  std::free(text);
  // Every routine the plug-in called got its slot's own context; the argument values
  // themselves are checked call by call in the behaviour tests.
  std::set<HostRoutine> called;
  for (const auto& call : host.calls) {
    called.insert(call.routine);
    EXPECT_EQ(call.context, ChartHost::ContextFor(static_cast<int>(call.routine)));
  }
  EXPECT_EQ(called.size(), AllRoutines.size());
}

struct SlotCase {
  HostRoutine routine;
  uint32_t bytes;  // context included
};

// The argument lists of the slot table, as stack items after the context.
std::vector<uint32_t> ArgumentsFor(HostRoutine routine, ChartHost& host) {
  static const char name[] = "Hour";
  static int32_t variable = 0;
  auto with = [](std::vector<uint32_t> items, const std::vector<uint32_t>& more) {
    items.insert(items.end(), more.begin(), more.end());
    return items;
  };
  const uint32_t text = Item(name);
  switch (routine) {
    case HostRoutine::DeclareParameter: return {text, 1, Item(&variable)};
    case HostRoutine::AddParameterChoice: return {text, text};
    case HostRoutine::SetParameterBounds:
      return with(with({text}, DoubleItems(0.0)), DoubleItems(23.0));
    case HostRoutine::SetDisplayName: return {text};
    case HostRoutine::SetupCall7: return {0};
    case HostRoutine::SetupCall11: return {0};
    case HostRoutine::BarTime: host.bars = {1.0}; return {0};
    case HostRoutine::BarCount: return {};
    case HostRoutine::TimeframeMinutes: return {};
    case HostRoutine::CreateObject: {
      std::vector<uint32_t> items = {text, 1, 0};
      for (int i = 0; i < 6; ++i) items = with(items, DoubleItems(0.0));
      return items;
    }
    case HostRoutine::DeleteObject: return {text};
    case HostRoutine::HasObject: return {text};
    case HostRoutine::SetObjectProperty: return with({text, 6}, DoubleItems(1.0));
    case HostRoutine::ObjectCount: return {};
    case HostRoutine::ObjectNameAt: return {0};
  }
  return {};
}

TEST_F(CallingConvention, HostRoutinesRemoveTheirSlotsArgumentBytes) {
  const SlotCase cases[] = {
      {HostRoutine::DeclareParameter, 16}, {HostRoutine::AddParameterChoice, 12},
      {HostRoutine::SetParameterBounds, 24}, {HostRoutine::SetDisplayName, 8},
      {HostRoutine::SetupCall7, 8},          {HostRoutine::SetupCall11, 8},
      {HostRoutine::BarTime, 8},             {HostRoutine::BarCount, 4},
      {HostRoutine::TimeframeMinutes, 4},    {HostRoutine::CreateObject, 64},
      {HostRoutine::DeleteObject, 8},        {HostRoutine::HasObject, 8},
      {HostRoutine::SetObjectProperty, 20},  {HostRoutine::ObjectCount, 4},
      {HostRoutine::ObjectNameAt, 8},
  };
  host.Init();  // declares "Hour", which the parameter routines name
  host.AddObject("Hour");
  for (const auto& c : cases) {
    const int slot = static_cast<int>(c.routine);
    std::vector<uint32_t> items = {host.ContextHalf(slot)};
    const std::vector<uint32_t> rest = ArgumentsFor(c.routine, host);
    items.insert(items.end(), rest.begin(), rest.end());
    ASSERT_EQ(items.size() * 4, c.bytes) << RoutineName(c.routine);
    EXPECT_EQ(BytesRemoved(Address(host.RoutineHalf(slot)), items), c.bytes)
        << RoutineName(c.routine);
  }
  host.contractBreaches.clear();  // the probe's calls above are not the plug-in's
}

}  // namespace
