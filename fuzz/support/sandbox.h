#pragma once
// The kernel's guarantee for targets whose input names programs or hosts: from this call on,
// the process and every child it makes can start no program (execve and execveat fail with
// EPERM) and open no socket but a local one (socket() for any family but AF_UNIX fails with
// EACCES). A seccomp filter; it cannot be lifted again. The sanitizers' symbolizer, which is
// itself a program, is started before the filter, so that reports keep their function names.
namespace fuzz {

void ForbidProgramsAndNetwork();

}  // namespace fuzz
