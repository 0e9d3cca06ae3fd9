// replay.*: whole charts played through the plug-in as a host plays them, on generated charts
// and on charts no sane host would show.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <set>

#include "tools/validate/chart_play.h"
#include "tools/validate/checks.h"

namespace {

// Bars per chart: enough days for a plug-in's look-back on every period, few enough to stay quick.
size_t BarsFor(int32_t minutes) {
  switch (minutes) {
    case 1: return 3000;
    case 5: return 2000;
    case 15: return 1500;
    case 60: return 800;
    case 240: return 400;
    case MinutesPerDay: return 300;
    default: return 150;
  }
}

CheckResult replay_periods(const CheckContext& context) {
  return RunGuarded([&] {
    Findings findings;
    size_t bars = 0;
    for (const ChartPeriod& period : ChartPeriods()) {
      NoteStage(std::string(period.name) + " chart");
      ValidationHost host(context);
      LoadAndInit(host);
      host.AddObject("My trend line", 46300.5);
      const std::vector<double> chart = ChartBars(period.minutes, BarsFor(period.minutes));
      PlayChart(host, chart, period.minutes, 20, 3);
      // And the user's changes of values, as a host then calls: OnParamsChange and a bar.
      host.OnParamsChange();
      host.Calculate(0);
      bars += chart.size();
      ReportContractBreaches(host, findings, std::string("on the ") + period.name + " chart");
    }
    // And the user switching the period of one chart, each time to a shorter one, without a
    // new Init, as a host does: what the plug-in learnt of the last chart is no longer true.
    {
      ValidationHost host(context);
      LoadAndInit(host);
      size_t length = 2400;
      for (const ChartPeriod& period : ChartPeriods()) {
        NoteStage("period switched to " + std::string(period.name) + ", " + std::to_string(length) + " bars");
        host.objects.clear();
        PlayChart(host, ChartBars(period.minutes, length), period.minutes, 2, 1);
        ReportContractBreaches(host, findings, "after the period was switched to " + std::string(period.name) + " (" +
                                                   std::to_string(length) + " bars, no new Init)");
        length /= 2;
      }
    }
    NoteStage("");
    findings.Note(std::to_string(ChartPeriods().size()) + " charts, " + std::to_string(bars) + " bars");
    return findings.Result();
  });
}

// The beginning common to the names a plug-in creates, without the digits it ends in: those
// count days or bars, and other charts give other ones.
std::string CommonBeginning(const std::vector<std::string>& names) {
  if (names.empty()) return "";
  std::string common = names.front();
  for (const std::string& name : names) {
    size_t same = 0;
    while (same < common.size() && same < name.size() && common[same] == name[same]) ++same;
    common.resize(same);
  }
  while (!common.empty() && common.back() >= '0' && common.back() <= '9') common.pop_back();
  return common;
}

// Names a user gives, and names that come as close to the plug-in's as a user's may: every
// beginning of its common beginning followed by another character (the other letter case
// too), and the shorter beginnings themselves. None begins with the common beginning, so each
// is the user's. A plug-in that creates nothing owns no name at all.
std::vector<std::string> UserNames(const std::vector<std::string>& pluginNames) {
  std::vector<std::string> names = {"Trend line 1", "Fibonacci 2", "Horizontal Line 1.2345", "My notes",
                                    "1", "_", "Vertical line 46377", "Text 12:00"};
  const std::string own = CommonBeginning(pluginNames);
  for (size_t k = 0; k < own.size(); ++k) {
    const std::string before = own.substr(0, k);
    const char c = own[k];
    const char other = c == 'x' ? 'y' : 'x';
    names.push_back(before + other);
    names.push_back(before + other + " user line 46377");
    if (std::isalpha(static_cast<unsigned char>(c)))
      names.push_back(before + static_cast<char>(std::islower(static_cast<unsigned char>(c)) ? std::toupper(c) : std::tolower(c)) +
                      own.substr(k + 1) + "46377");
    if (k > 0) names.push_back(before);
  }
  std::set<std::string> unique;
  std::vector<std::string> result;
  for (const std::string& name : names) {
    const bool plugins = !pluginNames.empty() && name.compare(0, own.size(), own) == 0;
    if (!plugins && unique.insert(name).second) result.push_back(name);
  }
  return result;
}

// The names a plug-in creates on two short charts decades apart, learnt rather than assumed.
std::vector<std::string> LearnPluginNames(const CheckContext& context) {
  std::vector<std::string> names;
  for (int64_t lastDay : {46377, 36377}) {
    ValidationHost host(context);
    LoadAndInit(host);
    PlayChart(host, ChartBars(15, 56 * 10, lastDay), 15);
    for (const std::string& name : host.ObjectNames()) names.push_back(name);
  }
  return names;
}

// The user's objects as a user leaves them: styled, each its own way, so that a change shows.
void AddUserObjects(ValidationHost& host, const std::vector<std::string>& names) {
  int i = 0;
  for (const std::string& name : names) {
    host.AddObject(name, 46377.5 - i);
    ChartObject& object = host.objects.back();
    object.window = i % 2;
    object.values[1] = 1.25 + i;
    object.properties = {{HostCode::PropColor, 0x00112233 + i}, {HostCode::PropStyle, i % 5},
                         {HostCode::PropWidth, 1 + i % 3}};
    ++i;
  }
}

std::string WhereNow() {
  const ProgressRecord& progress = Progress();
  return std::string(" in ") + progress.entry + (progress.stage[0] ? std::string(" (") + progress.stage + ")" : "");
}

// Watches DeleteObject and SetObjectProperty for the user's names: the first such call names
// the object and the call.
void WatchUserObjects(ValidationHost& host, const std::vector<std::string>& names, Findings& findings) {
  const std::set<std::string> users(names.begin(), names.end());
  host.onCall = [users, &findings](ChartHost& h, const HostCall& call) {
    const bool deletes = call.routine == HostRoutine::DeleteObject;
    if ((!deletes && call.routine != HostRoutine::SetObjectProperty) || users.count(h.raw.nameText) == 0) return;
    const ProgressRecord& progress = Progress();
    findings.Fail((deletes ? "deleted the user's object \"" + h.raw.nameText + "\""
                           : "changed property " + std::to_string(h.raw.integer) + " of the user's object \"" +
                                 h.raw.nameText + "\" (SetObjectProperty)") +
                      WhereNow(),
                  progress.entryName, progress.entryHasBar ? std::optional<int32_t>(progress.entryBar) : std::nullopt);
  };
}

// Every user object still there, and as it was.
void ExpectUserObjects(ValidationHost& host, const std::vector<ChartObject>& before, Findings& findings,
                       const std::string& after) {
  for (const ChartObject& was : before) {
    const ChartObject* now = host.Find(was.name);
    if (now == nullptr) {
      findings.Fail("the user's object \"" + was.name + "\" is gone after " + after);
      continue;
    }
    if (now->kind != was.kind || now->window != was.window || now->values != was.values ||
        now->properties != was.properties)
      findings.Fail("the user's object \"" + was.name + "\" was changed by " + after);
  }
}

CheckResult replay_user_objects(const CheckContext& context) {
  return RunGuarded([&] {
    Findings findings;
    const std::vector<std::string> names = UserNames(LearnPluginNames(context));
    ValidationHost host(context);
    host.Load();
    AddUserObjects(host, names);
    const std::vector<ChartObject> users = host.objects;
    WatchUserObjects(host, names, findings);
    NoteStage("Init");
    host.Init();
    ExpectUserObjects(host, users, findings, "Init");
    NoteStage("replay");
    PlayChart(host, ChartBars(15, 56 * 20), 15, 30, 2);
    ExpectUserObjects(host, users, findings, "the replay");
    NoteStage("parameters changed");
    host.OnParamsChange();
    host.CalculateAll();
    ExpectUserObjects(host, users, findings, "OnParamsChange");
    NoteStage("period switched to 60 minutes");
    PlayChart(host, ChartBars(60, 24 * 20), 60, 5, 1);
    ExpectUserObjects(host, users, findings, "the period switch");
    NoteStage("");
    host.onCall = nullptr;
    findings.Note(std::to_string(names.size()) + " user objects");
    return findings.Result();
  });
}

// The newest bar recalculated tick after tick, as a host does while its price moves: what a
// plug-in draws for it may change, but one object more on every tick piles up without end.
CheckResult replay_ticks(const CheckContext& context) {
  return RunGuarded([&] {
    constexpr int Ticks = 40;
    Findings findings;
    for (const ChartPeriod& period : {ChartPeriod{"15 min", 15}, ChartPeriod{"daily", MinutesPerDay}}) {
      NoteStage(std::string(period.name) + " chart, ticks of the newest bar");
      ValidationHost host(context);
      LoadAndInit(host);
      host.logging = false;
      PlayChart(host, ChartBars(period.minutes, 56 * 5), period.minutes, 1);
      const size_t before = host.objects.size();
      int grew = 0;
      for (int tick = 0; tick < Ticks; ++tick) {
        const size_t count = host.objects.size();
        host.Calculate(0);
        grew += host.objects.size() > count;
      }
      if (grew == Ticks)
        findings.Warn("one object more on every tick of the newest bar on the " + std::string(period.name) +
                          " chart: " + std::to_string(before) + " objects before " + std::to_string(Ticks) +
                          " ticks, " + std::to_string(host.objects.size()) + " after",
                      "Calculate", 0);
    }
    NoteStage("");
    return findings.Result();
  });
}

// HasObject's truth is in the low 8 bits of its answer alone: answers with other bits set
// besides must bring the very calls that 1 and 0 bring.
CheckResult replay_has_object_truth(const CheckContext& context) {
  return RunGuarded([&] {
    struct Answers {
      const char* name;
      uint32_t yes, no;
    };
    const Answers plain{"1 and 0", 1, 0};
    const Answers odd[] = {{"0xFFFFFF01 and 0xFFFFFF00", 0xFFFFFF01u, 0xFFFFFF00u},
                           {"0x80 and 0x100", 0x80u, 0x100u},
                           {"0x7F0000FF and 0x7F000000", 0x7F0000FFu, 0x7F000000u}};
    auto session = [&](const Answers& answers) {
      NoteStage(std::string("HasObject answering ") + answers.name);
      ValidationHost host(context);
      host.hasObjectAnswer = [answers](bool exists) { return exists ? answers.yes : answers.no; };
      LoadAndInit(host);
      host.AddObject("My trend line", 46370.5);
      PlayChart(host, ChartBars(15, 56 * 6), 15, 6, 2);
      host.OnParamsChange();
      host.CalculateAll();
      return host.Log();
    };
    Findings findings;
    const std::vector<std::string> expected = session(plain);
    for (const Answers& answers : odd) {
      const std::string difference = FirstDifference(expected, session(answers), std::string("after HasObject answers ") + plain.name,
                                                     std::string("after ") + answers.name);
      if (!difference.empty())
        findings.Fail("the plug-in reads more of HasObject's answer than its low 8 bits: " + difference);
    }
    NoteStage("");
    return findings.Result();
  });
}

CheckResult replay_lent_names(const CheckContext& context) {
  return RunGuarded([&] {
    // A name written into faults on its read-only page, one read or passed after it expired
    // on its inaccessible page; the fault handler names the name and the call that lent it.
    ValidationHost host(context);
    host.GuardLentNames();
    host.Load();
    for (const std::string& name : UserNames({})) host.AddObject(name, 46377.5);
    host.Init();
    PlayChart(host, ChartBars(15, 56 * 20), 15, 30, 2);
    host.OnParamsChange();
    host.CalculateAll();
    PlayChart(host, ChartBars(60, 24 * 20), 60, 5, 1);
    Findings findings;
    findings.Note(std::to_string(host.callCounts[static_cast<size_t>(HostRoutine::ObjectNameAt)]) +
                  " names lent on read-only pages");
    return findings.Result();
  });
}

struct BadValues {
  const char* name;
  bool indicesCount;  // whether a BarTime index beyond the chart is the plug-in's fault here
  void (*play)(ValidationHost& host);
  const char* rule = "robust.host_answers";  // the rule a crash or a hang here breaks
};

const std::vector<double>& NormalChart() {
  static const std::vector<double> bars = ChartBars(15, 56 * 5);
  return bars;
}

void Objects(ValidationHost& host) {
  for (int i = 0; i < 6; ++i) host.AddObject("Object " + std::to_string(i), 46377.5);
}

// Answers the contract allows a host, odd as they look: a plug-in must cope with them.
const std::vector<BadValues>& OddButAllowedScenarios() {
  static const std::vector<BadValues> scenarios = {
      {"ObjectNameAt giving null", false, [](ValidationHost& h) {
         Objects(h);
         h.nullNameAt = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20, 30, 40, 50, 60};
         PlayChart(h, NormalChart(), 15, 3, 1);
         h.OnParamsChange();
       }, "object.null_name"},
      {"HasObject answering with only high bits set", false, [](ValidationHost& h) {
         Objects(h);
         h.hasObjectAnswer = [](bool exists) { return exists ? 0x100u : 0xFFFFFF00u; };
         PlayChart(h, NormalChart(), 15, 3, 1);
         h.OnParamsChange();
       }, "object.truth"},
  };
  return scenarios;
}

