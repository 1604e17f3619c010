#pragma once
// The width a window needs for its title bar to show its caption whole. The window manager
// draws the title, so its font is not the toolkit's to know: the caption is measured at the
// platform's title font in bold (title bars commonly draw their text bold), with slack for a
// wider face and room for a window icon and three title bar buttons, each about as wide as
// a line is high, and their padding.
#include <QString>

class QWidget;

namespace desktop {

int CaptionWidth(const QString& caption);
// Gives window at least the width of its caption (windowTitle()).
void FitCaption(QWidget& window);

}  // namespace desktop
