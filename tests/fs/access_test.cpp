// The [access] policy: where paths lead on disk, which roots a list makes, what is inside
// them, which verbs are disabled, and the operations that refuse a link put on a checked path.
#include "fs/access.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "fs/filecopy.h"
#include "fs/fileio.h"
#include "fs/real_path.h"
#include "fs/replacement.h"
#include "support/temp_dir.h"

using namespace fs;
using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// The policy of the two texts; the lines about entries left out go to *problems.
AccessPolicy Policy(std::string_view roots, std::string_view disable,
                    std::vector<std::string>* problems = nullptr) {
  // Stands in when the caller passes no problems vector, so MakeAccessPolicy has one to fill in
  // either case; its lines are dropped on return.
  std::vector<std::string> ignored;
  return MakeAccessPolicy(roots, disable, problems ? problems : &ignored);
}

// d/root (the tree), d/outside beside it, d/root2 whose name begins like root's, and links.
class Tree : public ::testing::Test {
 protected:
  // Directories come first, since the files and links are put in them. A link needs no target when
  // it is made: symlink() only stores the text, so loop1 can name loop2 before that exists, and
  // dangling can name a file that no one has created.
  void SetUp() override {
    for (const char* dir : {"root", "root/sub", "outside", "root2"})
      ASSERT_EQ(::mkdir((d_ / dir).c_str(), 0755), 0);
    // The two files hold different words, so a read tells which side of the root's border it
    // reached.
    WriteFile(d_ / "root/file.txt", "inside");
    WriteFile(d_ / "outside/x.txt", "outside");
    Link("..", "root/up");                       // relative, to d
    Link(d_ / "outside", "root/abs_out");        // absolute, a directory out
    Link("../outside/new.txt", "root/dangling");  // to a file not there yet
    Link("loop2", "root/loop1");
    Link("loop1", "root/loop2");
    Link("root", "rootlink");                     // a root given as a link
    Link("sub", "root/in");                       // stays inside
  }
  void Link(const std::string& to, const std::string& name) {
    ASSERT_EQ(::symlink(to.c_str(), (d_ / name).c_str()), 0) << name;
  }
  // d without its trailing "/": resolved paths have none.
  std::string D() const { return d_.path().substr(0, d_.path().size() - 1); }

  // Each test gets its own fixture object and so its own tree; a test may remove links or add
  // files without disturbing the next. Expected paths are built from D() and compared with
  // resolved ones, so the temporary directory's own path must hold no link.
  TempDir d_;
};

// Links are followed as they are met and a ".." applies to the place reached so far: root/up leads
// to d, so root/up/outside is d/outside. A missing tail is kPathNew, but a ".." behind a missing
// directory or a plain file is kPathUnresolved, although striking out the text "newdir/.." would
// give a path that exists.
TEST_F(Tree, ResolveOnDiskWalksAsTheKernel) {
  const struct {
    std::string path;
    int rc;
    // Compared only when rc is not kPathUnresolved; the empty strings beside that code are
    // fillers, not expected output.
    std::string resolved;
  } cases[] = {
      {d_ / "root/file.txt", kPathExists, D() + "/root/file.txt"},
      {d_ / "root/sub/../file.txt", kPathExists, D() + "/root/file.txt"},
      {d_ / "root//sub/./", kPathExists, D() + "/root/sub"},
      {d_ / "root/in/../file.txt", kPathExists, D() + "/root/file.txt"},  // ".." of the target
      {d_ / "root/new.txt", kPathNew, D() + "/root/new.txt"},
      {d_ / "root/newdir/./new.txt", kPathNew, D() + "/root/newdir/new.txt"},
      {d_ / "root/newdir/../file.txt", kPathUnresolved, ""},
      {d_ / "root/abs_out/x.txt", kPathExists, D() + "/outside/x.txt"},
      {d_ / "root/dangling", kPathNew, D() + "/outside/new.txt"},
      {d_ / "root/up/outside", kPathExists, D() + "/outside"},
      {d_ / "rootlink/file.txt", kPathExists, D() + "/root/file.txt"},
      {d_ / "root/loop1", kPathUnresolved, ""},
      {d_ / "root/file.txt/x", kPathUnresolved, ""},
      {d_ / "root/file.txt/..", kPathUnresolved, ""},
      // The "/" is dropped here; PathAllowed puts it back, and the open fails as ever.
      {d_ / "root/file.txt/", kPathExists, D() + "/root/file.txt"},
      {"", kPathUnresolved, ""},
      {"/", kPathExists, "/"},
      {"/../..", kPathExists, "/"},
  };
  for (const auto& c : cases) {
    // A marker no case expects: a call that reports success without writing its result fails the
    // comparison below.
    std::string resolved = "untouched";
    EXPECT_EQ(ResolveOnDisk(c.path, &resolved), c.rc) << c.path;
    if (c.rc != kPathUnresolved) {
      EXPECT_EQ(resolved, c.resolved) << c.path;
    }
  }
}