// Answers and calls the contract does not allow a host: what they bring out is a warning.
const std::vector<BadValues>& BadValueScenarios() {
  static const std::vector<BadValues> scenarios = {
      {"bar indices -1, BarCount(), INT32_MIN, INT32_MAX", true, [](ValidationHost& h) {
         PlayChart(h, NormalChart(), 15);
         for (int32_t index : {-1, static_cast<int32_t>(h.bars.size()), std::numeric_limits<int32_t>::min(),
                               std::numeric_limits<int32_t>::max(), -2, static_cast<int32_t>(h.bars.size()) + 1})
           h.Calculate(index);
       }},
      {"an empty chart", true, [](ValidationHost& h) {
         h.bars.clear();
         for (int32_t index : {0, -1, 1}) h.Calculate(index);
         h.OnParamsChange();
         h.Calculate(0);
       }},
      {"NaN, infinite, huge and negative bar times", true, [](ValidationHost& h) {
         const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
         std::vector<double> bars = NormalChart();
         const double odd[] = {nan, inf, -inf, 1e300, -1e300, -46377.375, -0.5, 0.0, 4.9e-324, 2147483648.5,
                               -2147483649.25, 1e15};
         for (size_t i = 0; i < sizeof odd / sizeof odd[0]; ++i) bars[bars.size() - 1 - 3 * i] = odd[i];
         PlayChart(h, bars, 15, 12, 1);
         std::vector<double> all(odd, odd + sizeof odd / sizeof odd[0]);
         PlayChart(h, all, 15);
       }},
      {"bar periods 0, negative and huge", true, [](ValidationHost& h) {
         for (int32_t period : {0, -1, -15, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                                1000000, 1441}) {
           NoteStage("bar period " + std::to_string(period));
           PlayChart(h, NormalChart(), period, 3, 1);
         }
       }},
      {"ObjectCount larger than the list", false, [](ValidationHost& h) {
         Objects(h);
         h.objectCountAnswer = 9;
         PlayChart(h, NormalChart(), 15, 3, 1);
         h.OnParamsChange();
       }},
      {"ObjectCount smaller than the list, and negative", false, [](ValidationHost& h) {
         Objects(h);
         h.objectCountAnswer = 2;
         PlayChart(h, NormalChart(), 15, 3, 1);
         h.OnParamsChange();
         h.objectCountAnswer = -5;
         PlayChart(h, NormalChart(), 15, 3, 1);
         h.OnParamsChange();
       }},
  };
  return scenarios;
}

