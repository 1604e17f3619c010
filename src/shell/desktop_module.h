#pragma once
// The desktop window lives in a module of its own (dockrun-desktop.so, built with Qt), so that
// the program itself needs no Qt: a headless server runs without the toolkit installed, and a
// headless run never loads it. The module takes the shell and everything below it from the
// program, which exports them, so there is one copy of every process-wide record.
#include <string>

#include "shell/front_end.h"

namespace shell {

// The module's entry point, by this name and with C linkage: hands back its opener.
using DesktopModuleEntry = DesktopOpener (*)();
inline constexpr const char* kDesktopModuleEntry = "dockrun_desktop_opener";

// Loads the module and returns its opener; nullptr with the reason in why ("this build has no
// desktop window" when no module is there, the loader's message when it cannot be loaded, for
// instance because the Qt libraries are not installed). Looked for, in this order: the path in
// DOCKRUN_DESKTOP_MODULE, dockrun-desktop.so beside the program file (the build tree), and
// ../lib/dockrun/dockrun-desktop.so from the program's directory (an installed program).
DesktopOpener LoadDesktopModule(std::string& why);

}  // namespace shell
