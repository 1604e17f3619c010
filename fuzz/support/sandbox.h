#pragma once
// The kernel's guarantee for targets whose input names programs or hosts: from this call on,
// the process and every child it makes can start no program (execve and execveat fail with
// EPERM) and open no socket but a local one (socket() for any family but AF_UNIX fails with
// EACCES). A seccomp filter; it cannot be lifted again. The sanitizers' symbolizer, which is
// itself a program, is started before the filter, so that reports keep their function names.
#include <string>
#include <vector>

namespace fuzz {

void ForbidProgramsAndNetwork();

// The kernel's guarantee for targets whose input names files: from this call on, the process
// and its children may create, write, truncate, rename or remove files only below the given
// directories, and execute none (Landlock); reading stays allowed. Aborts when the kernel has
// no Landlock (Linux 5.13 or later, with the module enabled).
void ForbidWritesOutside(const std::vector<std::string>& dirs);

// The directories libFuzzer itself writes into, from its command line: the corpus
// directories, the directory of -artifact_prefix (the current directory without one), of
// -exact_artifact_path and of -merge_control_file. For ForbidWritesOutside.
std::vector<std::string> FuzzerOutputDirs(int argc, char** argv);

// For targets that run code acting on hostile names: keeps libFuzzer's output directories
// (call it from LLVMFuzzerInitialize), then ConfineTo sets both guarantees at once, with
// writes allowed below dir and those directories only.
void KeepFuzzerOutputDirs(int argc, char** argv);
void ConfineTo(const std::string& dir);

}  // namespace fuzz