CheckResult replay_bad_host_values(const CheckContext& context) {
  return RunGuarded([&] {
    Findings findings;
    auto play = [&](const BadValues& scenario) {
      NoteStage(scenario.name);
      NoteStageRule(scenario.rule);
      ValidationHost host(context);
      LoadAndInit(host);
      scenario.play(host);
      // A bar index passed on to BarTime unchecked is this check's concern; other breaches
      // are replay.periods'.
      if (scenario.indicesCount)
        for (const ValidationHost::Breach& breach : host.breaches)
          if (breach.text.rfind("BarTime(", 0) == 0)
            findings.Warn(Rule{"robust.host_answers"}, "asked " + breach.text + " with " + scenario.name,
                          EntryName(breach.entry), breach.bar);
    };
    // The allowed ones first: a crash there breaks the contract, and one in the scenarios
    // after it, which ends the process, must not hide it.
    for (const BadValues& scenario : OddButAllowedScenarios()) play(scenario);
    NoteBeyondContract("robust.host_answers");
    for (const BadValues& scenario : BadValueScenarios()) play(scenario);
    NoteBeyondContract("");
    NoteStageRule("");
    NoteStage("");
    return findings.Result();
  });
}

// The values a host's dialog may write for the parameter: its bounds or first and last choice
// themselves, the values just and far outside them, and a few more, each a 32-bit value.
std::vector<int64_t> EdgeValues(const Parameter& p) {
  if (p.kind == HostCode::ParamKindColor) return {0, 0xFFFFFFFFll, 0x80000000ll, 0x00FFFFFFll};
  double low = -1000, high = 100000;
  if (p.kind == HostCode::ParamKindChoice) low = 0, high = static_cast<double>(p.choices.size()) - 1;
  else if (p.bounded) low = p.low, high = p.high;
  constexpr int64_t Lowest = std::numeric_limits<int32_t>::min(), Highest = std::numeric_limits<int32_t>::max();
  const auto first = static_cast<int64_t>(std::max(std::ceil(low), static_cast<double>(Lowest)));
  const auto last = static_cast<int64_t>(std::min(std::floor(high), static_cast<double>(Highest)));
  std::vector<int64_t> values;
  for (int64_t value : {first, last, first - 1, last + 1, int64_t{0}, int64_t{-1}, Lowest, Highest, last + 1000})
    if (value >= Lowest && value <= Highest && std::find(values.begin(), values.end(), value) == values.end())
      values.push_back(value);
  return values;
}

