// libFuzzer target: turns its input into a host's behaviour (which slots it offers, or fills
// halfway; parameter values over the whole 32-bit range; bar times that are NaN, infinite,
// negative, huge or off by fractions of a minute; object lists with names that match the
// prefix, nearly match it or carry odd suffixes, null names, counts that disagree with the list;
// a host that empties slots from inside its own routines) and a sequence of entry-point calls
// in any order. After every host call and every entry point it checks what the plug-in did,
// not just that it survived.
#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fuzz/fresh_module.h"
#include "host/chart_host.h"
#include "indicator/line_removal.h"
#include "indicator/parameters.h"

namespace {

using R = HostRoutine;

// The slots the input may empty or half fill, in SetUpChart, in Step or from inside a host call.
// Slots not listed, BarTime among them, keep what FillAll gave them.
constexpr R TestedSlots[] = {R::TimeframeMinutes, R::CreateObject, R::DeleteObject, R::HasObject,
                             R::SetObjectProperty, R::ObjectCount, R::ObjectNameAt};
// The day number that bar times and object names are built around. The texts "46376" and "46377"
// in AnyObjectName are tied to it and must change with it.
constexpr int32_t Day = 46377;

[[noreturn]] void Broken(const std::string& what) {
  std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
  std::abort();
}

// Routines for which Check treats a call with an empty Context as a failure. ObjectCount and
// ObjectNameAt can be half filled too, but are not held to this.
bool TestedOnContext(R routine) {
  return routine == R::TimeframeMinutes || routine == R::CreateObject ||
         routine == R::DeleteObject || routine == R::HasObject || routine == R::SetObjectProperty;
}

// Check uses this both ways: Init may call nothing else, and no other entry point may call these.
bool IsInitRoutine(R routine) {
  return routine == R::DeclareParameter || routine == R::AddParameterChoice ||
         routine == R::SetParameterBounds || routine == R::SetDisplayName ||
         routine == R::SetupCall7 || routine == R::SetupCall11;
}

// Hour 9 and minute 5 give "VRM_09_05_". With two 11-character negative numbers the text is 28
// characters long, so 40 bytes are enough for any pair of values.
std::string Prefix(int32_t hour, int32_t minute) {
  char text[40];
  std::snprintf(text, sizeof text, "VRM_%02d_%02d_", hour, minute);
  return text;
}

// An empty prefix matches nothing. Otherwise the empty lastPrefix_ that Enter puts in allowed_
// after a parameter change would permit the deletion of any object.
bool StartsWith(const std::string& text, const std::string& prefix) {
  return !prefix.empty() && text.compare(0, prefix.size(), prefix) == 0;
}

enum class Entry { None, Init, Calculate, OnParamsChange };

// Plays the host for one input. SetUpChart and Step turn the input into a chart and a series of
// calls; Enter records what the coming entry point may do; Check then runs on every host call the
// module makes and aborts on the first one that breaks those limits.
class FuzzHost {
 public:
  // The module's state is global, so it is reset here or one input would influence the next. The
  // callback holds this, so the object must not be copied or moved.
  explicit FuzzHost(FuzzedDataProvider& in) : in_(in) {
    host_.Use(FreshModule());
    host_.logging = false;
    host_.FillAll();
    host_.onCall = [this](ChartHost& host, const HostCall& call) { Check(host, call); };
  }
  ~FuzzHost() {
    for (char* text : texts_) std::free(text);  // the module never releases its last block
  }

  // An exhausted provider returns the low end of each range, which would only repeat Init, so the
  // loop stops when the input runs out. The cap of 48 bounds the time a long input can take.
  void Run() {
    SetUpChart();
    for (int step = 0; step < 48 && in_.remaining_bytes() > 0; ++step) Step();
  }

 private:
  // --- what the input decides ---

