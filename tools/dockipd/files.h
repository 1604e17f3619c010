#pragma once
// The file operations of the command connection (delete, copy, append, and the two copy
// calls that name an uploaded file), on paths of the tree. Each returns a reply code.
#include <string>

#include "dockipd/tree.h"

namespace dockipd {

// The directory below the root that the data-bin copy call moves files into.
inline constexpr const char kDataBin[] = "databin";

// kOk, kNotFound, or kFileFailed (a directory, or the unlink failed).
int DeleteFile(const Tree& tree, const TreePath& path);

// Copies source over target (written beside it and renamed into place), or appends source
// to target (created when missing). kOk, kNotFound (no source file), kFileFailed.
int CopyFile(const Tree& tree, const TreePath& source, const TreePath& target, bool append);

// The path relative to the root of the regular file at path. kOk or kNotFound.
int StoredPath(const Tree& tree, const TreePath& path, std::string* relative);

// Moves the regular file at path into <root>/databin/ under the lowest free name
// DB000001<ext>, DB000002<ext>, ... (ext: the file's extension, ".DAT" of "A.DAT"), and
// gives its new path relative to the root. kOk, kNotFound, kCannotWrite, kFileFailed.
int MoveToDataBin(const Tree& tree, const TreePath& path, std::string* relative);

}  // namespace dockipd