// Whether the host may write `value` into the parameter's variable: within the declared
// bounds or choices. An integer without bounds and a colour take any 32-bit value.
bool WithinBounds(const Parameter& p, int64_t value) {
  if (p.kind == HostCode::ParamKindChoice) return value >= 0 && value < static_cast<int64_t>(p.choices.size());
  if (p.kind == HostCode::ParamKindInteger && p.bounded)
    return static_cast<double>(value) >= p.low && static_cast<double>(value) <= p.high;
  return true;
}

// "1 to 3650", "choices 0 to 4".
std::string BoundsText(const Parameter& p) {
  if (p.kind == HostCode::ParamKindChoice)
    return "choices 0 to " + std::to_string(static_cast<int64_t>(p.choices.size()) - 1);
  return "bounds " + FormatDouble(p.low) + " to " + FormatDouble(p.high);
}

int64_t WithinValue(const Parameter& p, std::mt19937_64& random) {
  if (p.kind == HostCode::ParamKindColor) return static_cast<int64_t>(static_cast<uint32_t>(random()));
  double low = 0, high = 100;
  if (p.kind == HostCode::ParamKindChoice) low = 0, high = static_cast<double>(p.choices.size()) - 1;
  else if (p.bounded) low = p.low, high = p.high;
  const auto lo = static_cast<int64_t>(std::ceil(low)), hi = static_cast<int64_t>(std::floor(high));
  if (lo > hi) return lo;
  return lo + static_cast<int64_t>(random() % static_cast<uint64_t>(hi - lo + 1));
}

