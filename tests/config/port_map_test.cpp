// The port map as the INI file gives it: commdevice mapped to a Linux path, the two-digit
// [ports] keys of the whole range, and nothing for keys written another way.
#include "config/port_map.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "support/temp_dir.h"

using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Collects only the filled slots, so comparing the result with an expected map also catches an
// entry stored under a wrong number.
std::map<int, std::string> Entries(const config::PortMap& map) {
  std::map<int, std::string> entries;
  for (int n = 0; n <= config::kPortMapHighest; ++n)
    if (!map.device[n].empty()) entries[n] = map.device[n];
  return entries;
}

TEST(ReadPortMap, CommdeviceAndTwoDigitEntries) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string file;  // "" for no file
    std::string commdevice;
    std::map<int, std::string> entries;
  };
  // "C:\dev\ttyACM0" loses its drive and has its backslashes turned, and "COM99" matches in
  // capitals. In the second case com1 and com004 lack the two-digit form and com02 has no value,
  // so port 3 alone remains, its path ending before the blank and the comment.
  const Case cases[] = {
      {"entries across the range; commdevice written the Windows way",
       "[setup]\r\ncommport=12\r\ncommdevice=C:\\dev\\ttyACM0\r\n"
       "[ports]\r\ncom01=/dev/ttyS0\r\ncom12=/dev/ttyUSB0\r\ncom32=/dev/ttyUSB1\r\n"
       "COM99=/dev/serial/by-id/usb-cradle\r\n",
       "/dev/ttyACM0",
       {{1, "/dev/ttyS0"}, {12, "/dev/ttyUSB0"}, {32, "/dev/ttyUSB1"},
        {99, "/dev/serial/by-id/usb-cradle"}}},
      {"one-digit and empty keys name no port; a comment ends a value",
       "[ports]\r\ncom1=/dev/ttyS5\r\ncom02=\r\ncom03=/dev/ttyUSB2 ; the cradle\r\n"
       "com004=/dev/ttyUSB4\r\n",
       "",
       {{3, "/dev/ttyUSB2"}}},
      {"entries of another section are not the map", "[setup]\r\ncom05=/dev/ttyUSB5\r\n", "", {}},
      {"no file", "", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string ini = dir / "dockrun.ini";
    // The cases share one directory, so the file of the previous case must be removed or the "no
    // file" case would read it.
    if (c.file.empty())
      std::remove(ini.c_str());
    else
      WriteFile(ini, c.file);
    const config::PortMap map = config::ReadPortMap(ini);
    EXPECT_EQ(map.commdevice, c.commdevice);
    EXPECT_EQ(Entries(map), c.entries);
  }
  // An empty path is accepted and gives an empty map.
  const config::PortMap none = config::ReadPortMap("");
  EXPECT_EQ(none.commdevice, "");
  EXPECT_TRUE(Entries(none).empty());
}

}  // namespace
