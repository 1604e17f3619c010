#include "shell/console_window.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <utility>

#include "shell/requests.h"

namespace shell {
namespace {

constexpr auto kRestartPause = std::chrono::seconds(5);

// A message box text may hold line breaks ("Failed to Create Directory\r\n..."); the list
// shows it on one line.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

}  // namespace

ConsoleWindow::ConsoleWindow(int out)
    : out_(out), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void ConsoleWindow::SetText(int id, const std::string& text) {
  std::lock_guard<std::mutex> hold(lock_);
  texts_[id] = text;
}

std::string ConsoleWindow::Text(int id) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = texts_.find(id);
  return it == texts_.end() ? std::string() : it->second;
}

void ConsoleWindow::SetCheck(int id, bool on) {
  std::lock_guard<std::mutex> hold(lock_);
  checks_[id] = on;
}

bool ConsoleWindow::Checked(int id) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = checks_.find(id);
  return it != checks_.end() && it->second;
}

void ConsoleWindow::SetCaption(const std::string& caption) {
  std::lock_guard<std::mutex> hold(lock_);
  caption_ = caption;
}

std::string ConsoleWindow::Caption() const {
  std::lock_guard<std::mutex> hold(lock_);
  return caption_;
}

void ConsoleWindow::AddListLine(const std::string& line) {
  // One lock over adding and printing keeps standard output in list order.
  std::lock_guard<std::mutex> hold(print_lock_);
  list_.Add(line);
  if (out_ < 0) return;
  std::string text = line + "\n";
  const char* p = text.data();
  size_t n = text.size();
  while (n > 0) {
    ssize_t w = ::write(out_, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;  // a closed standard output must not stop the program
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void ConsoleWindow::ClearList() {
  std::lock_guard<std::mutex> hold(print_lock_);
  list_.Clear();
}

int ConsoleWindow::ListCount() const { return list_.Count(); }

std::vector<std::string> ConsoleWindow::ListLines() const { return list_.Lines(); }

void ConsoleWindow::SetProgress(const ProgressStrip& strip) {
  std::lock_guard<std::mutex> hold(lock_);
  progress_ = strip;
}

ProgressStrip ConsoleWindow::Progress() const {
  std::lock_guard<std::mutex> hold(lock_);
  return progress_;
}

void ConsoleWindow::MessageBox(const std::string& text, const std::string& caption) {
  AddListLine(caption + ": " + OneLine(text));
}

bool ConsoleWindow::AskYesNo(const std::string& text, const std::string& caption) {
  std::string question = caption + ": " + OneLine(text);
  if (text == "Restart Communications?") {
    AddListLine(question + " Yes in 5 seconds");
    if (WaitForExit(std::chrono::duration_cast<std::chrono::milliseconds>(kRestartPause))) {
      AddListLine(question + " No (Exit)");
      return false;
    }
    AddListLine(question + " Yes");
    return true;
  }
  AddListLine(question + " No");
  return false;
}

void ConsoleWindow::Post(int command) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    posted_.push_back(command);
  }
  uint64_t one = 1;
  if (::write(wake_.get(), &one, sizeof one) < 0) {
    // The counter cannot overflow at one write per command; the queue holds the command.
  }
}

std::vector<int> ConsoleWindow::TakePosted() {
  uint64_t count;
  while (::read(wake_.get(), &count, sizeof count) > 0) {
  }
  std::lock_guard<std::mutex> hold(lock_);
  return std::exchange(posted_, {});
}

}  // namespace shell
