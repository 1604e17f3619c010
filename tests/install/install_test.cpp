// `cmake --install` of this build tree into a staging directory, with the prefix given at
// install time as tools/package and operators do: every program, page, document and service
// example lands under that prefix, and the unit made at install time names the program and
// the documentation of that prefix, not of the one the tree was configured with.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "install/key_lines.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Child;
using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::TempDir;
using install_tests::ValueOf;

// The files an installation must hold, relative to its prefix.
const std::vector<std::string> kInstalled = {
    "bin/dockrun",
    "bin/dockterm",
    "bin/dockipd",
    "share/man/man1/dockrun.1",
    "share/man/man1/dockterm.1",
    "share/man/man1/dockipd.1",
    "share/doc/dockrun/README.md",
    "share/doc/dockrun/linux.md",
    "share/doc/dockrun/operators.md",
    "share/doc/dockrun/examples/dockrun@.service",
    "share/doc/dockrun/examples/70-dockrun-cradle.rules",
    "share/doc/dockrun/examples/dockrun.ini",
    "share/doc/dockrun/examples/line.conf",
};

// One case a prefix; all in one test, as every install rewrites the build tree's unit.
TEST(Install, EveryPrefixGetsItsFilesAndAUnitNamingThem) {
  for (const std::string prefix : {"/usr", "/usr/local", "/opt/dockrun"}) {
    SCOPED_TRACE(prefix);
    TempDir stage;
    const std::string root = stage.path() + "root";
    Child install({DOCKRUN_CMAKE, "--install", DOCKRUN_BUILD_DIR, "--prefix", prefix}, -1,
                  {"DESTDIR=" + root});
    // Copying a few megabytes; a loaded machine may take its time.
    ASSERT_EQ(install.Wait(120s), 0) << install.output();

    for (const std::string& file : kInstalled)
      EXPECT_TRUE(Exists(root + prefix + "/" + file)) << file;

    const std::string unit = ReadFile(root + prefix + "/share/doc/dockrun/examples/dockrun@.service");
    EXPECT_EQ(ValueOf(unit, "ExecStart=").rfind(prefix + "/bin/dockrun --headless ", 0), 0u)
        << ValueOf(unit, "ExecStart=");
    EXPECT_NE(ValueOf(unit, "Documentation=").find("file:" + prefix + "/share/doc/dockrun/operators.md"),
              std::string::npos)
        << ValueOf(unit, "Documentation=");
    EXPECT_EQ(unit.find("@DOCKRUN_"), std::string::npos) << "a placeholder is left in the unit";
  }
}

}  // namespace