// The working directory belongs to the whole process, so both results are kept in locals and the
// old directory is restored before they are checked. From d/root/sub, "../file.txt" is
// d/root/file.txt and "." is d/root/sub.
TEST_F(Tree, RelativePathsStartAtTheWorkingDirectory) {
  char before[4096];
  ASSERT_NE(::getcwd(before, sizeof before), nullptr);
  ASSERT_EQ(::chdir((d_ / "root/sub").c_str()), 0);
  std::string resolved;
  const int rc = ResolveOnDisk("../file.txt", &resolved);
  std::string dot;
  const int dot_rc = ResolveOnDisk(".", &dot);
  ASSERT_EQ(::chdir(before), 0);
  EXPECT_EQ(rc, kPathExists);
  EXPECT_EQ(resolved, D() + "/root/file.txt");
  EXPECT_EQ(dot_rc, kPathExists);
  EXPECT_EQ(dot, D() + "/root/sub");
}

// Only the last component is exempt from being followed, and only as a link: root/abs_out stays
// itself, while a final ".." is still walked, so root/sub/.. gives root and not a path ending in
// dots.
TEST_F(Tree, ResolveEntryKeepsALinkAtTheEnd) {
  std::string resolved;
  EXPECT_EQ(ResolveEntry(d_ / "root/abs_out", &resolved), kPathExists);
  EXPECT_EQ(resolved, D() + "/root/abs_out");
  EXPECT_EQ(ResolveEntry(d_ / "root/abs_out/x.txt", &resolved), kPathExists);
  EXPECT_EQ(resolved, D() + "/outside/x.txt") << "a link in the middle is followed";
  EXPECT_EQ(ResolveEntry(d_ / "root/gone.txt", &resolved), kPathNew);
  EXPECT_EQ(ResolveEntry(d_ / "root/sub/..", &resolved), kPathExists);
  EXPECT_EQ(resolved, D() + "/root");
}

// A bare prefix test is not enough: "/ab" begins with "/a", but the next character is no "/", so
// it lies outside. A tree contains itself. The tree "/" is the special case, as it already ends in
// the separator: in "/a/b" the character after it is "a", and the path is still inside.
TEST(InsideTree, ComparesWholeComponents) {
  EXPECT_TRUE(InsideTree("/a/b", "/a"));
  EXPECT_TRUE(InsideTree("/a", "/a"));
  EXPECT_FALSE(InsideTree("/ab", "/a"));
  EXPECT_FALSE(InsideTree("/a", "/a/b"));
  EXPECT_FALSE(InsideTree("/", "/a"));
  EXPECT_TRUE(InsideTree("/a/b", "/"));
  EXPECT_TRUE(InsideTree("/", "/"));
}

