// What a tooltip shows, for tests of the window's tooltips.
#pragma once

#include <QString>
#include <QTextDocument>

// The characters a tooltip shows: Qt renders its text as rich text when it guesses
// markup (as a QLabel does), else as plain text. Line breaks read as "\n".
inline QString AsTooltipShows(const QString& tip) {
  QTextDocument document;
  if (Qt::mightBeRichText(tip))
    document.setHtml(tip);
  else
    document.setPlainText(tip);
  QString shown = document.toRawText();
  shown.replace(QChar::LineSeparator, QLatin1Char('\n'));
  shown.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  return shown;
}
