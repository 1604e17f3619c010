/*
 * Checks a window that keeps its list in memory and also prints added lines to a file descriptor;
 * -1 is passed where a test reads only the kept state. Printed text is captured through a pipe,
 * whose write end is closed before Drain reads the other end. Questions and message boxes land in
 * the same list, so their answers are checked there. The restart question also depends on the
 * process-wide exit request.
 */
#include "shell/console_window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "ui/requests.h"

using shell::ConsoleWindow;

namespace {

// Reads until end of file, which a pipe reports only once no write end is open; a caller that kept
// its own open would block here.
std::string Drain(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

TEST(ConsoleWindow, ListGoesToOutputAndKeepsAThousand) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ConsoleWindow w(fds[1]);
  w.AddListLine("one");
  w.AddListLine("two");
  ::close(fds[1]);
  EXPECT_EQ(Drain(fds[0]), "one\ntwo\n");
  ::close(fds[0]);

  ConsoleWindow quiet(-1);
  // Adds "0" to "1004"; with 1000 kept, the five oldest go and "5" becomes the first.
  for (int i = 0; i < 1005; ++i) quiet.AddListLine(std::to_string(i));
  EXPECT_EQ(quiet.ListCount(), 1000);
  EXPECT_EQ(quiet.ListLines().front(), "5");
  quiet.ClearList();
  EXPECT_EQ(quiet.ListCount(), 0);
}

TEST(ConsoleWindow, ControlsAndPostedCommands) {
  ConsoleWindow w(-1);
  w.SetText(204, "OFFLINE");
  w.SetCheck(449, true);
  EXPECT_EQ(w.Text(204), "OFFLINE");
  EXPECT_EQ(w.Text(200), "");
  EXPECT_TRUE(w.Checked(449));
  EXPECT_FALSE(w.Checked(447));
  w.Post(ui::kRestartCommand);
  w.Post(ui::kEndCommand);
  // Commands come out in the order posted, and taking them empties the queue.
  EXPECT_EQ(w.TakePosted(), (std::vector<int>{506, 505}));
  EXPECT_TRUE(w.TakePosted().empty());
}

TEST(ConsoleWindow, QuestionsAreAnsweredAndShown) {
  ConsoleWindow w(-1);
  EXPECT_FALSE(w.AskYesNo("Retry Sending file?", "RETRY"));
  // The CR and the LF each become one space in the list, hence the two spaces before /x/databin.
  w.MessageBox("Failed to Create Directory\r\n/x/databin", "ERROR");
  std::vector<std::string> lines = w.ListLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "RETRY: Retry Sending file? No");
  EXPECT_EQ(lines[1], "ERROR: Failed to Create Directory  /x/databin");
}

// The restart question waits its pause (5 seconds unless shortened) before its Yes.
TEST(ConsoleWindow, RestartIsYesAfterAPauseUnlessExitComes) {
  ui::ProcessRequests().exit = 0;
  ConsoleWindow w(-1, std::chrono::milliseconds(1500));
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(w.AskYesNo("Restart Communications?", "RESTART"));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1450));
  std::vector<std::string> lines = w.ListLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "RESTART: Restart Communications? Yes in 1.5 seconds");
  EXPECT_EQ(lines.back(), "RESTART: Restart Communications? Yes");

  // Exit arrives 300 ms into the 1500 ms pause, so the question must end with No.
  std::thread exit_soon([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ui::RequestExit();
  });
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(w.AskYesNo("Restart Communications?", "RESTART"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
  exit_soon.join();
  EXPECT_EQ(w.ListLines().back(), "RESTART: Restart Communications? No (Exit)");
  ui::ProcessRequests().exit = 0;
  ui::ProcessRequests().stop = 0;
}

}  // namespace

namespace {

// What the list holds is kept; what is printed is one line of text, whatever came in.
TEST(ConsoleWindow, PrintedLinesStayOneLineOfText) {
  // Control bytes other than tab, and bytes that are not valid UTF-8, are expected as \x and two
  // hex digits. C1 controls are escaped even when well encoded: c2 9b is, c2 a0 is not. Some
  // literals are split because a hex escape would swallow a following e or 3.
  struct Case {
    std::string line;
    std::string printed;
  } cases[] = {
      {"RECV C:\\data\\a.dat\tok", "RECV C:\\data\\a.dat\tok"},
      {"name\r\nINFO: forged", "name\\x0d\\x0aINFO: forged"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {"del\x7f nul" + std::string(1, '\0') + "end", "del\\x7f nul\\x00end"},
      {"Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x93\xa6", "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x93\xa6"},
      {"latin-1 \xfc", "latin-1 \\xfc"},
      {"cut \xe2\x82", "cut \\xe2\\x82"},
      {"overlong \xc0\xaf \xe0\x80\xaf", "overlong \\xc0\\xaf \\xe0\\x80\\xaf"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
      {"c1 \xc2\x9b" "31m", "c1 \\xc2\\x9b31m"},
      {"nbsp \xc2\xa0", "nbsp \xc2\xa0"},
  };
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ConsoleWindow w(fds[1]);
    w.AddListLine(c.line);
    ::close(fds[1]);
    EXPECT_EQ(Drain(fds[0]), c.printed + "\n") << c.printed;
    ::close(fds[0]);
    EXPECT_EQ(w.ListLines().back(), c.line);
  }
}

}  // namespace