bool HasVariable(const Parameter& p) { return p.variable != nullptr && p.kind != HostCode::ParamKindGroup; }

// One set of values written as a host's dialog writes them (none when `values` is empty), then
// OnParamsChange and a replay. Returns the breaches, with the values in the stage for a crash
// or a hang to name; `outside` names the value beyond the bounds, if the set has one.
std::vector<ValidationHost::Breach> PlayWithValues(const CheckContext& context, const std::vector<Parameter>& parameters,
                                                   const std::vector<int64_t>& values, std::string& text,
                                                   const std::string& outside) {
  ValidationHost host(context);
  LoadAndInit(host);
  text.clear();
  for (size_t i = 0; i < values.size() && i < parameters.size(); ++i) {
    host.SetValue(parameters[i].name, values[i]);
    text += (text.empty() ? "" : ", ") + ("\"" + parameters[i].name + "\"=" + std::to_string(host.Value(parameters[i].name)));
  }
  NoteStage(outside.empty() ? "values " + text : outside + "; values " + text);
  host.OnParamsChange();
  PlayChart(host, ChartBars(15, 56 * 8), 15, 4, 1);
  host.OnParamsChange();
  host.Calculate(0);
  NoteStage("");
  return host.breaches;
}

CheckResult replay_parameter_values(const CheckContext& context) {
  return RunGuarded([&] {
    Findings findings;
    std::mt19937_64 random(context.seed);
    std::vector<Parameter> parameters;
    std::vector<int64_t> defaults;
    {
      ValidationHost host(context);
      LoadAndInit(host);
      for (const Parameter& p : host.parameters)
        if (HasVariable(p)) parameters.push_back(p), defaults.push_back(host.Value(p.name));
    }
    // With the defaults first: breaches there are not the values' doing (replay.periods
    // reports them), so only crashes and hangs count then.
    std::string text;
    const bool defaultsBreak = !PlayWithValues(context, parameters, {}, text, "").empty();
    int sets = 0, outsideSets = 0;
    auto randomSet = [&] {
      std::vector<int64_t> values;
      for (const Parameter& p : parameters) values.push_back(WithinValue(p, random));
      return values;
    };
    // One set; `edge` is the parameter whose value is the set's edge value, or -1.
    auto play = [&](std::vector<int64_t> values, int edge) {
      ++sets;
      std::string outside;
      const bool beyond = edge >= 0 && !WithinBounds(parameters[static_cast<size_t>(edge)], values[static_cast<size_t>(edge)]);
      if (beyond) {
        const Parameter& p = parameters[static_cast<size_t>(edge)];
        ++outsideSets;
        outside = "\"" + p.name + "\"=" + std::to_string(static_cast<int32_t>(values[static_cast<size_t>(edge)])) +
                  ", outside its " + BoundsText(p);
      }
      std::vector<ValidationHost::Breach> breaches = PlayWithValues(context, parameters, values, text, outside);
      if (defaultsBreak || breaches.empty()) return;
      if (beyond) {
        // The same set with that one value back at its default: a breach that stays is the
        // other values' doing, all within their bounds.
        std::vector<int64_t> within = values;
        within[static_cast<size_t>(edge)] = defaults[static_cast<size_t>(edge)];
        std::string withinText;
        std::vector<ValidationHost::Breach> again = PlayWithValues(context, parameters, within, withinText, "");
        if (again.empty()) {
          const ValidationHost::Breach& breach = breaches.front();
          findings.Warn(Rule{"robust.bounds"}, breach.text + " with " + outside + " (the values " + text + ")",
                        EntryName(breach.entry), breach.bar);
          return;
        }
        breaches = again;
        text = withinText;
      }
      const ValidationHost::Breach& breach = breaches.front();
      ReportBreach(findings, breach, breach.text + " with the values " + text + ", all within their bounds");
    };
    // Sets of random values within all bounds, then each parameter at each of its edges within
    // its bounds, the others at their defaults, so that what the edge brings out is the edge's:
    // a crash or a breach here breaks the contract.
    NoteStageRule("param.host_owned");
    for (int round = 0; round < 8; ++round) play(randomSet(), -1);
    for (size_t i = 0; i < parameters.size(); ++i)
      for (int64_t edge : EdgeValues(parameters[i]))
        if (WithinBounds(parameters[i], edge)) {
          std::vector<int64_t> values = defaults;
          values[i] = edge;
          play(values, static_cast<int>(i));
        }
    // Then each value outside its bounds, which a host never writes, the others at their
    // defaults: what they bring out is a warning. Not tried once the contract is broken, so that
    // a crash here cannot hide the failure.
    if (!findings.Failed()) {
      NoteBeyondContract("robust.bounds");
      for (size_t i = 0; i < parameters.size(); ++i)
        for (int64_t edge : EdgeValues(parameters[i]))
          if (!WithinBounds(parameters[i], edge)) {
            std::vector<int64_t> values = defaults;
            values[i] = edge;
            play(values, static_cast<int>(i));
          }
      NoteBeyondContract("");
    }
    NoteStageRule("");
    findings.Note(std::to_string(sets) + " sets of values, " + std::to_string(outsideSets) + " with one outside its bounds");
    return findings.Result();
  });
}