TEST_F(Tree, RootsListAndWhatPasses) {
  std::string windows = "C:" + d_ / "root\\";
  for (char& c : windows)
    if (c == '/') c = '\\';
  // Each row is a roots list, a path asked for and the answer. In "second root" the list has two
  // entries, and root/in/x passes by the second: in leads to sub, so the new file is root/sub/x. A
  // root that does not exist yet still admits paths below it.
  const struct {
    const char* name;
    std::string roots;
    std::string path;
    bool allowed;
    std::string resolved;
  } cases[] = {
      {"plain", d_ / "root", d_ / "root/file.txt", true, D() + "/root/file.txt"},
      {"root itself", d_ / "root", d_ / "root", true, D() + "/root"},
      {"root with its slash", d_ / "root", d_ / "root/", true, D() + "/root/"},
      {"trailing slash stays", d_ / "root/", d_ / "root/sub/", true, D() + "/root/sub/"},
      {"new file inside", d_ / "root", d_ / "root/new.txt", true, D() + "/root/new.txt"},
      {"new file outside", d_ / "root", d_ / "outside/new.txt", false, ""},
      {"dotdot out", d_ / "root", d_ / "root/../outside/x.txt", false, ""},
      {"name that begins like the root", d_ / "root", d_ / "root2/x", false, ""},
      {"link out", d_ / "root", d_ / "root/abs_out/x.txt", false, ""},
      {"dangling link out", d_ / "root", d_ / "root/dangling", false, ""},
      {"loop", d_ / "root", d_ / "root/loop1", false, ""},
      {"empty path", d_ / "root", "", false, ""},
      {"blanks and empty entries", " ; " + d_ / "root" + " ;;\t", d_ / "root/file.txt", true,
       D() + "/root/file.txt"},
      {"windows form", windows, d_ / "root/sub", true, D() + "/root/sub"},
      {"root given as a link", d_ / "rootlink", d_ / "root/file.txt", true,
       D() + "/root/file.txt"},
      {"through the root's link", d_ / "root", d_ / "rootlink/file.txt", true,
       D() + "/root/file.txt"},
      {"second root", d_ / "outside;" + d_ / "root", d_ / "root/in/x", true, D() + "/root/sub/x"},
      {"root not there yet", d_ / "later", d_ / "later/x.txt", true, D() + "/later/x.txt"},
      {"root not there yet, other path", d_ / "later", d_ / "root/file.txt", false, ""},
      {"root that is a file: none left", d_ / "root/file.txt", d_ / "root/file.txt", false, ""},
      {"unresolvable root: none left", d_ / "root/loop1", d_ / "root/file.txt", false, ""},
      {"the file system's root", "/", d_ / "outside/x.txt", true, D() + "/outside/x.txt"},
  };
  for (const auto& c : cases) {
    const AccessPolicy policy = Policy(c.roots, "");
    // Holds even for the rows whose only root was left out. A list that named something but kept
    // no usable root must refuse paths; were confined false there, it would let every path
    // through.
    EXPECT_TRUE(policy.confined) << c.name;
    std::string resolved = "untouched";
    EXPECT_EQ(PathAllowed(policy, c.path, &resolved), c.allowed) << c.name;
    if (c.allowed) {
      EXPECT_EQ(resolved, c.resolved) << c.name;
    }
  }
}

// The reports come in the order of the entries. A root that does not exist is reported but kept,
// with its resolved path in the message; the two left out are quoted as they were given.
TEST_F(Tree, EntriesThatCannotServeAreReported) {
  std::vector<std::string> problems;
  const AccessPolicy policy =
      Policy(d_ / "root/file.txt;" + d_ / "later;" + d_ / "root/loop1", "", &problems);
  EXPECT_EQ(RootsText(policy), D() + "/later");
  EXPECT_EQ(problems, (std::vector<std::string>{
                          "[access] root is no directory, left out: " + d_ / "root/file.txt",
                          "[access] root does not exist: " + D() + "/later",
                          "[access] root cannot be resolved, left out: " + d_ / "root/loop1",
                      }));
  // Emptied so that the last check sees only the second policy's reports: a good root and a
  // disabled verb give none.
  problems.clear();
  (void)Policy(d_ / "root", "EXEC", &problems);
  EXPECT_TRUE(problems.empty());
}

