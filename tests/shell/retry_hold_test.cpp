// How the tries of a failed start are held back, released and summed up.
#include "shell/retry_hold.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using shell::RetryHold;
using namespace std::chrono_literals;

const std::vector<std::string> kTry = {
    "Starting Communications", "INFO: XM 12/19/26 03:07:00     0 COMMPORT = 1",
    "ERR:  XM 12/19/26 03:07:00     0 Comm CreateFile Error: 2", "COMM OPEN: COMM OPEN FAILED",
    "RESTART: Restart Communications? Yes"};

// The try's lines with another time in their stamps.
std::vector<std::string> At(const char* time) {
  std::vector<std::string> lines = kTry;
  for (std::string& l : lines)
    if (l.rfind("INFO: ", 0) == 0 || l.rfind("ERR:  ", 0) == 0) l.replace(18, 8, time);
  return lines;
}

struct Tries {
  RetryHold hold{60s};
  RetryHold::Clock::time_point now{};
  std::vector<std::string> printed;
  std::vector<RetryHold::Release> releases;
  bool file_held = false;

  void Take(const RetryHold::Output& out) {
    printed.insert(printed.end(), out.print.begin(), out.print.end());
    if (out.release != RetryHold::Release::kNone) {
      releases.push_back(out.release);
      file_held = false;
    }
    if (out.hold_file) file_held = true;
  }
  void Lines(const std::vector<std::string>& lines) {
    for (const std::string& l : lines) Take(hold.Line(l));
  }
  void End(bool retried, std::chrono::seconds later) {
    now += later;
    Take(hold.TryEnded(retried, now));
  }
};

TEST(RetryHold, RepeatedTriesAreDroppedAndSummedUpOncePerInterval) {
  Tries r;
  r.Lines({"dockrun V5.05 - terminal communication server"});
  r.Lines(At("03:07:00"));
  r.End(true, 0s);
  EXPECT_EQ(r.printed.size(), kTry.size() + 1) << "the first try is written whole";
  EXPECT_TRUE(r.file_held);
  for (const char* t : {"03:07:05", "03:07:10", "03:07:15"}) {
    r.Lines(At(t));
    r.End(true, 5s);
  }
  EXPECT_EQ(r.printed.size(), kTry.size() + 1) << "the banner line did not make the next "
                                                  "tries differ, nor did the stamps";
  EXPECT_EQ(r.releases, std::vector<RetryHold::Release>(3, RetryHold::Release::kDrop));
  EXPECT_TRUE(r.file_held);

  // The interval is up: the try is written with the count, its file lines too.
  r.Lines(At("03:08:00"));
  r.End(true, 45s);
  ASSERT_EQ(r.printed.size(), 2 * kTry.size() + 2);
  EXPECT_EQ(r.printed[kTry.size() + 1], At("03:08:00")[0]);
  EXPECT_EQ(r.printed.back(), "The same failed start 4 times since the last one written");
  EXPECT_EQ(r.releases.back(), RetryHold::Release::kWrite);
  EXPECT_TRUE(r.file_held);
}

TEST(RetryHold, ATryThatGoesOtherwiseIsWrittenWhole) {
  Tries r;
  r.Lines(kTry);
  r.End(true, 0s);
  const size_t before = r.printed.size();
  // The port is there this time: the held lines come out with the first line that differs.
  std::vector<std::string> good(kTry.begin(), kTry.begin() + 2);
  good.push_back("INFO: XM 12/19/26 03:07:05     0 READY..");
  r.Lines(good);
  EXPECT_EQ(std::vector<std::string>(r.printed.begin() + before, r.printed.end()), good);
  EXPECT_EQ(r.releases, std::vector<RetryHold::Release>{RetryHold::Release::kWrite});
  EXPECT_FALSE(r.file_held);

  // Another error in the same place differs too; so does a try that ends early.
  Tries e;
  e.Lines(kTry);
  e.End(true, 0s);
  std::vector<std::string> other = kTry;
  other[2] = "ERR:  XM 12/19/26 03:07:05     0 Comm CreateFile Error: 13";
  e.Lines(other);
  EXPECT_EQ(e.printed.size(), 2 * kTry.size());
  e.End(true, 5s);
  e.Lines({kTry[0], kTry[1]});
  e.End(false, 5s);
  EXPECT_EQ(e.printed.size(), 2 * kTry.size() + 2) << "the short try was released";
  EXPECT_FALSE(e.file_held) << "a try not retried holds nothing after it";
}

}  // namespace

