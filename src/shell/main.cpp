/*
 * Passes the arguments to ProgramEntry, whose result becomes the exit status.
 */
#include "shell/program.h"

int main(int argc, char** argv) { return shell::ProgramEntry(argc, argv); }