  int32_t AnyInt32() {
    // A quarter of the draws are small numbers reaching just past the limits of hours and minutes,
    // a quarter are listed edges, and half are any 32-bit value.
    switch (in_.ConsumeIntegralInRange(0, 3)) {
      case 0: return in_.ConsumeIntegralInRange<int32_t>(-3, 70);
      case 1: {
        static const int32_t edges[] = {INT_MIN, INT_MIN + 1, -1, 0, 1, 9, 23, 24, 59, 60, 1439,
                                        1440, 3650, 71582788, 35791394, INT_MAX - 1, INT_MAX};
        return edges[in_.ConsumeIntegralInRange<size_t>(0, std::size(edges) - 1)];
      }
      default: return in_.ConsumeIntegral<int32_t>();
    }
  }

  double AnyBarTime(int32_t position, int32_t period) {
    // Bars start 30 days before Day and advance by the period, held between 1 and 1440 minutes:
    // position 2 at period 60 gives 46347 + 120/1440, about 46347.083. A period of 0 or -15 thus
    // still moves forward, by one minute a bar.
    const double regular =
        Day - 30 + (static_cast<double>(position) * std::max(1, std::min(period, 1440))) / 1440.0;
    switch (in_.ConsumeIntegralInRange(0, 11)) {
      case 0: return std::numeric_limits<double>::quiet_NaN();
      case 1: return std::numeric_limits<double>::infinity();
      case 2: return -std::numeric_limits<double>::infinity();
      // Any 64 bits taken as a double, which also reaches subnormal numbers and unusual NaNs.
      case 3: {
        const uint64_t bits = in_.ConsumeIntegral<uint64_t>();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
      }
      case 4: return in_.ConsumeFloatingPoint<double>();
      // Whole days at and just past both ends of the 32-bit range, where a day number stops
      // fitting an int32_t.
      case 5: return (in_.ConsumeBool() ? 2147483647.0 : -2147483648.0) + in_.ConsumeProbability<double>();
      // Negative times with a fraction tell rounding down from cutting off: -2.75 belongs to day
      // -3, not -2.
      case 6: return -in_.ConsumeIntegralInRange(0, 100000) + in_.ConsumeProbability<double>();
      case 7: return regular + in_.ConsumeIntegralInRange(-5, 5) * 1e-7 / 1440.0;  // a hair off
      case 8: return Day + in_.ConsumeIntegralInRange(0, 1439) / 1440.0 +
                     in_.ConsumeIntegralInRange(0, 59) / 86400.0;  // seconds into a minute
      default: return regular;
    }
  }

  int32_t AnyPeriod() {
    static const int32_t periods[] = {1, 5, 15, 30, 60, 240, 1439, 1440, 10080, 0, -15, 7};
    // One draw in six is any integer; the others come from the list, which has values on both
    // sides of a full day.
    if (in_.ConsumeIntegralInRange(0, 5) == 0) return AnyInt32();
    return periods[in_.ConsumeIntegralInRange<size_t>(0, std::size(periods) - 1)];
  }

  std::string AnyObjectName() {
    // Uses the parameters as they are now. During SetUpChart both are still 0, so names begin with
    // "VRM_00_00_"; objects added after a parameter write get the new prefix while older ones keep
    // theirs.
    const std::string prefix = Prefix(::Hour, ::Minute);
    static const char* suffixes[] = {"",   " 5",   "+7",  "-3", "007",         "99999999999",
                                     "abc", "\t9", "12abc", "+-4", "-99999999999", "46376"};
    switch (in_.ConsumeIntegralInRange(0, 6)) {
      case 0: return prefix + std::to_string(Day - in_.ConsumeIntegralInRange(-3, 100));
      case 1: return prefix + std::to_string(in_.ConsumeIntegral<int32_t>());
      case 2: return prefix + suffixes[in_.ConsumeIntegralInRange<size_t>(0, std::size(suffixes) - 1)];
      case 3: return Prefix(AnyInt32(), AnyInt32()) + std::to_string(Day);  // another time of day
      case 4: {  // nearly the prefix: one character changed or missing, or another case
        std::string near = prefix;
        // The prefix has at least ten characters, so the range is never empty. Only the letters V,
        // R and M have another case: when the flip lands on a digit or an underscore, the name
        // still carries the full prefix.
        const size_t at = in_.ConsumeIntegralInRange<size_t>(0, near.size() - 1);
        if (in_.ConsumeBool()) near.erase(at, 1);
        else near[at] = static_cast<char>(std::tolower(near[at]) == near[at] ? std::toupper(near[at]) : std::tolower(near[at]));
        return near + "46377";
      }
      default: {
        std::string text = in_.ConsumeRandomLengthString(64);
        // Names travel as C strings, so an inner null would cut the text short.
        text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
        return text;
      }
    }
  }

