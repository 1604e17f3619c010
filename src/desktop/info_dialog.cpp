/*
 * Gathers the current settings and startup values into one text and shows it in a fixed-size,
 * read-only dialog. The text is taken once while the dialog is being built, so later changes to
 * the settings appear only when it is opened again.
 */
#include "desktop/info_dialog.h"

#include <QPlainTextEdit>
#include <QPushButton>

#include "config/log.h"
#include "config/settings.h"
#include "config/startup.h"
#include "desktop/controls.h"
#include "desktop/main_view.h"
#include "shell/info_text.h"

namespace desktop {

QString InfoDialogText() {
  const config::StartupValues& start = config::Startup();
  QString text = QString::fromStdString(shell::InfoText(config::CurrentSettings(), start.home,
                                                        start.debug_level.load(),
                                                        config::LogMode(), config::LogPath()));
  text.replace("\r\n", "\n");
  return text;
}

QDialog* OpenInfoDialog(QWidget* parent) {
  auto* dialog = new QDialog(parent);
  dialog->setObjectName("info");
  dialog->setWindowTitle("Info");
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The font goes in before DialogUnits is built from the dialog, and the sizes below all come
  // from that object.
  dialog->setFont(parent->font());
  DialogUnits du(*dialog);
  dialog->setFixedSize(du.Size(390, 240));

  auto* text = new QPlainTextEdit(dialog);
  text->setObjectName("text");
  text->setReadOnly(true);
  text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  text->setGeometry(du.ClassicPixels(10, 35, 550, 300));
  text->setPlainText(InfoDialogText());

  QPushButton* ok = Button(*dialog, 1, "OK", du.Rect(145, 215, 80, 15), true);
  // Accepting closes the dialog and so deletes it; a caller must not keep the returned pointer
  // past that.
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);

  dialog->setWindowModality(Qt::WindowModal);
  dialog->open();
  return dialog;
}

}  // namespace desktop
