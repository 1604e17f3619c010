#pragma once
// The transfer display: the message line names the transfer and the file, the status box
// shows the percentage and the byte count, and the progress strip grows with the transfer.
// Every transfer calls ShowProgress once at its start (done 0), after each block, and once at
// its end (done -1), also after a failure.
#include <string>

namespace ui {

// Transfer kinds: 0 and 1 with the terminal, the others with a server.
inline constexpr int kProgressSending = 0;
inline constexpr int kProgressReceiving = 1;

// The style of the strip, 0 a bar, 1 a row of "="; set by every settings load.
void SetProgressStyle(int style);

void ShowProgress(const std::string& name, int kind, long total, long done);

// The label of a transfer, as the message line shows it.
std::string ProgressLabel(const std::string& name, int kind, long total);

}  // namespace ui
