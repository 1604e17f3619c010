#pragma once
// What the main window does, apart from drawing it: its initialisation, its buttons and the
// two commands a worker posts. Both front ends drive this one class.
#include <string>
#include <thread>

#include "ui/window.h"

namespace shell {

inline constexpr const char* kVersionText = "V5.05";

class MainWindowLogic {
 public:
  explicit MainWindowLogic(ui::Window& window) : window_(window) {}
  ~MainWindowLogic();
  MainWindowLogic(const MainWindowLogic&) = delete;
  MainWindowLogic& operator=(const MainWindowLogic&) = delete;

  // Dialog initialisation: caption, first list line, "OFFLINE", the line settings reset, the
  // test for a usable main INI file, and the first worker started.
  void Initialise();
  void Exit();       // the Exit button
  void Close();      // the close box
  void ClearList();  // the Clear button
  // A posted command (end or restart); true when the window is to close.
  bool Command(int command);

 private:
  void Ending(const std::string& caption);
  void StartWorker();
  void JoinWorker();

  ui::Window& window_;
  std::thread worker_;
};

// True when the main INI file has a size and a usable commport key in [setup].
bool MainIniUsable(const std::string& path);

}  // namespace shell
