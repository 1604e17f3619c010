// Fuzz target: the INI reader and writer. The input is a section, a key and a value, each
// ended by a NUL byte, and then the INI file itself. The key is written into the file, and
// the writer's promises are checked with the reader:
// - a write that fails leaves the file byte for byte as it was;
// - a key is refused exactly when it makes no key line: empty, holding "=", or starting
//   with ";" or "[" (a comment or a section header);
// - a write that succeeds reads back (when the value is one the reader returns unchanged:
//   not empty, no trailing blank, no ";" after its leading semicolons);
// - no other key of the file reads differently afterwards. Keys match as case-insensitive
//   prefixes, so "another key" is one whose section or key name is no prefix of the written
//   one's, nor the written one of it.
#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/nocase.h"
#include "config/ini.h"
#include "support/check.h"
#include "support/scratch_dir.h"

namespace {

constexpr size_t kCapacity = 1024;
constexpr size_t kProbesMax = 16;
const char kDefault[] = "\x01(default)";

bool Related(std::string_view a, std::string_view b) {
  return base::StartsWithNoCase(a, b) || base::StartsWithNoCase(b, a);
}

// Section and key names that occur in the file, as a person reading it would take them.
std::set<std::pair<std::string, std::string>> Probes(std::string_view file) {
  std::set<std::pair<std::string, std::string>> probes;
  std::string section;
  size_t pos = 0;
  while (pos < file.size() && probes.size() < kProbesMax) {
    size_t nl = file.find('\n', pos);
    if (nl == std::string_view::npos) nl = file.size();
    std::string_view line = file.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (line[0] == '[') {
      section = std::string(line.substr(1, line.find(']') - 1));
      continue;
    }
    const size_t eq = line.find('=');
    if (line[0] != ';' && eq != std::string_view::npos)
      probes.emplace(section, std::string(line.substr(0, eq)));
  }
  return probes;
}

struct Answer {
  int result;
  std::string value;
  bool operator==(const Answer& o) const { return result == o.result && value == o.value; }
};

Answer Read(const std::string& path, const std::string& section, const std::string& key) {
  Answer a;
  a.result = config::ReadIniKey(path, section, key, a.value, kDefault, kCapacity);
  return a;
}

// True when the key written as "key=" makes a line the reader takes for that key's line.
bool MakesKeyLine(std::string_view key) {
  return !key.empty() && key[0] != ';' && key[0] != '[' && key.find('=') == std::string_view::npos;
}

// True when the reader gives the value back exactly as it was written.
bool ReadsBackAsWritten(std::string_view value) {
  if (value.empty()) return false;
  if (value.size() > 1 && (value.back() == ' ' || value.back() == '\t')) return false;
  const size_t lead = value.find_first_not_of(';');
  return lead == std::string_view::npos || value.find(';', lead) == std::string_view::npos;
}

std::string_view NextPart(std::string_view& input) {
  const size_t nul = input.find('\0');
  std::string_view part = input.substr(0, nul);
  input.remove_prefix(nul == std::string_view::npos ? input.size() : nul + 1);
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::ScratchDir scratch;
  scratch.Clear();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string section(NextPart(input));
  const std::string key(NextPart(input));
  const std::string value(NextPart(input));
  const std::string file(input);

  const std::string path = scratch.path() + "/dockrun.ini";
  std::ofstream(path, std::ios::binary) << file;
  const auto probes = Probes(file);
  std::vector<Answer> before;
  for (const auto& [s, k] : probes) before.push_back(Read(path, s, k));

  const int written = config::WriteIniKey(path, section, key, value);
  if (written == config::kIniKeyRefused || written == 0)
    FUZZ_CHECK((written == 0) == MakesKeyLine(key), "key \"%s\": write result %d", key.c_str(),
               written);
  if (written != 0) {
    FUZZ_CHECK(fuzz::FileContent(path) == file, "a failed write (%d) changed the file", written);
    return 0;
  }
  if (ReadsBackAsWritten(value)) {
    const Answer got = Read(path, section, key);
    FUZZ_CHECK(got.result == config::kIniFound && got.value == value,
               "[%s] %s reads back as %d \"%s\"", section.c_str(), key.c_str(), got.result,
               got.value.c_str());
  }
  size_t i = 0;
  for (const auto& [s, k] : probes) {
    const Answer& was = before[i++];
    // The written key's own section (or one that could be taken for it) and a key that
    // could be taken for the written one may change; nothing else may.
    const bool same_section = Related(s, section) || base::StartsWithNoCase(section + "]\r\n", s);
    if (same_section && Related(k, key)) continue;
    const Answer now = Read(path, s, k);
    FUZZ_CHECK(now == was, "[%s] %s was %d \"%s\", is %d \"%s\"", s.c_str(), k.c_str(), was.result,
               was.value.c_str(), now.result, now.value.c_str());
  }
  return 0;
}
