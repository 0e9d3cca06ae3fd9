// Init as a host's parameter dialog meets it: the calls, their order, and the variables.
#include <gmock/gmock.h>

#include "tests/plugin_fixture.h"

namespace {

using ::testing::ElementsAreArray;

// Runs the plug-in's Init against a recording host and compares the calls it makes, in order, with
// the list below. The same list and the table of defaults serve several tests: one Init must
// produce both, and a second Init must produce them again over changed values. The host keeps each
// declared parameter with the address of its variable, so values are read back by parameter name
// once Init has stored them. One test also hooks every host call, to see when each default
// arrives.
const std::vector<std::string> InitCalls = {
    R"x(SetDisplayName("Varnostrelium"))x",
    R"x(SetupCall11(0))x",
    R"x(DeclareParameter("Time (chart time)", 9, null))x",
    R"x(DeclareParameter("Hour", 1, &variable))x",
    R"x(SetParameterBounds("Hour", 0, 23))x",
    R"x(DeclareParameter("Minute", 1, &variable))x",
    R"x(SetParameterBounds("Minute", 0, 59))x",
    R"x(DeclareParameter("Line", 9, null))x",
    R"x(DeclareParameter("Line color", 11, &variable))x",
    R"x(DeclareParameter("Line width", 1, &variable))x",
    R"x(SetParameterBounds("Line width", 1, 10))x",
    R"x(DeclareParameter("Line style", 5, &variable))x",
    R"x(AddParameterChoice("Line style", "Solid"))x",
    R"x(AddParameterChoice("Line style", "Dash"))x",
    R"x(AddParameterChoice("Line style", "Dot"))x",
    R"x(AddParameterChoice("Line style", "Dash dot"))x",
    R"x(AddParameterChoice("Line style", "Dash dot dot"))x",
    R"x(DeclareParameter("Display", 9, null))x",
    R"x(DeclareParameter("Days to show", 1, &variable))x",
    R"x(SetParameterBounds("Days to show", 1, 3650))x",
    R"x(SetupCall7(0))x",
};

struct Default {
  const char* name;
  int64_t value;
};
// Line style holds a position in the choice list, counted from 0, so 1 means "Dash". A parameter
// given a new default needs its row changed here.
const Default Defaults[] = {{"Hour", 9},           {"Minute", 0},   {"Line color", 0x00FF901E},
                            {"Line width", 1},     {"Line style", 1}, {"Days to show", 60}};

class Init : public PluginTest {};

TEST_F(Init, MakesTheTwentyOneCallsInOrder) {
  host.Init();
  EXPECT_THAT(host.CallTexts(), ElementsAreArray(InitCalls));
}

TEST_F(Init, PassesEachSlotsOwnContext) {
  host.Init();
  // With an empty log the loop below would pass without checking anything.
  ASSERT_FALSE(host.calls.empty());
  for (const auto& call : host.calls)
    EXPECT_EQ(call.context, ChartHost::ContextFor(static_cast<int>(call.routine)))
        << RoutineName(call.routine);
}

TEST_F(Init, DeclaresSixDistinctVariablesAndThreeHeadings) {
  host.Init();
  // A set keeps one copy of each address, so a variable shared by two parameters would bring the
  // size below six.
  std::set<void*> variables;
  int headings = 0;
  for (const auto& parameter : host.parameters) {
    if (parameter.kind == 9) {
      ++headings;
      EXPECT_EQ(parameter.variable, nullptr);
      EXPECT_FALSE(parameter.bounded) << parameter.name;
      EXPECT_TRUE(parameter.choices.empty()) << parameter.name;
    } else {
      ASSERT_NE(parameter.variable, nullptr) << parameter.name;
      variables.insert(parameter.variable);
    }
  }
  EXPECT_EQ(headings, 3);
  EXPECT_EQ(variables.size(), 6u);
  EXPECT_FALSE(host.FindParameter("Line color")->bounded);
  EXPECT_FALSE(host.FindParameter("Line style")->bounded);
}

TEST_F(Init, LeavesEveryDefaultInItsVariable) {
  host.Init();
  for (const auto& wanted : Defaults) EXPECT_EQ(host.Value(wanted.name), wanted.value) << wanted.name;
  EXPECT_EQ(host.FindParameter("Line style")->choices[1], "Dash");
}

// What a host reading a variable in the middle of Init sees: during the calls that declare a
// parameter, its old value; from the next host call on, its default.
TEST_F(Init, DefaultsAppearOnlyAfterTheirDeclaringCalls) {
  struct Seen {
    std::string call;
    std::map<std::string, int64_t> values;
  };
  std::vector<Seen> seen;
  // Runs inside each host call and copies the values at that moment; only parameters already in
  // the host's list appear in the copy.
  host.onCall = [&](ChartHost& h, const HostCall& call) {
    Seen now{std::string(RoutineName(call.routine)) + "(" + call.text + ")", {}};
    for (const auto& parameter : h.parameters)
      if (parameter.variable != nullptr) now.values[parameter.name] = h.Value(parameter.name);
    seen.push_back(now);
  };
  host.Init();
  ASSERT_EQ(seen.size(), InitCalls.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    const std::string& call = seen[i].call;
    for (const auto& [name, value] : seen[i].values) {
      // A parameter's own declaring calls name it in quotes; until its last one, the value is
      // the old one (zero after load).
      bool stillDeclaring = false;
      // Looks from this call to the end for one that still names the parameter. "Hour" is named by
      // calls 3 and 4, counted from 0, so 0 is expected through call 4 and 9 from call 5. "Line
      // style" is named by calls 11 to 16, its choices included, so its 1 is due at call 17.
      for (size_t j = i; j < seen.size(); ++j)
        if (seen[j].call.find("\"" + name + "\"") != std::string::npos) stillDeclaring = true;
      int64_t wanted = 0;
      if (!stillDeclaring)
        for (const auto& d : Defaults)
          if (name == d.name) wanted = d.value;
      EXPECT_EQ(value, wanted) << name << " seen during " << call;
    }
  }
  // Every default is in place before the last call.
  EXPECT_EQ(seen.back().call, "SetupCall7(0)");
  EXPECT_EQ(seen.back().values.size(), 6u);
}

TEST_F(Init, SecondInitPutsEveryDefaultBack) {
  host.Init();
  // Each value differs from its default, so one that Init failed to reset would show.
  host.SetValue("Hour", 14);
  host.SetValue("Minute", 30);
  host.SetValue("Line color", 0xFF000000u);
  host.SetValue("Line width", 7);
  host.SetValue("Line style", 4);
  host.SetValue("Days to show", 3650);
  // Empties the list and the log so that the checks below see the second Init alone.
  host.parameters.clear();
  host.ClearLog();
  host.Init();
  EXPECT_THAT(host.CallTexts(), ElementsAreArray(InitCalls));
  for (const auto& wanted : Defaults) EXPECT_EQ(host.Value(wanted.name), wanted.value) << wanted.name;
}

TEST_F(Init, LeavesTheRecordAsTheHostFilledIt) {
  // Copies all 145 words, a leading one and two for each of 72 slots, so that a write by Init to
  // any of them shows.
  std::vector<uint32_t> before(host.Module().Record, host.Module().Record + 145);
  host.Init();
  EXPECT_EQ(std::vector<uint32_t>(host.Module().Record, host.Module().Record + 145), before);
}

}  // namespace