// A list of blanks and separators counts as no list, unlike one whose entries were all left out.
// The path then comes back unchanged, even the empty one, which ResolveOnDisk cannot resolve.
TEST_F(Tree, WithoutRootsEveryPathPassesAsItIs) {
  for (const std::string& roots : {std::string(), std::string(" ; ;")}) {
    const AccessPolicy policy = Policy(roots, "");
    EXPECT_FALSE(policy.confined);
    for (const std::string& path : {d_ / "root/abs_out/x.txt", std::string("../../etc"),
                                    std::string("")}) {
      std::string resolved = "untouched";
      EXPECT_TRUE(PathAllowed(policy, path, &resolved)) << path;
      EXPECT_EQ(resolved, path);
    }
  }
}

// With true as the last argument the link itself is judged: root/abs_out stands inside the root
// although it leads out. Without it the same path is refused for its target, and a link in the
// middle is followed either way, so root/abs_out/x.txt is refused too.
TEST_F(Tree, AnEntryIsCheckedWhereItStands) {
  const AccessPolicy policy = Policy(d_ / "root", "");
  std::string resolved;
  EXPECT_TRUE(PathAllowed(policy, d_ / "root/abs_out", &resolved, true));
  EXPECT_EQ(resolved, D() + "/root/abs_out");
  EXPECT_FALSE(PathAllowed(policy, d_ / "root/abs_out", &resolved));
  EXPECT_FALSE(PathAllowed(policy, d_ / "root/abs_out/x.txt", &resolved, true));
}