// Charts shorter than a plug-in's look-back: a single bar, a single day, and for each bounded
// integer (a count of days or bars, perhaps) a chart of one day fewer than its highest value,
// with that parameter at its highest; each with the defaults and with every parameter at its
// lowest and at its highest. Whatever the plug-in does on them is held to every rule the host
// watches: its calls' arguments, its variables, the record.
CheckResult replay_short_charts(const CheckContext& context) {
  return RunGuarded([&] {
    struct Shape {
      std::string name;
      int32_t minutes;
      size_t bars;
      std::string parameter;  // set to its highest for this shape; empty for none
      int64_t value = 0;
    };
    std::vector<Parameter> parameters;
    {
      ValidationHost host(context);
      LoadAndInit(host);
      parameters = host.parameters;
    }
    std::vector<Shape> shapes = {{"one 15-minute bar", 15, 1, "", 0},
                                 {"one day of 15-minute bars", 15, 56, "", 0},
                                 {"one daily bar", MinutesPerDay, 1, "", 0}};
    constexpr int64_t LongestShort = 5000;  // bars: the chart stays quick to play
    for (const Parameter& p : parameters) {
      if (p.kind != HostCode::ParamKindInteger || !p.bounded || !(p.low <= p.high) || p.variable == nullptr) continue;
      const auto high = static_cast<int64_t>(std::floor(std::min(p.high, 2147483647.0)));
      if (high < 2) continue;
      const int64_t days = std::min(high - 1, LongestShort);
      shapes.push_back({std::to_string(days) + " daily bars, \"" + p.name + "\" at " + std::to_string(high), MinutesPerDay,
                        static_cast<size_t>(days), p.name, high});
      shapes.push_back({std::to_string(std::min<int64_t>(days, 20)) + " days of 60-minute bars, \"" + p.name + "\" at " +
                            std::to_string(high),
                        60, static_cast<size_t>(std::min<int64_t>(days, 20) * 24), p.name, high});
    }
    std::vector<ValueSet> sets = {ValueSet{"the defaults", {}}};
    for (const ValueSet& set : EdgeValueSets(parameters)) sets.push_back(set);
    Findings findings;
    NoteStageRule("param.host_owned");
    for (const Shape& shape : shapes)
      for (const ValueSet& set : sets) {
        const std::string during = "on " + shape.name + " with " + set.name;
        NoteStage(during);
        ValidationHost host(context);
        LoadAndInit(host);
        ApplyValues(host, set);
        if (!shape.parameter.empty()) host.SetValue(shape.parameter, shape.value);
        host.OnParamsChange();
        const std::vector<double> bars = ChartBars(shape.minutes, shape.bars);
        PlayChart(host, bars, shape.minutes, bars.size() > 1 ? 1 : 0, 1);
        host.OnParamsChange();
        host.Calculate(0);
        ReportContractBreaches(host, findings, during);
        for (const ValidationHost::StateFinding& write : host.variableWrites)
          findings.Fail(Rule{"param.host_owned"}, write.text + " " + during, write.entry, write.bar);
        for (const ValidationHost::SlotFinding& write : host.slotWrites)
          findings.Fail(Rule{"record.no_writes"}, write.text + " " + during, "", std::nullopt, write.slot);
      }
    NoteStageRule("");
    NoteStage("");
    findings.Note(std::to_string(shapes.size()) + " short charts, " + std::to_string(sets.size()) + " value sets each");
    return findings.Result();
  });
}

}  // namespace

