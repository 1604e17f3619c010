#pragma once
// INI files of sections and keys, read and written with the system's own matching rules:
// sections and keys match case-insensitively as prefixes, ";" starts a comment and ends a
// value, and a write changes only the bytes of the edited line.
//
// Every call opens the file, does its work and closes it. Calls are serialised by one lock
// for the module, so that no read sees a file in the middle of a write.
#include <cstddef>
#include <string>
#include <string_view>

#include "fs/fileio.h"

namespace config {

// Lines are handled in pieces of at most this many characters; the writer refuses to
// produce a longer line.
inline constexpr size_t kIniLinePiece = 255;

// ReadIniKey results.
inline constexpr int kIniFound = 0;
inline constexpr int kIniNotFound = 1;
inline constexpr int kIniEmptyValue = 2;
inline constexpr int kIniValueTooLong = 3;
inline constexpr int kIniDefaultTooLong = 4;
inline constexpr int kIniOnlyCommented = 100;

// WriteIniKey, DeleteFileBytes and InsertFileBytes results.
inline constexpr int kIniOpenFailed = -100;
inline constexpr int kIniSeekFailed = -101;
inline constexpr int kIniShortRead = -103;
inline constexpr int kIniShortWrite = -104;
inline constexpr int kIniLineTooLong = -105;  // the line would not read back as one line
inline constexpr int kIniNoMemory = -106;
inline constexpr int kIniKeyRefused = -107;  // the key line would not read back as this key

// Reads key of section into value. On any result but 0 value gets def, unless def is
// capacity characters or longer (result 4, value unchanged). links: how links on path are
// treated; a link refused reads as a file that is not there.
int ReadIniKey(const std::string& path, std::string_view section, std::string_view key,
               std::string& value, std::string_view def, size_t capacity,
               fs::Links links = fs::Links::kFollow);

// True when the key line WriteIniKey writes for key and value reads back through ReadIniKey
// (with a buffer of capacity) as that key with exactly that value. Not so for a value the
// reader cuts (at a ";", before trailing blanks), an empty one, one too long, or a key the
// reader takes for something else.
bool IniReadsBack(std::string_view key, std::string_view value, size_t capacity);

// Reads a key whose value is a list, as ReadIniKey does with two differences. A line longer
// than one piece is refused (kIniValueTooLong, value empty) instead of being cut, unless a
// comment began before the cut: a cut list would lose its last entries without a word. With
// semicolons set, ";" belongs to the value (it separates the entries), so no comment can
// follow on that line; else it ends the value as usual.
int ReadIniList(const std::string& path, std::string_view section, std::string_view key,
                std::string& value, bool semicolons);

// Replaces the first matching key line of the first matching section, adds the key at the
// end of the section, or adds the section at the end of the file. The file is replaced as a
// whole (temporary file beside it, then rename), so a failure leaves it as it was. A key
// whose line the reader would not find again as this key (empty, beginning with "[" or ";",
// holding "=") is refused with kIniKeyRefused: its line would read as a section header, a
// comment or another key, and could hide the keys after it. links as for ReadIniKey; a link
// refused fails the write with kIniOpenFailed.
int WriteIniKey(const std::string& path, std::string_view section, std::string_view key,
                std::string_view value, fs::Links links = fs::Links::kFollow);

// Removes count bytes at offset.
int DeleteFileBytes(const std::string& path, long offset, long count);
// Inserts bytes at offset.
int InsertFileBytes(const std::string& path, std::string_view bytes, long offset);

}  // namespace config
