#pragma once
// The process's own memory, for tests that run a hostile exchange many times over and check
// that nothing piles up: the resident size from /proc/self/statm, and whether a sanitizer
// runs, whose quarantine and shadow memory make that size meaningless (ASan's leak check
// covers those builds instead).
namespace testing_support {

// Resident bytes of this process now.
long ResidentBytes();
bool UnderSanitizer();

}  // namespace testing_support