  // State 0 restores the slot, 1 leaves only the routine, 2 only the context, and 3 neither. Setup
  // and the chaos entries draw from 1 to 3, so only Step can make a slot whole again.
  void SetSlot(R routine, int state) {
    switch (state) {
      case 0: host_.Fill(routine); break;
      case 1: host_.FillRoutineOnly(routine); break;
      case 2: host_.FillContextOnly(routine); break;
      default: host_.Empty(routine);
    }
  }

  void SetUpChart() {
    for (R routine : TestedSlots)
      if (in_.ConsumeIntegralInRange(0, 3) == 0) SetSlot(routine, in_.ConsumeIntegralInRange(1, 3));
    // The period must be set before the bars, because AnyBarTime spaces them by it.
    host_.period = AnyPeriod();
    const int bars = in_.ConsumeIntegralInRange(0, 40);
    for (int i = 0; i < bars; ++i) host_.bars.push_back(AnyBarTime(i, host_.period));
    const int objects = in_.ConsumeIntegralInRange(0, 12);
    for (int i = 0; i < objects; ++i) host_.AddObject(AnyObjectName());
    // A host slot emptied from inside a routine, at a given host call.
    const int chaos = in_.ConsumeIntegralInRange(0, 2);
    // The call number counts from the start of an entry point, since Enter zeroes hostCalls_, so
    // one entry can strike again in each later entry point that makes enough calls.
    for (int i = 0; i < chaos; ++i)
      chaos_.push_back({in_.ConsumeIntegralInRange(1, 40),
                        TestedSlots[in_.ConsumeIntegralInRange<size_t>(0, std::size(TestedSlots) - 1)],
                        in_.ConsumeIntegralInRange(1, 3)});
  }

  void Step() {
    switch (in_.ConsumeIntegralInRange(0, 12)) {
      case 0: Enter(Entry::Init, [&] { host_.Init(); }); break;
      case 1: case 2: case 3: {
        const int32_t count = static_cast<int32_t>(host_.bars.size());
        // Half of the draws aim at a real bar. The test for count matters because the provider
        // aborts on a range whose low end is above its high end, as 0 to -1 would be.
        const int32_t index = in_.ConsumeBool() && count > 0
                                  ? in_.ConsumeIntegralInRange(0, count - 1)
                                  : AnyInt32();
        CalculateChecked(index);
        break;
      }
      case 4: Enter(Entry::OnParamsChange, [&] { host_.OnParamsChange(); }); break;
      case 5: ReplaceText(); break;
      case 6: {
        // Written without calling OnParamsChange, so Calculate may run with a prefix other than
        // the remembered one, and a later OnParamsChange has two prefixes to clear.
        int32_t* variables[] = {&::Hour, &::Minute, reinterpret_cast<int32_t*>(&::LineColor),
                                &::LineWidth, &::LineStyle, &::DaysToShow};
        *variables[in_.ConsumeIntegralInRange(0, 5)] = AnyInt32();  // the host writes a value
        break;
      }
      case 7: {  // a new newest bar: the host calls Calculate(0)
        host_.bars.push_back(AnyBarTime(static_cast<int32_t>(host_.bars.size()), host_.period));
        CalculateChecked(0);
        break;
      }
      case 8: host_.period = AnyPeriod(); break;
      case 9: SetSlot(TestedSlots[in_.ConsumeIntegralInRange<size_t>(0, std::size(TestedSlots) - 1)],
                      in_.ConsumeIntegralInRange(0, 3));
        break;
      case 10: host_.AddObject(AnyObjectName()); break;
      case 11:
        switch (in_.ConsumeIntegralInRange(0, 3)) {
          // The remainder keeps the false count between -63 and 63, so a module that loops up to
          // it still finishes quickly.
          case 0: host_.objectCountAnswer = AnyInt32() % 64; break;
          case 1: host_.objectCountAnswer.reset(); break;
          case 2: host_.nullNameAt.insert(in_.ConsumeIntegralInRange(0, 15)); break;
          default: {
            // Full 32-bit answers, because Check counts only the low byte: 0x100 means no and
            // 0x102 means yes.
            const uint32_t yes = in_.ConsumeIntegral<uint32_t>(), no = in_.ConsumeIntegral<uint32_t>();
            host_.hasObjectAnswer = [yes, no](bool exists) { return exists ? yes : no; };
          }
        }
        break;
      default:  // history load: every bar, oldest first
        for (int32_t index = static_cast<int32_t>(host_.bars.size()) - 1; index >= 0; --index)
          CalculateChecked(index);
    }
  }

