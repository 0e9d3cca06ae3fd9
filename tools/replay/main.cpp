// replay: a host of our own for plug-ins of this interface, on the command line.
#include <cstdio>
#include <string>

#include "host/chart_host.h"
#include "tools/replay/parameter_list.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

std::string DefaultPluginPath(const char* self) {
  std::string path = self;
  const size_t slash = path.find_last_of("/\\");
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
         "Varnostrelium.dll";
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  // Plain line feeds on the way out, as on the Linux side of Wine.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  std::string plugin = argc > 1 ? argv[1] : DefaultPluginPath(argv[0]);
  ChartHost host;
  std::string error;
  if (!host.Load(plugin, error)) {
    std::fprintf(stderr, "replay: %s\n", error.c_str());
    return 2;
  }
  host.FillAll();
  host.Init();
  std::printf("Indicator \"%s\" (%s)\n%s", host.displayName.c_str(), plugin.c_str(),
              FormatParameterList(host).c_str());
  return 0;
}