TEST(VerbDisabled, NamesCoverTheirVariantsNotTheirStems) {
  // Blanks around a name, its case and empty entries do not matter: DisabledText gives the names
  // in capitals, in the order listed.
  const AccessPolicy policy = Policy("", " exec ,DELETED,, GetCallNo ");
  EXPECT_FALSE(policy.confined);
  EXPECT_EQ(DisabledText(policy), "EXEC,DELETED,GETCALLNO");
  // A listed name covers longer verbs that begin with it, so EXEC takes EXECD along, but not
  // shorter ones: DELETED leaves DELETE and DELETEX enabled. GETCALLNX does not begin with
  // GETCALLNO and is caught through its keyword.
  const struct {
    const char* verb;
    const char* keyword;
    bool disabled;
  } cases[] = {
      {"EXEC", "EXEC", true},           {"EXECD", "EXEC", true},
      {"DELETED", "DELETE", true},      {"DELETEDX", "DELETE", true},
      {"DELETE", "DELETE", false},      {"DELETEX", "DELETE", false},
      {"GETCALLNX", "GETCALLNO", true},  // the table hands it to GETCALLNO
      {"GETCALLNO", "GETCALLNO", true}, {"VERSION", "VERSION", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(VerbDisabled(policy, c.verb, c.keyword), c.disabled) << c.verb;
  // The flag works with an empty list of names, while a policy left at its defaults leaves EXEC
  // enabled.
  AccessPolicy all;
  all.all_disabled = true;
  EXPECT_TRUE(VerbDisabled(all, "VERSION", "VERSION"));
  EXPECT_FALSE(VerbDisabled(AccessPolicy{}, "EXEC", "EXEC"));
}

// What a link put on a checked path after the check meets: the operations given such a path
// with Links::kRefuse fail instead of following it, and leave what it points to alone.
TEST_F(Tree, ResolvedPathsRefuseLinks) {
  const std::string in = d_ / "root/file.txt";
  const std::string mid = d_ / "root/abs_out/x.txt";  // a directory link in the middle
  const std::string end = d_ / "root/dangling";      // a link at the end, to a new file

  EXPECT_TRUE(OpenFile(in, O_RDONLY | O_CLOEXEC, Links::kRefuse));
  // Cleared so that the ELOOP checked below can come only from this open.
  errno = 0;
  EXPECT_FALSE(OpenFile(mid, O_RDONLY | O_CLOEXEC, Links::kRefuse));
  EXPECT_EQ(errno, ELOOP);
  // With O_CREAT, following the dangling link would create outside/new.txt, so the next check
  // looks for that file as well as for the failed open.
  EXPECT_FALSE(OpenFile(end, O_WRONLY | O_CREAT | O_CLOEXEC, Links::kRefuse, 0644));
  EXPECT_FALSE(Exists(d_ / "outside/new.txt"));
  // The same path opens when links are followed, which shows that the refusal above was due to the
  // link and not to a missing file.
  EXPECT_TRUE(OpenFile(mid, O_RDONLY | O_CLOEXEC, Links::kFollow)) << "as ever without";

  // One object serves all the opens: four refused ones must leave it fit for the good one after
  // them. A final "/" does not hide a link, so abs_out/ gives ELOOP, while the real directory sub/
  // gives EISDIR.
  FileReplacement out;
  EXPECT_EQ(out.Open(mid, FileReplacement::Rules::kPlainOpen, Links::kRefuse), ELOOP);
  EXPECT_EQ(out.Open(end, FileReplacement::Rules::kPlainOpen, Links::kRefuse), ELOOP);
  EXPECT_EQ(out.Open(d_ / "root/abs_out/", FileReplacement::Rules::kPlainOpen, Links::kRefuse),
            ELOOP);
  EXPECT_EQ(out.Open(d_ / "root/sub/", FileReplacement::Rules::kPlainOpen, Links::kRefuse),
            EISDIR);
  EXPECT_FALSE(Exists(d_ / "outside/new.txt"));
  // An assertion, since the write below needs the descriptor this open provides.
  ASSERT_EQ(out.Open(d_ / "root/sub/fresh.txt", FileReplacement::Rules::kPlainOpen,
                     Links::kRefuse),
            0);
  ASSERT_TRUE(WriteAll(out.fd(), "fresh", 5));
  const char* step = nullptr;
  EXPECT_EQ(out.Commit(step), 0);
  EXPECT_EQ(ReadFile(d_ / "root/sub/fresh.txt"), "fresh");

  CopyTimings quick;
  quick.lock_attempts = 1;
  CopyFailure failure;
  // The code tells which side was refused: a link in the target gives kCopyTargetFailed, one in
  // the source kCopySourceFailed. Neither may leave a file behind, which is checked before the
  // good copy creates root/copy.txt.
  EXPECT_EQ(DoCopy(in, end, false, &failure, quick, Links::kRefuse), kCopyTargetFailed);
  EXPECT_EQ(DoCopy(mid, d_ / "root/copy.txt", false, &failure, quick, Links::kRefuse),
            kCopySourceFailed);
  EXPECT_FALSE(Exists(d_ / "outside/new.txt"));
  EXPECT_FALSE(Exists(d_ / "root/copy.txt"));
  EXPECT_EQ(DoCopy(in, d_ / "root/copy.txt", false, &failure, quick, Links::kRefuse), 0);
  EXPECT_EQ(ReadFile(d_ / "root/copy.txt"), "inside");

  errno = 0;
  // Following the directory link here would delete outside/x.txt, a file beyond the root.
  EXPECT_EQ(RemoveFile(mid, Links::kRefuse), -1);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_TRUE(Exists(d_ / "outside/x.txt"));
  // Removal differs from opening: a link as the last component is accepted, because removing it
  // does not touch its target. This comes last, as mid leads through this link.
  EXPECT_EQ(RemoveFile(d_ / "root/abs_out", Links::kRefuse), 0) << "the link itself goes";
  EXPECT_TRUE(Exists(d_ / "outside/x.txt"));
}

}  // namespace