namespace {

// A try that went otherwise and then failed again is what the next try is compared with.
TEST(RetryHold, ATryRepeatingOneThatWentOtherwiseIsDropped) {
  Tries r;
  r.Lines(kTry);
  r.End(true, 0s);
  std::vector<std::string> other = kTry;
  other[2] = "ERR:  XM 12/19/26 03:07:05     0 Comm CreateFile Error: 13";
  r.Lines(other);
  r.End(true, 5s);
  const size_t before = r.printed.size();
  r.Lines(other);
  r.End(true, 5s);
  EXPECT_EQ(r.printed.size(), before) << "the try after the one that went otherwise repeats it";
  EXPECT_EQ(r.releases.back(), RetryHold::Release::kDrop);
}

// However many lines a try has, what the hold keeps stays within a bound: a service runs for
// months with one try, and a line that came back after failed starts serves in the try that
// went otherwise.
TEST(RetryHold, WhatIsKeptStaysBoundedOverALongTry) {
  constexpr int kLines = 100000;
  auto command = [](int i) {
    return "INFO: XM 12/19/26 03:07:05     0 RECV: COPY,a" + std::to_string(i) + ".txt";
  };
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> failed_before;  // earlier tries, each retried
    size_t repeated;  // first lines of the failed try the long one repeats
  };
  const Case cases[] = {
      {"the program's first try", {}, 0},
      {"after failed starts, going otherwise at once", {kTry, kTry}, 0},
      {"after failed starts, going otherwise after repeating", {kTry, kTry}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tries r;
    for (const auto& t : c.failed_before) {
      r.Lines(t);
      r.End(true, 5s);
    }
    r.Lines(std::vector<std::string>(kTry.begin(), kTry.begin() + c.repeated));
    size_t most = 0;
    for (int i = 0; i < kLines; ++i) {
      r.Take(r.hold.Line(command(i)));
      most = std::max(most, r.hold.held_lines());
    }
    EXPECT_LE(most, 2 * RetryHold::kKeptLines);
    EXPECT_EQ(r.printed.size(), (c.failed_before.empty() ? 0 : kTry.size()) + c.repeated + kLines)
        << "every line of the long try was written";

    // The long try fails and is retried; the next one goes through the same lines.
    r.End(true, 5s);
    const size_t written = r.printed.size();
    r.Lines(std::vector<std::string>(kTry.begin(), kTry.begin() + c.repeated));
    for (int i = 0; i < kLines; ++i) {
      r.Take(r.hold.Line(command(i)));
      most = std::max(most, r.hold.held_lines());
    }
    EXPECT_LE(most, 2 * RetryHold::kKeptLines);
    r.End(false, 5s);
    EXPECT_EQ(r.printed.size(), written + c.repeated + kLines)
        << "a try longer than what is kept is never taken for a repeat of it";
  }
}

// A failed try longer than what is kept: a try that repeats the kept lines and then ends, or
// goes on, is written whole; one that repeats a shorter try is still dropped after it.
TEST(RetryHold, ATryLongerThanWhatIsKeptIsNeverTakenForARepeat) {
  struct Case {
    const char* name;
    std::vector<std::string> next;
    RetryHold::Release release;
  };
  const std::vector<std::string> longer = {"Starting Communications", "a", "b", "c", "d", "e"};
  const Case cases[] = {
      {"ends where the kept lines end",
       std::vector<std::string>(longer.begin(), longer.begin() + 3), RetryHold::Release::kWrite},
      {"the same lines", longer, RetryHold::Release::kWrite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tries r;
    r.hold = RetryHold(60s, 3);
    r.Lines(longer);
    r.End(true, 0s);
    r.Lines(c.next);
    r.End(true, 5s);
    EXPECT_EQ(r.printed.size(), longer.size() + c.next.size());
    EXPECT_EQ(r.releases.back(), c.release);
  }
  Tries r;
  r.hold = RetryHold(60s, 3);
  r.Lines(longer);
  r.End(true, 0s);
  r.Lines({"Starting Communications", "a", "x"});
  r.End(true, 5s);
  const size_t before = r.printed.size();
  r.Lines({"Starting Communications", "a", "x"});
  r.End(true, 5s);
  EXPECT_EQ(r.printed.size(), before) << "a try within the kept lines is compared whole";
}

}  // namespace

namespace {

// The comparison as it reads, keeping every line of every try: what the hold must write for
// tries within the kept lines.
struct KeepEverything {
  std::vector<std::string> expected, current, held, printed;
  bool holding = false;
  void Line(const std::string& line) {
    current.push_back(line);
    const size_t at = current.size() - 1;
    if (holding && at == 0) {
      const auto begin = std::find(expected.begin(), expected.end(), line);
      if (begin != expected.end()) expected.erase(expected.begin(), begin);
    }
    if (holding && at < expected.size() && expected[at] == line) {
      held.push_back(line);
      return;
    }
    if (holding) printed.insert(printed.end(), held.begin(), held.end());
    holding = false;
    held.clear();
    printed.push_back(line);
  }
  void End(bool retried) {
    if (holding && current != expected) printed.insert(printed.end(), held.begin(), held.end());
    held.clear();
    holding = retried;
    expected = retried ? current : std::vector<std::string>{};
    current.clear();
  }
};

// Random runs of tries made of a few lines, so that tries repeat, go otherwise at any place,
// end early, run longer and begin elsewhere: the hold writes what keeping everything writes.
TEST(RetryHold, WritesWhatKeepingEveryLineWrites) {
  std::mt19937 random(20261219);
  for (int run = 0; run < 300; ++run) {
    SCOPED_TRACE(run);
    RetryHold hold(std::chrono::hours(1), 8);
    KeepEverything all;
    std::vector<std::string> printed;
    for (int t = 0; t < 12; ++t) {
      const int lines = static_cast<int>(random() % 8);  // within the kept lines
      for (int i = 0; i < lines; ++i) {
        const std::string line(1, static_cast<char>('a' + (random() % 3 == 0 ? random() % 3 : i)));
        const RetryHold::Output out = hold.Line(line);
        printed.insert(printed.end(), out.print.begin(), out.print.end());
        all.Line(line);
      }
      const bool retried = random() % 5 != 0;
      const RetryHold::Output out = hold.TryEnded(retried);
      printed.insert(printed.end(), out.print.begin(), out.print.end());
      all.End(retried);
    }
    ASSERT_EQ(printed, all.printed);
  }
}

}  // namespace
