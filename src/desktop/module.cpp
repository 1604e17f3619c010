// The entry point dockrun looks up when it loads this module for a window.
#include "desktop/desktop_front_end.h"
#include "shell/desktop_module.h"

extern "C" __attribute__((visibility("default"))) shell::DesktopOpener dockrun_desktop_opener() {
  return desktop::OpenDesktopFrontEnd;
}
