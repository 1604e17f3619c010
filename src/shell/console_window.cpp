#include "shell/console_window.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "base/strprintf.h"
#include "base/write_all.h"
#include "config/log.h"
#include "shell/journal_line.h"
#include "ui/requests.h"

namespace shell {

ConsoleWindow::ConsoleWindow(int out, std::chrono::milliseconds restart_answer,
                             std::chrono::milliseconds repeat_interval)
    : out_(out),
      restart_answer_(restart_answer),
      retry_hold_(repeat_interval),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void ConsoleWindow::Print(const RetryHold::Output& out) {
  if (out.release != RetryHold::Release::kNone)
    config::ReleaseFileLines(out.release == RetryHold::Release::kWrite);
  if (out.hold_file) config::HoldFileLines();
  if (out_ < 0) return;
  for (const std::string& line : out.print) {
    // The list keeps the line as it came; what is printed stays one line of text.
    std::string text = JournalLine(line) + "\n";
    // A closed standard output must not stop the program: a failed write is dropped.
    (void)base::WriteAll(out_, text.data(), text.size());
  }
}

void ConsoleWindow::AddListLine(const std::string& line) {
  // One lock over adding and printing keeps standard output in list order.
  std::lock_guard<std::mutex> hold(print_lock_);
  ui::MemoryWindow::AddListLine(line);
  Print(retry_hold_.Line(line));
}

void ConsoleWindow::ClearList() {
  std::lock_guard<std::mutex> hold(print_lock_);
  ui::MemoryWindow::ClearList();
  // A restart begins a new try.
  Print(retry_hold_.TryEnded(retry_answered_));
  retry_answered_ = false;
}

bool ConsoleWindow::AskYesNo(const std::string& text, const std::string& caption) {
  std::string question = QuestionLine(text, caption);
  if (text == "Restart Communications?") {
    AddListLine(question + base::StrPrintf(" Yes in %g seconds",
                                           static_cast<double>(restart_answer_.count()) / 1000));
    if (ui::WaitForExit(restart_answer_)) {
      AddListLine(question + " No (Exit)");
      return false;
    }
    AddListLine(question + " Yes");
    std::lock_guard<std::mutex> hold(print_lock_);
    retry_answered_ = true;
    return true;
  }
  AddListLine(question + " No");
  return false;
}

void ConsoleWindow::Post(int command) {
  ui::MemoryWindow::Post(command);
  uint64_t one = 1;
  if (::write(wake_.get(), &one, sizeof one) < 0) {
    // The counter cannot overflow at one write per command; the queue holds the command.
  }
}

std::vector<int> ConsoleWindow::TakePosted() {
  uint64_t count;
  while (::read(wake_.get(), &count, sizeof count) > 0) {
  }
  return ui::MemoryWindow::TakePosted();
}

}  // namespace shell
