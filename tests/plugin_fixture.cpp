#include "tests/plugin_fixture.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

std::string PluginFile() {
  char self[4096] = {};
#if defined(_WIN32)
  GetModuleFileNameA(nullptr, self, sizeof self - 1);
#else
  if (readlink("/proc/self/exe", self, sizeof self - 1) < 0) return VRM_PLUGIN_FILE;
#endif
  std::string path = self;
  const size_t slash = path.find_last_of("/\\");
  return path.substr(0, slash + 1) + VRM_PLUGIN_FILE;
}

void LoadPlugin(ChartHost& host) {
  std::string error;
  ASSERT_TRUE(host.Load(PluginFile(), error)) << error;
}

void PluginTest::SetUp() {
  LoadPlugin(host);
  host.FillAll();
}

void PluginTest::TearDown() {
  EXPECT_TRUE(host.contractBreaches.empty())
      << "the plug-in broke the host's contract:\n"
      << ::testing::PrintToString(host.contractBreaches);
}
