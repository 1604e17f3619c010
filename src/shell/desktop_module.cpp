#include "shell/desktop_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace shell {
namespace {

// The directory of the program file, ending in "/"; "" when it cannot be found.
std::string ProgramDirectory() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0) return "";
  path.resize(static_cast<size_t>(n));
  return path.substr(0, path.rfind('/') + 1);
}

}  // namespace

DesktopOpener LoadDesktopModule(std::string& why) {
  std::vector<std::string> places;
  if (const char* named = std::getenv("DOCKRUN_DESKTOP_MODULE"); named && *named)
    places.emplace_back(named);
  const std::string dir = ProgramDirectory();
  if (!dir.empty()) {
    places.push_back(dir + "dockrun-desktop.so");
    places.push_back(dir + "../lib/dockrun/dockrun-desktop.so");
  }
  for (const std::string& place : places) {
    if (::access(place.c_str(), F_OK) != 0) continue;
    // The module stays loaded for the rest of the process: its code runs the window.
    void* module = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      const char* error = ::dlerror();
      why = std::string("the desktop window cannot be loaded (") + (error ? error : place) + ")";
      return nullptr;
    }
    auto entry = reinterpret_cast<DesktopModuleEntry>(::dlsym(module, kDesktopModuleEntry));
    if (!entry) {
      why = "the desktop window cannot be loaded (" + place + " has no entry point)";
      return nullptr;
    }
    return entry();
  }
  why = "this build has no desktop window";
  return nullptr;
}

}  // namespace shell
