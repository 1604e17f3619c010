#pragma once
// Key lines of the service files (systemd units, udev rules, options files): the values of
// the lines that begin with a key, as the tests of those files read them.
#include <sstream>
#include <string>
#include <vector>

namespace install_tests {

// Every line that starts with key, without the key, in file order.
inline std::vector<std::string> ValuesOf(const std::string& text, const std::string& key) {
  std::vector<std::string> values;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind(key, 0) == 0) values.push_back(line.substr(key.size()));
  return values;
}

// The first such line's value; "" when there is none.
inline std::string ValueOf(const std::string& text, const std::string& key) {
  std::vector<std::string> values = ValuesOf(text, key);
  return values.empty() ? std::string() : values.front();
}

// The lines of one section ("Unit" for [Unit]) up to the next section, as one text; "" when
// the file has no such section. Keys of a unit count only in their own section.
inline std::string SectionOf(const std::string& text, const std::string& name) {
  std::string section;
  bool inside = false;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line[0] == '[') {
      inside = line == "[" + name + "]";
      continue;
    }
    if (inside) section += line + "\n";
  }
  return section;
}

}  // namespace install_tests
