#pragma once
// Temporary files that a run of the program left behind: a file being received or rewritten
// goes to ".NAME.partN" or ".NAME.tmpN" beside NAME (fs/fileio.h), and a run that was
// killed never removes or renames it.
#include <string>

#include "config/settings.h"

namespace config {

// Removes from the directory dir (not its subdirectories) every regular file whose name has
// the temporary form (IsTemporaryName) and that no process holds open with the lock its
// maker takes, so that a transfer of another instance sharing the directory goes on. Returns
// how many were removed; a directory that cannot be read counts none.
int RemoveLeftoverTemporaries(const std::string& dir);

// At a line's start (terminal or burst line): removes the leftovers from every directory the
// program writes into (the home directory, workdir, the databin directory, landir and the
// log's directory) and logs how many there were, if any.
void RemoveLeftoversOfEarlierRuns(const Settings& s);

}  // namespace config