  // --- the entry points, with what must hold around them ---

  template <typename Call>
  void Enter(Entry entry, Call call) {
    // Everything that Check compares against is set before the call, since Check runs inside it.
    // The values of one entry point must not leak into the next.
    entry_ = entry;
    hostCalls_ = creates_ = barTimes_ = 0;
    countAnswer_ = -1;
    lent_ = nullptr;
    hasObjectYes_.clear();
    allowed_.clear();
    properties_.clear();
    if (entry == Entry::Calculate) allowed_ = {Prefix(::Hour, ::Minute)};
    // A parameter change may remove lines under the remembered prefix and under the new one, so
    // lastPrefix_ is read here, before it is cleared below.
    if (entry == Entry::OnParamsChange) allowed_ = {lastPrefix_, Prefix(::Hour, ::Minute)};
    // Widened before the multiplication: an Hour of 71582788 makes 4294967280 minutes, which does
    // not fit in 32 bits.
    target_ = static_cast<int64_t>(::Hour) * 60 + ::Minute;
    call();
    // Every Calculate must leave the current prefix remembered, even for a bad index or an empty
    // chart; OnParamsChange must forget it, and Init must leave it alone.
    if (entry == Entry::Calculate) lastPrefix_ = Prefix(::Hour, ::Minute);
    if (entry == Entry::OnParamsChange) {
      lastPrefix_.clear();
      if (LastTimeframe != -1) Broken("OnParamsChange left the period recorded");
    }
    // None of the slots Init may call is in TestedSlots, so this count holds whatever the input
    // has emptied.
    if (entry == Entry::Init && hostCalls_ != 21) Broken("Init made " + std::to_string(hostCalls_) + " host calls");
    if (std::string(LastPrefix) != lastPrefix_)
      Broken("remembered prefix '" + std::string(LastPrefix) + "', expected '" + lastPrefix_ + "'");
    entry_ = Entry::None;
  }

  // index_ is kept for CheckCreation, which needs it to find the bar a new line belongs to.
  void CalculateChecked(int32_t index) {
    index_ = index;
    Enter(Entry::Calculate, [&] { host_.Calculate(index); });
  }

  // Does not go through Enter, so entry_ stays None and any host call made by ReplaceStr is
  // reported.
  void ReplaceText() {
    const size_t target = in_.ConsumeIntegralInRange<size_t>(0, texts_.size() - 1);
    char*& pointer = texts_[target];
    std::string fresh = in_.ConsumeRandomLengthString(40);
    fresh.erase(std::remove(fresh.begin(), fresh.end(), '\0'), fresh.end());
    const char* source = fresh.c_str();
    switch (in_.ConsumeIntegralInRange(0, 4)) {
      case 0: if (pointer) source = pointer; break;  // the block the pointer holds
      // A source inside the pointer's own block, down to its empty tail, checks that the text is
      // copied before the old block is let go.
      case 1: if (pointer) source = pointer + in_.ConsumeIntegralInRange<size_t>(0, std::strlen(pointer)); break;
      case 2: source = texts_[(target + 1) % texts_.size()]; break;  // another pointer's text, or null
      case 3: source = nullptr; break;
      default: break;
    }
    // Copied before the call, because source may point into the block that the call replaces. A
    // null source must end up as an empty text, not as a null pointer.
    const std::string expected = source ? source : "";
    host_.Module().ReplaceStr(&pointer, source);
    if (pointer == nullptr || expected != pointer)
      Broken("ReplaceStr stored '" + std::string(pointer ? pointer : "(null)") + "', expected '" + expected + "'");
  }

