/*
 * Turns a transfer's byte count into texts and a strip on the main window. The value of done picks
 * the phase: zero writes the label and starts a strip, a positive count updates status box and
 * strip, a negative one clears. Between calls the strip's state lives in the window, not here.
 */
#include "ui/progress.h"

#include <atomic>

#include "base/strprintf.h"
#include "ui/window.h"

namespace ui {
namespace {

std::atomic<int> g_style{0};

const char* LabelFormat(int kind) {
  switch (kind) {
    case 0: return "SENDING: %s : %ld";
    case 1: return "RECEIVING: %s : %ld";
    case 10: return "IP SEND: %s : %ld";
    case 11: return "IP RECV: %s : %ld";
    case 20: return "FTP RECV: %s : %ld";
    case 21: return "FTP SEND: %s : %ld";
    case 30: return "HTTP RECV: %s : %ld";
    case 31: return "HTTP SEND: %s : %ld";
    default: return "XMIT: %s : %ld";
  }
}

}  // namespace

void SetProgressStyle(int style) { g_style.store(style); }

std::string ProgressLabel(const std::string& name, int kind, long total) {
  // The file name from its last separator on, the separator included.
  size_t sep = name.find_last_of("/\\");
  // For "/spool/a.dat" this gives "/a.dat"; a name without a separator stays whole.
  std::string shown = sep == std::string::npos ? name : name.substr(sep);
  return base::StrPrintf(LabelFormat(kind), shown.c_str(), total);
}

void ShowProgress(const std::string& name, int kind, long total, long done) {
  Window* w = MainWindow();
  if (!w) return;
  ProgressStrip strip = w->Progress();
  if (done == 0) {
    w->SetText(kMessageLine, ProgressLabel(name, kind, total));
    // The style is read only here, so a change during a transfer shows from the next start on.
    strip = ProgressStrip{true, kind != 0 && kind != 1, g_style.load(), 0, total};
    w->SetProgress(strip);
  } else if (done > 0) {
    // 64-bit products: a 32-bit done * 100 goes wrong past 21 MB.
    if (total > 0)
      w->SetText(kStatusBox, base::StrPrintf("%lld%%    %ld",
                                             static_cast<long long>(done) * 100 / total, done));
    else
      w->SetText(kStatusBox, base::StrPrintf("%ld", done));  // no size: no percentage
    // Without a strip on show, only the status box changes.
    if (strip.shown) {
      strip.done = done;
      w->SetProgress(strip);
    }
  } else {
    // The status box keeps its last text.
    w->SetText(kMessageLine, " ");
    w->SetProgress(ProgressStrip{});
  }
}

}  // namespace ui
