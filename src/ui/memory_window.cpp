/*
 * Stores what is set on the controls and hands it back on request. Texts, checks, caption,
 * progress and posted commands are copied under one lock, so a reader on another thread sees a
 * whole value. List lines go to the activity list object, and posted commands wait in a queue
 * until TakePosted.
 */
#include "ui/memory_window.h"

#include <utility>

namespace ui {

void MemoryWindow::SetText(int id, const std::string& text) {
  std::lock_guard<std::mutex> hold(lock_);
  texts_[id] = text;
}

std::string MemoryWindow::Text(int id) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = texts_.find(id);
  // An id that was never set reads as empty text; find is used because operator[] would insert an
  // entry.
  return it == texts_.end() ? std::string() : it->second;
}

void MemoryWindow::SetCheck(int id, bool on) {
  std::lock_guard<std::mutex> hold(lock_);
  checks_[id] = on;
}

bool MemoryWindow::Checked(int id) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = checks_.find(id);
  return it != checks_.end() && it->second;
}

void MemoryWindow::SetCaption(const std::string& caption) {
  std::lock_guard<std::mutex> hold(lock_);
  caption_ = caption;
}

std::string MemoryWindow::Caption() const {
  std::lock_guard<std::mutex> hold(lock_);
  return caption_;
}

void MemoryWindow::AddListLine(const std::string& line) { list_.Add(line); }
void MemoryWindow::ClearList() { list_.Clear(); }
int MemoryWindow::ListCount() const { return list_.Count(); }
std::vector<std::string> MemoryWindow::ListLines() const { return list_.Lines(); }

void MemoryWindow::SetProgress(const ProgressStrip& strip) {
  std::lock_guard<std::mutex> hold(lock_);
  progress_ = strip;
}

ProgressStrip MemoryWindow::Progress() const {
  std::lock_guard<std::mutex> hold(lock_);
  return progress_;
}

std::string MemoryWindow::QuestionLine(const std::string& text, const std::string& caption) {
  std::string line = caption + ": " + text;
  // Each break character becomes a blank, so "A\r\nB" under the caption "ERROR" gives "ERROR: A
  // B" with two blanks.
  for (char& c : line)
    if (c == '\r' || c == '\n') c = ' ';
  return line;
}

void MemoryWindow::MessageBox(const std::string& text, const std::string& caption) {
  // The call is virtual, so a derived window that overrides AddListLine receives message boxes
  // too.
  AddListLine(QuestionLine(text, caption));
}

bool MemoryWindow::AskYesNo(const std::string& text, const std::string& caption) {
  AddListLine(QuestionLine(text, caption) + " No");
  return false;
}

void MemoryWindow::Post(int command) {
  std::lock_guard<std::mutex> hold(lock_);
  posted_.push_back(command);
}

std::vector<int> MemoryWindow::TakePosted() {
  std::lock_guard<std::mutex> hold(lock_);
  // The queue is emptied in the same locked step, so a command is handed out once and none posted
  // meanwhile is lost.
  return std::exchange(posted_, {});
}

}  // namespace ui