  // --- every host call ---

  void Check(ChartHost& host, const HostCall& call) {
    // Counted first, so the first host call of an entry point is number 1, as the chaos entries
    // expect.
    ++hostCalls_;
    const R routine = call.routine;
    const std::string name = RoutineName(routine);
    // Breaches are picked by words in their text, so rewording those messages in ChartHost would
    // silence this check.
    for (const std::string& breach : host.contractBreaches)
      if (breach.find("received context") != std::string::npos || breach.find("BarTime") != std::string::npos)
        Broken(breach);
    host.contractBreaches.clear();  // the rest are this host's own lies (counts, null names)
    if (TestedOnContext(routine) && call.context == 0) Broken(name + " called with an empty Context");
    if (entry_ == Entry::None) Broken(name + " called outside an entry point");
    if (entry_ == Entry::Init && !IsInitRoutine(routine)) Broken(name + " called by Init");
    if (entry_ != Entry::Init && IsInitRoutine(routine)) Broken(name + " called outside Init");
    if (entry_ == Entry::OnParamsChange && routine != R::ObjectCount && routine != R::ObjectNameAt &&
        routine != R::DeleteObject)
      Broken(name + " called by OnParamsChange");

    const ChartHost::RawCall& raw = host.raw;
    switch (routine) {
      case R::BarTime:
        if (++barTimes_ > 2) Broken("BarTime called more than twice in one Calculate");
        break;
      // Keeps the count the host answered, true or not. It starts at -1, so asking for a name
      // before asking for the count fails at any index.
      case R::ObjectCount: countAnswer_ = raw.countAnswer; break;
      case R::ObjectNameAt:
        if (raw.integer < 0 || raw.integer >= countAnswer_)
          Broken("ObjectNameAt(" + std::to_string(raw.integer) + ") outside the count " + std::to_string(countAnswer_));
        // Replaced by each ObjectNameAt, so a deletion has to use the name lent last, before the
        // next one is asked for.
        lent_ = raw.lent;
        break;
      case R::DeleteObject: {
        if (raw.name == nullptr || raw.name != lent_) Broken("DeleteObject not given the very text ObjectNameAt lent");
        bool allowed = false;
        for (const auto& prefix : allowed_) allowed = allowed || StartsWith(raw.nameText, prefix);
        if (!allowed) Broken("deleted '" + raw.nameText + "', which no prefix being removed begins");
        break;
      }
      case R::HasObject: {
        CheckName(raw, "HasObject");
        const bool exists = host.Find(raw.nameText) != nullptr;
        // Works out the same answer the module receives, so that CheckCreation knows which names
        // were reported as present.
        const uint32_t answer = host.hasObjectAnswer ? host.hasObjectAnswer(exists) : exists;
        if ((answer & 0xFF) != 0) hasObjectYes_.push_back(raw.nameText);
        break;
      }
      case R::CreateObject: CheckCreation(raw); break;
      case R::SetObjectProperty: {
        CheckName(raw, "SetObjectProperty");
        const int32_t order[] = {6, 7, 8};
        // The number of properties seen so far picks the next one expected: 6, then 7, then 8. The
        // size is tested first, so order is not read past its end. Stopping early is accepted.
        if (properties_.size() >= 3 || raw.integer != order[properties_.size()])
          Broken("property " + std::to_string(raw.integer) + " out of order");
        properties_.push_back(raw.integer);
        const double value = raw.values[0];
        if (raw.integer == 6 && value != static_cast<double>(::LineColor)) Broken("colour sent as " + FormatDouble(value));
        // Written as a negated range so that a NaN, which fails every comparison, is reported as
        // well.
        if (raw.integer == 7 && !(value >= 0 && value <= 4 && value == std::floor(value))) Broken("style code " + FormatDouble(value));
        if (raw.integer == 8 && value != static_cast<double>(::LineWidth)) Broken("width sent as " + FormatDouble(value));
        break;
      }
      default: break;
    }
    // Done last, so the current call is judged with the slots as the module found them and the
    // change first shows afterwards.
    for (const Chaos& c : chaos_)
      if (c.atCall == hostCalls_) SetSlot(c.slot, c.state);
  }