void AddReplayChecks(std::vector<Check>& checks) {
  checks.push_back({"replay.periods", "replays on 1, 5, 15, 60 and 240 minutes, daily and weekly; history, streamed bars, ticks: no contract break", "call.bar_index call.object_index call.arguments record.context object.users", &replay_periods});
  checks.push_back({"replay.user_objects", "objects a user drew, named outside the plug-in's common beginning, are neither deleted nor changed by Init, the replay, OnParamsChange and a period switch", "object.users", &replay_user_objects});
  checks.push_back({"replay.ticks", "ticks of the newest bar do not add one object after another (a warning)", "robust.objects", &replay_ticks});
  checks.push_back({"replay.has_object_truth", "HasObject answers with high bits set besides the low 8 bring the same calls as 1 and 0", "object.truth", &replay_has_object_truth});
  checks.push_back({"replay.lent_names", "a name ObjectNameAt lent is only read (it lies on a read-only page), and neither read nor passed after the next host call", "text.lent_name", &replay_lent_names});
  checks.push_back({"replay.bad_host_values", "bad bar indices, an empty chart, NaN, infinite and huge times, bad periods, wrong object counts, null names, odd HasObject answers: no crash, no hang", "object.null_name object.truth robust.host_answers", &replay_bad_host_values});
  checks.push_back({"replay.short_charts", "charts shorter than any look-back (one bar, one day, one day fewer than a bounded count's highest value) with the defaults and every parameter at its lowest and highest: no contract break, no write into a variable or the record", "call.bar_index call.object_index call.arguments object.unique_names param.host_owned record.no_writes", &replay_short_charts});
  checks.push_back({"replay.parameter_values", "seeded random parameter values within their bounds, then each one outside them (a warning), then OnParamsChange and a replay", "param.host_owned robust.bounds", &replay_parameter_values});
}
