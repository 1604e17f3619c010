#include "config/ini.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_dir.h"

using namespace config;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// One file and one lookup. The expected results are 0 for a value found, 1 for no such key or
// section, 2 for an empty value, 3 for one too long for capacity, and 100 when the key occurs only
// commented out.
struct ReadCase {
  const char* name;
  std::string file;
  const char* section;
  const char* key;
  size_t capacity;
  int result;
  std::string value;
};

// Makes a failing case print its name instead of a dump of the struct's bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class IniRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(IniRead, FindsValueAndResult) {
  const ReadCase& c = GetParam();
  TempDir dir;
  WriteFile(dir / "x.ini", c.file);
  // A starting text that no case expects shows that value is overwritten on failure too, here with
  // the empty default.
  std::string value = "untouched";
  EXPECT_EQ(ReadIniKey(dir / "x.ini", c.section, c.key, value, "", c.capacity), c.result);
  EXPECT_EQ(value, c.value);
}

const std::string k70(70, 'v');
// "a=" and 253 letters fill a piece of 255 characters exactly, so "y=tail" begins the next piece
// and is read as a line of its own.
const std::string kLongLine = "a=" + std::string(253, 'A') + "y=tail\r\n";

// Section and key names match as prefixes: "host" finds "hostname=x" and "setup" finds "[setupx]".
// Only the first matching section is searched. Length is judged before the comment is removed:
// "ab;" and 61 blanks make 64 characters, which capacity 64 refuses although "ab" would fit.
// Semicolons at the very start of a value belong to it, so ";;a;b" gives ";;a".
INSTANTIATE_TEST_SUITE_P(
    Cases, IniRead,
    ::testing::Values(
        ReadCase{"comment_ends_value", "[setup]\r\nhost=srv1 ; primary server\r\n", "setup",
                 "host", 64, 0, "srv1"},
        ReadCase{"leading_blank_kept", "[setup]\r\nhost = srv1\r\n", "setup", "host", 64, 0,
                 " srv1"},
        ReadCase{"case_ignored", "[Setup]\r\nHOST=srv1\r\n", "setup", "host", 64, 0, "srv1"},
        ReadCase{"section_prefix", "[setupx]\nhost=a\n", "setup", "host", 64, 0, "a"},
        ReadCase{"key_prefix", "[setup]\nhostname=x\n", "setup", "host", 64, 0, "x"},
        ReadCase{"header_without_bracket", "[setup\nhost=a\n", "setup", "host", 64, 0, "a"},
        ReadCase{"only_commented", "[setup]\r\n;host=old\r\n", "setup", "host", 64, 100, ""},
        ReadCase{"commented_then_real", "[setup]\r\n;host=old\r\nhost=new\r\n", "setup", "host",
                 64, 0, "new"},
        ReadCase{"comment_outside_section", ";host=old\r\n[setup]\r\nport=1\r\n", "setup",
                 "host", 64, 1, ""},
        ReadCase{"empty_value", "[setup]\r\nhost=\r\n", "setup", "host", 64, 2, ""},
        ReadCase{"value_too_long", "[setup]\r\nhost=" + k70 + "\r\n", "setup", "host", 64, 3,
                 ""},
        ReadCase{"raw_length_counts", "[setup]\r\nhost=ab;" + std::string(61, ' ') + "\r\n",
                 "setup", "host", 64, 3, ""},
        ReadCase{"before_first_section", "host=a\r\n[setup]\r\nport=1\r\n", "setup", "host", 64,
                 1, ""},
        ReadCase{"second_section_same_name", "[setup]\r\nport=1\r\n[setup]\r\nhost=a\r\n",
                 "setup", "host", 64, 1, ""},
        ReadCase{"line_without_equals_passed_over", "[setup]\nhost\nhost=b\n", "setup", "host",
                 64, 0, "b"},
        ReadCase{"leading_semicolons_kept", "[s]\nk=;;a;b\n", "s", "k", 64, 0, ";;a"},
        ReadCase{"trailing_blanks_removed", "[s]\nk=a b  \t\n", "s", "k", 64, 0, "a b"},
        ReadCase{"first_character_stays", "[s]\nk= \n", "s", "k", 64, 0, " "},
        ReadCase{"missing_section", "[other]\nk=1\n", "s", "k", 64, 1, ""},
        ReadCase{"long_line_tail_is_a_line", "[s]\r\n" + kLongLine, "s", "y", 64, 0, "tail"},
        ReadCase{"long_line_head_is_cut", "[s]\r\n" + kLongLine, "s", "a", 1024, 0,
                 std::string(253, 'A')}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// Lists ([access] roots= and disable=): ";" kept or a comment, and a line too long for one
// piece refused rather than cut.
struct ListCase {
  const char* name;
  std::string line;
  // True keeps ";" as part of the value, as a list of paths needs; false lets it start a comment.
  bool semicolons;
  int result;
  std::string value;
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class IniList : public ::testing::TestWithParam<ListCase> {};

TEST_P(IniList, ReadsTheWholeListOrNothing) {
  const ListCase& c = GetParam();
  TempDir dir;
  // The section after [access] has a key k too, so the "missing" case would return "v" if the
  // search ran past the next header.
  WriteFile(dir / "x.ini", "[access]\r\n" + c.line + "[next]\r\nk=v\r\n");
  std::string value = "untouched";
  EXPECT_EQ(ReadIniList(dir / "x.ini", "access", "k", value, c.semicolons), c.result);
  EXPECT_EQ(value, c.value);
}

// Only the LF is left over for the next piece, and that must not count as a value too long.
const std::string k252(252, 'r');  // "k=", these and CR fill one piece exactly

// With 260 characters after "k=" the value itself runs past the piece and is refused with 3. The
// 300-character comment also runs past it, but the ";" already lies in the first piece, so "EXEC"
// is known to be complete.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniList,
    ::testing::Values(
        ListCase{"semicolons_separate", "k=/a;/b ; \r\n", true, 0, "/a;/b ;"},
        ListCase{"semicolon_starts_a_comment", "k=EXEC, LOAD ; not these\r\n", false, 0,
                 "EXEC, LOAD"},
        ListCase{"too_long_is_refused", "k=" + std::string(260, 'x') + "\r\n", true, 3, ""},
        ListCase{"too_long_comment_is_no_cut", "k=EXEC;" + std::string(300, 'c') + "\r\n",
                 false, 0, "EXEC"},
        ListCase{"line_break_alone_past_the_piece", "k=" + k252 + "\r\n", true, 0, k252},
        ListCase{"key_prefix_as_every_key", "kx=1\r\n", true, 0, "1"},
        ListCase{"empty", "k=\r\n", true, 2, ""},
        ListCase{"missing", "other=1\r\n", true, 1, ""}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

TEST(IniReadDefaults, DefaultTextAndItsLimit) {
  TempDir dir;
  std::string value = "old";
  EXPECT_EQ(ReadIniKey(dir / "absent.ini", "setup", "host", value, "dflt", 64), 1);
  EXPECT_EQ(value, "dflt");
  value = "old";
  // A default of four characters does not fit capacity 4, which needs room for one more. The
  // result is 4 and, unlike in the other failures, value keeps its old text.
  EXPECT_EQ(ReadIniKey(dir / "absent.ini", "setup", "host", value, "abcd", 4), 4);
  EXPECT_EQ(value, "old");
  // A found value never looks at the default.
  WriteFile(dir / "x.ini", "[s]\nk=v\n");
  EXPECT_EQ(ReadIniKey(dir / "x.ini", "s", "k", value, "abcd", 4), 0);
  EXPECT_EQ(value, "v");
}

// The whole file before and after one write to section "setup"; comparing all of it shows that no
// other line changed.
struct WriteCase {
  const char* name;
  std::string before;
  const char* key;
  const char* value;
  std::string after;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class IniWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(IniWrite, EditsOnlyTheKeyLine) {
  const WriteCase& c = GetParam();
  TempDir dir;
  WriteFile(dir / "x.ini", c.before);
  // A failed write ends the case here, since comparing the file would then add nothing.
  ASSERT_EQ(WriteIniKey(dir / "x.ini", "setup", c.key, c.value), 0);
  EXPECT_EQ(ReadFile(dir / "x.ini"), c.after);
}

// The written line takes the caller's spelling of the key, ends in CR LF even among LF lines, and
// loses any comment the old line had: "HOST=a ; note" becomes "host=b". A new key goes at the end
// of its section, and a missing section at the end of the file. If the last line there has no line
// break, it gets one first, so "port=1" does not run into "host=b".
INSTANTIATE_TEST_SUITE_P(
    Cases, IniWrite,
    ::testing::Values(
        WriteCase{"replace_in_place",
                  "; head\r\n[setup]\r\nHOST=a ; note\r\nport=1\r\n[other]\r\nhost=z\r\n", "host",
                  "b", "; head\r\n[setup]\r\nhost=b\r\nport=1\r\n[other]\r\nhost=z\r\n"},
        WriteCase{"add_before_next_section", "[setup]\r\nport=1\r\n[other]\r\nx=1\r\n", "host",
                  "b", "[setup]\r\nport=1\r\nhost=b\r\n[other]\r\nx=1\r\n"},
        WriteCase{"add_section_at_end", "[other]\r\nx=1\r\n", "host", "b",
                  "[other]\r\nx=1\r\n[setup]\r\nhost=b\r\n"},
        WriteCase{"section_of_unterminated_file", "[other]\r\nx=1", "host", "b",
                  "[other]\r\nx=1\r\n[setup]\r\nhost=b\r\n"},
        WriteCase{"key_of_unterminated_last_section", "[setup]\nport=1", "host", "b",
                  "[setup]\nport=1\r\nhost=b\r\n"},
        WriteCase{"unterminated_key_line_replaced", "[setup]\nhost=a", "host", "b",
                  "[setup]\nhost=b\r\n"},
        WriteCase{"lf_lines_elsewhere_kept", "[setup]\nport=1\nhost=a\n;c\n", "host", "b",
                  "[setup]\nport=1\nhost=b\r\n;c\n"},
        WriteCase{"key_before_first_section_untouched", "host=a\r\n[setup]\r\n", "host", "b",
                  "host=a\r\n[setup]\r\nhost=b\r\n"},
        WriteCase{"comment_line_never_replaced", "[setup]\r\n;host=a\r\n", "host", "b",
                  "[setup]\r\n;host=a\r\nhost=b\r\n"},
        WriteCase{"empty_file", "", "logfile", "APPEND", "[setup]\r\nlogfile=APPEND\r\n"}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

TEST(IniWriteFile, CreatesMissingFileAndReadsBack) {
  TempDir dir;
  ASSERT_EQ(WriteIniKey(dir / "new.ini", "setup", "logfile", "APPEND"), 0);
  EXPECT_EQ(ReadFile(dir / "new.ini"), "[setup]\r\nlogfile=APPEND\r\n");
  // A ";" in the value is written as given but starts a comment when read, so "a;b" comes back as
  // "a".
  ASSERT_EQ(WriteIniKey(dir / "new.ini", "setup", "host", "a;b"), 0);
  std::string value;
  EXPECT_EQ(ReadIniKey(dir / "new.ini", "setup", "host", value, "", 64), 0);
  EXPECT_EQ(value, "a");
  // No temporary file is left beside it.
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) (void)e, ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(IniWriteFile, RefusesLinesThatWouldNotReadBack) {
  TempDir dir;
  const std::string before = "[setup]\r\nhost=a\r\n";
  WriteFile(dir / "x.ini", before);
  // "host=" + value + CR LF is 255 characters at most.
  EXPECT_EQ(WriteIniKey(dir / "x.ini", "setup", "host", std::string(248, 'v')), 0);
  EXPECT_EQ(WriteIniKey(dir / "x.ini", "setup", "host", std::string(249, 'v')), kIniLineTooLong);
  // With a new section the header counts too.
  EXPECT_EQ(WriteIniKey(dir / "x.ini", "new", "host", std::string(245, 'v')), kIniLineTooLong);
  // A line break inside the value would add a second key line to the file, so it is refused with
  // the same code as a line too long.
  EXPECT_EQ(WriteIniKey(dir / "x.ini", "setup", "host", "a\r\npassword=x"), kIniLineTooLong);
  std::string value;
  // The 248 characters come from the one accepted write, so finding them shows that the refused
  // calls changed nothing. The capacity is 1024 because 64 would refuse this value.
  ReadIniKey(dir / "x.ini", "setup", "host", value, "", 1024);
  EXPECT_EQ(value, std::string(248, 'v'));
  EXPECT_EQ(ReadIniKey(dir / "x.ini", "setup", "password", value, "", 64), 1);
}

// A key whose line the reader would take for a section header, a comment or another key is
// refused and changes nothing; the keys after it in the file still read. Keys with blanks or
// a ";" inside still make key lines that read back.
TEST(IniWriteFile, RefusesKeysThatWouldNotReadBackAsThemselves) {
  TempDir dir;
  const std::string before = "[setup]\r\nhost=a\r\n[modem init]\r\ninit1=ATZ\r\n";
  for (const char* key : {"[modem init", "[x", "a=b", ";init1", ""}) {
    WriteFile(dir / "x.ini", before);
    EXPECT_EQ(WriteIniKey(dir / "x.ini", "setup", key, "1"), kIniKeyRefused) << key;
    EXPECT_EQ(ReadFile(dir / "x.ini"), before) << key;
    std::string value;
    EXPECT_EQ(ReadIniKey(dir / "x.ini", "modem init", "init1", value, "", 64), kIniFound) << key;
  }
  for (const char* key : {"a;b", " lead", "trail ", "x[y"}) {
    WriteFile(dir / "x.ini", before);
    ASSERT_EQ(WriteIniKey(dir / "x.ini", "setup", key, "1"), 0) << key;
    std::string value;
    EXPECT_EQ(ReadIniKey(dir / "x.ini", "setup", key, value, "", 64), kIniFound) << key;
    EXPECT_EQ(value, "1") << key;
  }
}

// IniReadsBack agrees with a real write and read of the key line, and says no exactly where
// the reader changes the value.
TEST(IniReadsBack, AgreesWithTheReader) {
  const struct {
    std::string value;
    bool back;
  } cases[] = {
      {"/w/a;b.txt", false},        {"/w/c.txt ", false},   {"/w/c.txt\t", false},
      {"", false},                  {std::string(249, 'v'), false},
      {"/w/c.txt", true},           {" lead", true},        {";;semi", true},
      {";;;", true},                {" ", true},            {"a=b", true},
      {std::string(248, 'v'), true},
  };
  TempDir dir;
  for (const auto& c : cases) {
    EXPECT_EQ(IniReadsBack("sent", c.value, 256), c.back) << '"' << c.value << '"';
    WriteFile(dir / "r.ini", "[setup]\r\n");
    std::string got;
    const bool written = WriteIniKey(dir / "r.ini", "setup", "sent", c.value) == 0;
    const bool same = written && ReadIniKey(dir / "r.ini", "setup", "sent", got, "", 256) == 0 &&
                      got == c.value;
    EXPECT_EQ(IniReadsBack("sent", c.value, 256), same) << '"' << c.value << '"';
  }
  EXPECT_FALSE(IniReadsBack("sent", std::string(70, 'v'), 64)) << "too long for the buffer";
  for (const char* key : {"[sent", ";sent", "se=nt", ""})
    EXPECT_FALSE(IniReadsBack(key, "x", 256)) << key;
}

// With Links::kRefuse (a path the access check resolved) a link in the file's place is not
// followed: it reads as no file, a write fails and the link's target stays as it was.
TEST(IniWriteFile, RefusedLinkIsNeitherReadNorWritten) {
  TempDir dir;
  const std::string target = "[setup]\r\nsent=old\r\n";
  WriteFile(dir / "outside.ini", target);
  ASSERT_EQ(::symlink((dir / "outside.ini").c_str(), (dir / "link.ini").c_str()), 0);
  std::string value;
  EXPECT_EQ(ReadIniKey(dir / "link.ini", "setup", "sent", value, "", 256, fs::Links::kRefuse),
            kIniNotFound);
  EXPECT_EQ(value, "");
  EXPECT_EQ(WriteIniKey(dir / "link.ini", "setup", "sent", "new", fs::Links::kRefuse),
            kIniOpenFailed);
  EXPECT_EQ(ReadFile(dir / "outside.ini"), target);
  // The same path without links on it is read and written as ever.
  EXPECT_EQ(WriteIniKey(dir / "outside.ini", "setup", "sent", "new", fs::Links::kRefuse), 0);
  EXPECT_EQ(ReadIniKey(dir / "outside.ini", "setup", "sent", value, "", 256, fs::Links::kRefuse),
            kIniFound);
  EXPECT_EQ(value, "new");
}

TEST(IniWriteFile, KeepsModeAndSymbolicLink) {
  TempDir dir;
  WriteFile(dir / "real.ini", "[setup]\r\nhost=a\r\n");
  ::chmod((dir / "real.ini").c_str(), 0640);
  // The link target is relative, so it is resolved from the link's own directory and not from the
  // working directory.
  ASSERT_EQ(::symlink("real.ini", (dir / "link.ini").c_str()), 0);
  ASSERT_EQ(WriteIniKey(dir / "link.ini", "setup", "host", "b"), 0);
  struct stat st;
  // lstat looks at the link itself. Had the new file taken the link's name, this would report a
  // regular file and real.ini would still hold the old value.
  ASSERT_EQ(::lstat((dir / "link.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::stat((dir / "real.ini").c_str(), &st), 0);
  // The mask drops the file type and keeps the permission bits together with set-user-ID,
  // set-group-ID and sticky.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadFile(dir / "real.ini"), "[setup]\r\nhost=b\r\n");
}

TEST(IniWriteFile, FailedWriteLeavesFileAsItWas) {
  TempDir dir;
  // This content is 227 bytes long, well over the 50 allowed below, so the new text cannot be
  // written in full.
  std::string before = "[setup]\r\nhost=a\r\n" + std::string(200, ';') + "\r\nport=1\r\n";
  WriteFile(dir / "x.ini", before);
  // A file size limit makes the write stop half-way, as a full disk would (for root too).
  struct rlimit old_limit;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit small = old_limit;
  // Only the soft limit is lowered; the hard limit stays, so an unprivileged process can raise it
  // again.
  small.rlim_cur = 50;
  // Crossing the limit raises SIGXFSZ, which ends the process by default. Ignored, it leaves the
  // write to fail with an error.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked only after the limit and handler are restored, because a
  // failure message written to a file would meet the same limit.
  int rc = WriteIniKey(dir / "x.ini", "setup", "host", "bb");
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(rc, kIniShortWrite);
  EXPECT_EQ(ReadFile(dir / "x.ini"), before);
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) (void)e, ++entries;
  EXPECT_EQ(entries, 1) << "the temporary file must go";
}

TEST(IniWriteFile, UnreadableFileIsOpenFailure) {
  TempDir dir;
  ::mkdir((dir / "sub.ini").c_str(), 0755);
  EXPECT_EQ(WriteIniKey(dir / "sub.ini", "setup", "host", "b"), kIniOpenFailed);
  // A missing file is created, but a missing directory is not, so this is an open failure.
  EXPECT_EQ(WriteIniKey(dir / "nodir/x.ini", "setup", "host", "b"), kIniOpenFailed);
}

TEST(IniFileBytes, DeleteAndInsert) {
  TempDir dir;
  WriteFile(dir / "f", "0123456789");
  // The arguments are offset, then count: 3 bytes from offset 2 removes "234". Inserting at 7, the
  // length by then, appends.
  EXPECT_EQ(DeleteFileBytes(dir / "f", 2, 3), 0);
  EXPECT_EQ(ReadFile(dir / "f"), "0156789");
  EXPECT_EQ(InsertFileBytes(dir / "f", "abc", 7), 0);
  EXPECT_EQ(ReadFile(dir / "f"), "0156789abc");
  EXPECT_EQ(InsertFileBytes(dir / "f", "<", 0), 0);
  EXPECT_EQ(ReadFile(dir / "f"), "<0156789abc");
  // The file has 11 bytes. Offset 20 lies past its end, and deleting 10 bytes from offset 8 would
  // need 18; both calls must leave the content alone.
  EXPECT_EQ(InsertFileBytes(dir / "f", "x", 20), kIniSeekFailed);
  EXPECT_EQ(DeleteFileBytes(dir / "f", 8, 10), kIniShortRead);
  EXPECT_EQ(ReadFile(dir / "f"), "<0156789abc");
  EXPECT_EQ(DeleteFileBytes(dir / "absent", 0, 0), kIniOpenFailed);
}

TEST(IniFileBytes, MovesTailsLargerThanTheMoveBuffer) {
  TempDir dir;
  std::string big;
  // The letters repeat every 26 bytes, so a block put back 3 bytes off shows up in the comparison.
  for (int i = 0; i < 100000; ++i) big.push_back(static_cast<char>('a' + i % 26));
  WriteFile(dir / "f", big);
  // Inserting 3 bytes at offset 10 moves the 99,990 bytes behind it up, and the delete moves them
  // back, so the two calls together must restore the original.
  ASSERT_EQ(InsertFileBytes(dir / "f", "XYZ", 10), 0);
  ASSERT_EQ(DeleteFileBytes(dir / "f", 10, 3), 0);
  EXPECT_EQ(ReadFile(dir / "f"), big);
}

}  // namespace
