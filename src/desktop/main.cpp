/*
 * Registers the Qt opener first, then hands control to shell::ProgramEntry.
 */
#include "desktop/desktop_front_end.h"
#include "shell/front_end.h"
#include "shell/program.h"

int main(int argc, char** argv) {
  shell::SetDesktopOpener(desktop::OpenDesktopFrontEnd);
  return shell::ProgramEntry(argc, argv);
}
