// Port discovery against sysfs and /dev fixture trees, numbered by a port map given as a value,
// with pseudo-terminals behind the /dev nodes where a cradle must answer the IR handshake.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "config/port_map.h"
#include "config/settings.h"
#include "serial/discovery.h"
#include "serial/port_device.h"
#include "support/pty.h"
#include "support/sysfs_tree.h"

using testing_support::PtyPair;

namespace {

constexpr const char* kCp2102 = "CP2102 USB to UART Bridge Controller";
constexpr const char* kCp2102Entry4 = "COM4 (CP2102 USB to UART Bridge";  // cut to 31

// Good for one-digit ports only: "COM4 (CP2102 USB to UART Bridge" is exactly 31 characters, while
// the same text with COM10 would be 32 and no longer match a cut entry.
std::string Entry(int port) { return "COM" + std::to_string(port) + " (CP2102 USB to UART Bridge"; }

// The fixture machine and the port map that the search is handed (the [ports] entries its
// caller read).
struct Tree : testing_support::SysfsTree {
  config::PortMap ports;
  void Map(int port, const std::string& path) { ports.device[port] = path; }
};

// Takes the map as it is at the time of the call, so every Map() call has to come first.
serial::SearchOptions Options(const Tree& tree) {
  serial::SearchOptions options;
  options.ports = tree.ports;
  return options;
}

// Keeps each non-empty name under its port number. Comparing the whole result also catches a port
// that should not have been listed.
std::map<int, std::string> Listed(const serial::PortTable& table) {
  std::map<int, std::string> listed;
  for (int n = 0; n < serial::kPortTableSize; ++n)
    if (!table.name[n].empty()) listed[n] = table.name[n];
  return listed;
}

struct Case {
  const char* what;
  std::function<void(Tree&)> build;
  std::map<int, std::string> listed;
  int suggested;
  std::string device;  // of the suggested port, under the tree's /dev; "" for none
};

TEST(PortDiscovery, TableAndSuggestionFromTheSystemLists) {
  const std::vector<Case> cases = {
      {"COM1 and a CP210x bridge mapped to COM4; ttyS without a UART left out",
       [](Tree& t) {
         t.Uart(0, "serial", 4);
         // The last argument decides, not the driver name: serial8250 with 0 is left out here,
         // while serial8250 with 4 becomes COM2 in the next case.
         for (int n = 1; n < 4; ++n) t.Uart(n, "serial8250", 0);
         t.Usb("ttyUSB0", "cp210x", kCp2102, "usb-Silicon_Labs_CP2102-if00-port0");
         t.Map(4, t.by_id("usb-Silicon_Labs_CP2102-if00-port0"));
       },
       {{1, "COM1"}, {4, kCp2102Entry4}}, 4, "serial/by-id/usb-Silicon_Labs_CP2102-if00-port0"},
      {"an unmapped bridge takes the lowest free number and its by-id link",
       [](Tree& t) {
         t.Uart(0, "serial", 4);
         t.Uart(1, "serial8250", 4);  // a legacy slot with a UART is a port
         // COM1 and COM2 belong to ttyS0 and ttyS1, so the lowest free number is 3.
         t.Usb("ttyUSB0", "cp210x", kCp2102, "usb-Silicon_Labs_CP2102-if00-port0");
       },
       {{1, "COM1"}, {2, "COM2"}, {3, Entry(3)}}, 3,
       "serial/by-id/usb-Silicon_Labs_CP2102-if00-port0"},
      {"a bridge whose number has no table entry marks nothing",
       [](Tree& t) {
         t.Uart(0, "serial", 4);
         t.Usb("ttyUSB0", "cp210x", kCp2102);
         // The bridge is dropped from the list and is not given a free number instead, and the
         // suggestion falls back to port 1.
         t.Map(32, t.dev("ttyUSB0"));
       },
       {{1, "COM1"}}, 1, "ttyS0"},
      {"a USB serial device of another maker is listed but not marked",
       [](Tree& t) {
         t.Uart(0, "serial", 4);
         // It gets the lowest free number, 2, but a plain "COM2" entry without the bridge text,
         // and the suggestion stays at 1.
         t.Usb("ttyUSB0", "ftdi_sio", "FT232R USB UART");
       },
       {{1, "COM1"}, {2, "COM2"}}, 1, "ttyS0"},
      {"a map entry that takes COM1 moves ttyS0 to a free number",
       [](Tree& t) {
         t.Uart(0, "serial", 4);
         t.Usb("ttyUSB0", "cp210x", kCp2102);
         // Map entries are honoured before ttyS0 gets its usual COM1, so ttyS0 has to move to 2.
         t.Map(1, t.dev("ttyUSB0"));
       },
       {{1, Entry(1)}, {2, "COM2"}}, 1, "ttyUSB0"},
      {"two unmapped bridges are numbered in name order and both marked",
       [](Tree& t) {
         // Added in the wrong order on purpose of the check: plain string order would also put
         // ttyUSB10 before ttyUSB9, yet ttyUSB9 must get the lower number, 2. The unmarked ttyACM0
         // comes before both and takes 1.
         t.Usb("ttyUSB10", "cp210x", kCp2102);
         t.Usb("ttyUSB9", "cp210x", kCp2102);
         t.Usb("ttyACM0", "cdc_acm", "");
       },
       {{1, "COM1"}, {2, Entry(2)}, {3, Entry(3)}}, 2, "ttyUSB9"},
      {"no tty class at all: an empty table and port 1",
       [](Tree& t) { t.RemoveTtyClass(); },
       {}, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree tree;
    c.build(tree);
    serial::PortTable table;
    EXPECT_EQ(serial::enumerate_ports(table, Options(tree), nullptr), c.suggested);
    EXPECT_EQ(Listed(table), c.listed);
    // For the empty table this checks that port 1 is suggested without any device behind it.
    EXPECT_EQ(table.device[c.suggested], c.device.empty() ? "" : tree.dev(c.device));
  }
}

TEST(PortDiscovery, UnpluggedBridgeLeavesItsEntryAndKeepsItsNumber) {
  Tree tree;
  tree.Uart(0, "serial", 4);
  tree.Usb("ttyUSB0", "cp210x", kCp2102, "usb-Silicon_Labs_CP2102-if00-port0");
  tree.Map(4, tree.by_id("usb-Silicon_Labs_CP2102-if00-port0"));
  serial::PortTable table;
  ASSERT_EQ(serial::enumerate_ports(table, Options(tree), nullptr), 4);
  ASSERT_EQ(table.name[4], kCp2102Entry4);

  tree.Unplug("ttyUSB0");
  // Another device plugged in meanwhile must not take the absent bridge's number.
  tree.Usb("ttyUSB1", "ftdi_sio", "FT232R USB UART");
  // The table still holds the first search's results. The second search must clear entry 4 itself,
  // or the absent bridge would stay listed and marked.
  EXPECT_EQ(serial::enumerate_ports(table, Options(tree), nullptr), 1);
  EXPECT_EQ(Listed(table), (std::map<int, std::string>{{1, "COM1"}, {2, "COM2"}}));
  EXPECT_EQ(table.device[2], tree.dev("ttyUSB1"));
}

// Echoes every probe byte (0x0F), as a cradle at the first hunt rate does; counts what came.
class EchoCradle {
 public:
  explicit EchoCradle(PtyPair& pty) : pty_(pty), thread_([this] { Run(); }) {}
  // Run() looks at stop_ at least once per 20 ms poll, so the join is short. The PtyPair must
  // outlive this object, because the thread uses its master until then.
  ~EchoCradle() {
    stop_ = true;
    thread_.join();
  }
  int received() const { return received_.load(); }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{pty_.master(), POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      uint8_t buf[64];
      // Reads only when data is reported. A bare hang-up counts as -1 and takes the pause below,
      // since poll would otherwise return at once each time and the loop would spin.
      ssize_t n = (p.revents & POLLIN) ? ::read(pty_.master(), buf, sizeof buf) : -1;
      if (n <= 0) {
        // No slave open: the master reports a hang-up until the next open.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      // Counts every byte, not just the probes, so a count of 0 means that nothing at all was read
      // from the line.
      received_ += static_cast<int>(n);
      for (ssize_t i = 0; i < n; ++i)
        if (buf[i] == 0x0F) (void)!::write(pty_.master(), &buf[i], 1);
    }
  }

  PtyPair& pty_;
  std::atomic<bool> stop_{false};
  std::atomic<int> received_{0};
  // Declared last because members are initialised in declaration order: the thread starts at once
  // and uses pty_, stop_ and received_.
  std::thread thread_;
};

class Recorder : public serial::SearchWindow {
 public:
  // Calls are kept in order and with repeats, so a test can compare the whole course of a search.
  void ShowField(int id, const std::string& text) override { fields.emplace_back(id, text); }
  void SearchDone() override { ++done; }
  std::vector<std::pair<int, std::string>> fields;
  int done = 0;
};

struct ProbeCase {
  const char* what;
  bool poll;
  int connect;
  int suggested;
  bool probed;
};

// COM1, then two bridges: the first held by another program, the second with a cradle.
TEST(PortDiscovery, ProbingConfirmsTheBridgeWhoseCradleAnswers) {
  // Without probing the first marked bridge, COM2, is suggested. With probing COM2 cannot be
  // confirmed, and the suggestion moves on to COM3.
  const std::vector<ProbeCase> cases = {
      {"poll flag and IRDA: the second bridge answers", true, config::kConnectIrda, 3, true},
      {"poll flag but USB: nothing is opened", true, config::kConnectUsb, 2, false},
      {"IRDA without the poll flag: nothing is opened", false, config::kConnectIrda, 2, false},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.what);
    Tree tree;
    PtyPair held_line, cradle_line;
    tree.Uart(0, "serial", 4);
    tree.Usb("ttyUSB0", "cp210x", "CP2102 USB to UART Bridge A", "usb-A-if00-port0",
             held_line.slave_path());
    tree.Usb("ttyUSB1", "cp210x", "CP2102 USB to UART Bridge B", "usb-B-if00-port0",
             cradle_line.slave_path());
    int err = 0;
    // The line must be taken before the search starts, as this is what makes the first bridge end
    // in "Cradle Not Found".
    base::UniqueFd holder = serial::OpenPortDevice(held_line.slave_path(), err);
    ASSERT_TRUE(holder) << err;
    // Declared after cradle_line, so it is destroyed first and its thread has ended before the
    // pseudo-terminal closes.
    EchoCradle cradle(cradle_line);

    serial::SearchOptions options = Options(tree);
    options.poll = c.poll;
    options.connect = c.connect;
    Recorder window;
    serial::PortTable table;
    EXPECT_EQ(serial::enumerate_ports(table, options, &window), c.suggested);

    // The window gets the full product name with driver and port. In the table the cut at 31
    // characters drops the final A or B, which is why both bridges compare equal to Entry() below.
    const std::string a = "CP2102 USB to UART Bridge A [cp210x] (COM2)";
    const std::string b = "CP2102 USB to UART Bridge B [cp210x] (COM3)";
    using Fields = std::vector<std::pair<int, std::string>>;
    // Field 551 names the bridge and 552 shows the progress of its probe. Without probing, only
    // the suggested bridge is named and 552 is never written.
    const Fields expected =
        c.probed ? Fields{{551, a},
                          {552, "Searching for Cradle"},
                          {552, "Cradle Not Found"},
                          {551, b},
                          {552, "Searching for Cradle"},
                          {552, "Cradle Found"}}
                 : Fields{{551, a}};
    EXPECT_EQ(window.fields, expected);
    EXPECT_EQ(Listed(table),
              (std::map<int, std::string>{{1, "COM1"}, {2, Entry(2)}, {3, Entry(3)}}));
    // Bytes at the cradle prove that its line was really opened and probed. In the other two cases
    // not one may arrive.
    EXPECT_EQ(cradle.received() > 0, c.probed);
    serial::ClosePortDevice(holder);
  }
}

}  // namespace
