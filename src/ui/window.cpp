/*
 * Holds the process's main window pointer and a capped list of activity lines. The pointer is
 * swapped atomically and not owned; each list method holds the list's lock throughout.
 */
#include "ui/window.h"

#include <atomic>

namespace ui {
namespace {
std::atomic<Window*> g_main_window{nullptr};
}

Window* MainWindow() { return g_main_window.load(); }
void SetMainWindow(Window* window) { g_main_window.store(window); }

bool ActivityList::Add(const std::string& line) {
  std::lock_guard<std::mutex> hold(lock_);
  bool dropped = false;
  // Dropping before adding keeps the count at 1000 at most.
  if (static_cast<int>(lines_.size()) >= kMaxEntries) {
    lines_.pop_front();
    dropped = true;
  }
  lines_.push_back(line);
  return dropped;
}

void ActivityList::Clear() {
  std::lock_guard<std::mutex> hold(lock_);
  lines_.clear();
}

int ActivityList::Count() const {
  std::lock_guard<std::mutex> hold(lock_);
  return static_cast<int>(lines_.size());
}

std::vector<std::string> ActivityList::Lines() const {
  std::lock_guard<std::mutex> hold(lock_);
  // A copy made under the lock; later changes do not reach it.
  return {lines_.begin(), lines_.end()};
}

}  // namespace ui
