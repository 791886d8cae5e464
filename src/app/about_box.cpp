/*
 * Builds the modal About dialog at fixed pixel positions: a raised panel holds the program logo,
 * the product title shared with the main window, a version, an ownership notice and the credit
 * lines, and an OK button below it accepts the dialog. The dialog is then centred on the primary
 * screen.
 */
#include "about_box.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "app_settings.h"
#include "glyphs.h"

QString AboutComments() {
  return QStringLiteral(
      "Thanks to :\n"
      "    - SpiderMonkey, the Mozilla script engine\n"
      "    - YARA, the pattern matching library\n"
      "    - js-beautify, the code beautifier");
}

// The window flags keep a title bar and a close button only, with no minimise or maximise buttons,
// and the Windows fixed-size hint.
TAboutBox::TAboutBox(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
  setWindowTitle(QStringLiteral("About"));
  setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
  setFixedSize(298, 236);
  setModal(true);

  // The panel and the OK button are children of the dialog and the labels are children of the
  // panel, so Qt deletes them all with the dialog.
  Panel1 = new QFrame(this);
  Panel1->setGeometry(8, 8, 281, 177);
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel1->setLineWidth(2);

  ProgramIcon = new QLabel(Panel1);
  ProgramIcon->setGeometry(8, 8, 74, 57);
  ProgramIcon->setPixmap(ProgramLogo());
  ProgramIcon->setScaledContents(true);

  // Named as the main window's caption names it (app_settings.h).
  ProductName = new QLabel(QString::fromUtf8(ProductTitle), Panel1);
  ProductName->move(88, 16);
  Version = new QLabel(QStringLiteral("v1.0"), Panel1);
  Version->move(88, 40);
  Copyright = new QLabel(QStringLiteral("Copyright (C) the Kestrelia developers"), Panel1);
  Copyright->move(8, 80);

  // The credit text breaks its lines with "\n"; word wrap also folds any line wider than the
  // label.
  Comments = new QLabel(AboutComments(), Panel1);
  Comments->setGeometry(8, 104, 249, 91);
  Comments->setWordWrap(true);
  Comments->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  OKButton = new QPushButton(QStringLiteral("OK"), this);
  OKButton->setGeometry(111, 203, 75, 25);
  OKButton->setDefault(true);
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

  // Centres the dialog on the screen's available area; with no primary screen the dialog stays
  // where Qt places it.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
}
