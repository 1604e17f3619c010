#pragma once
// Runs the window thread's events until a condition holds or a generous time has passed.
#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>

namespace desktop_testing {

template <class Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

}  // namespace desktop_testing
