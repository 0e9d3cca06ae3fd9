// The record as a host finds it right after loading, and what thread notifications leave.
#include <thread>

#include "tests/plugin_fixture.h"

namespace {

TEST(Attach, RecordIsResetWhenTheModuleLoads) {
  ChartHost host;
  LoadPlugin(host);
  EXPECT_EQ(host.RecordSize(), 580u);
  for (int slot = 0; slot < 72; ++slot) {
    EXPECT_EQ(host.RoutineHalf(slot), 0u) << "slot " << slot;
    EXPECT_EQ(host.ContextHalf(slot), 0u) << "slot " << slot;
  }
}

TEST(Attach, EveryLoadStartsAfresh) {
  ChartHost host;
  LoadPlugin(host);
  host.FillAll();
  host.Unload();
  LoadPlugin(host);
  EXPECT_EQ(host.RecordSize(), 580u);
  EXPECT_EQ(host.RoutineHalf(1), 0u);
  EXPECT_EQ(host.ContextHalf(54), 0u);
}

TEST(Attach, ThreadNotificationsLeaveTheRecordAlone) {
  ChartHost host;
  LoadPlugin(host);
  const uint32_t* record = host.Module().Record;
  uint32_t* writable = host.Module().Record;
  for (int word = 0; word < 145; ++word) writable[word] = 0xA5A50000u + static_cast<uint32_t>(word);
  // Starting and ending a thread sends thread attach and thread detach to every loaded module.
  std::thread([] {}).join();
  for (int word = 0; word < 145; ++word)
    EXPECT_EQ(record[word], 0xA5A50000u + static_cast<uint32_t>(word)) << "word " << word;
}

}  // namespace