  void CheckName(const ChartHost::RawCall& raw, const char* routine) {
    // strnlen stops at 48 bytes even when the text has no end. The longest proper name, 28
    // characters of prefix and 11 of day number, takes 39 and its null.
    if (raw.name == nullptr || strnlen(raw.name, 48) >= 48) Broken(std::string(routine) + " given a text that does not fit 48 bytes");
    if (!StartsWith(raw.nameText, allowed_.empty() ? "" : allowed_[0]))
      Broken(std::string(routine) + "('" + raw.nameText + "') outside the current prefix");
  }

  void CheckCreation(const ChartHost::RawCall& raw) {
    CheckName(raw, "CreateObject");
    if (++creates_ > 1) Broken("more than one line created in one Calculate");
    // Only a name reported as present forbids the creation; when HasObject was not asked, as with
    // an emptied slot, a line may still be created.
    for (const auto& existing : hasObjectYes_)
      if (existing == raw.nameText) Broken("created '" + raw.nameText + "', which HasObject reported");
    const auto count = static_cast<int64_t>(host_.bars.size());
    if (index_ < 0 || index_ >= count) Broken("created a line for a bar index out of range");
    // The module counts bars back from the newest while the vector holds the oldest first: of 10
    // bars, index 0 is element 9 and index 9 is element 0.
    const double barTime = host_.bars[static_cast<size_t>(count - 1 - index_)];
    const double day = std::floor(barTime);
    const std::string expectedName = allowed_[0] + std::to_string(static_cast<int32_t>(day));
    if (raw.nameText != expectedName) Broken("created '" + raw.nameText + "', expected '" + expectedName + "'");
    // For 9:30 on day 46377 this is 570/1440 + 46377, about 46377.396. The result is compared bit
    // by bit, so the order of the operations matters: regrouping them could change the last bit.
    const double expected = static_cast<double>(target_) / 1440.0 + day;
    if (std::memcmp(&expected, &raw.values[0], sizeof expected) != 0)
      Broken("line time " + FormatDouble(raw.values[0]) + ", expected " + FormatDouble(expected));
    if (raw.integer != 1 || raw.window != 0) Broken("line of kind " + std::to_string(raw.integer));
    for (int i = 1; i < 6; ++i)
      if (raw.values[static_cast<size_t>(i)] != 0.0) Broken("a non-zero value after the time");
  }

  // One slot change to make during host call number atCall; state has the meaning SetSlot gives
  // it.
  struct Chaos {
    int atCall;
    R slot;
    int state;
  };

  FuzzedDataProvider& in_;
  ChartHost host_;
  std::vector<Chaos> chaos_;
  // Three pointers that start null and afterwards own the blocks ReplaceStr stores. The vector
  // keeps its size, so references to its elements stay valid.
  std::vector<char*> texts_ = std::vector<char*>(3, nullptr);
  std::string lastPrefix_;  // what the module must remember: empty at load
  Entry entry_ = Entry::None;
  std::vector<std::string> allowed_, hasObjectYes_;
  std::vector<int32_t> properties_;
  int hostCalls_ = 0, creates_ = 0, barTimes_ = 0;
  int32_t countAnswer_ = -1, index_ = 0;
  int64_t target_ = 0;
  // Compared as an address and not read through, so it does no harm once the host's text is gone.
  const char* lent_ = nullptr;
};

}  // namespace

// The provider is declared before the host, which keeps a reference to it. Failures end in abort,
// so returning at all means that every check held.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  FuzzHost host(in);
  host.Run();
  return 0;
}
