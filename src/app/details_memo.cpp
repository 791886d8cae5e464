#include "details_memo.h"

#include <QApplication>
#include <QDrag>
#include <QFontMetricsF>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "app_settings.h"

const QColor TDetailsMemo::kFoldMarkColour(0, 120, 215);

namespace {

// What follows a block of the document in the shown text, kept as the block's user
// state. A block the user makes by typing has none (-1) and ends in a line feed.
enum TBlockEnd : int {
  kEndLineFeed = 0,
  kEndCrLf,
  kEndCr,
  kEndCrCrLf,  // the formatter's line end where the beautifier kept a CR
  // Characters the document takes for the end of a paragraph, whatever the text.
  kEndParagraph,
  kEndFrameStart,
  kEndFrameEnd,
  kEndFold,   // the line goes on in the next block
  kEndText,   // the shown text ends here; a note may follow
  kNoteBlock  // a line of ours, not of the text
};

constexpr char16_t kParagraphSeparator = 0x2029;
constexpr char16_t kFrameStart = 0xFDD0;
constexpr char16_t kFrameEnd = 0xFDD1;

QString EndText(int end) {
  switch (end) {
    case kEndCrLf:
      return QStringLiteral("\r\n");
    case kEndCr:
      return QStringLiteral("\r");
    case kEndCrCrLf:
      return QStringLiteral("\r\r\n");
    case kEndParagraph:
      return QString(QChar(kParagraphSeparator));
    case kEndFrameStart:
      return QString(QChar(kFrameStart));
    case kEndFrameEnd:
      return QString(QChar(kFrameEnd));
    case kEndFold:
    case kEndText:
    case kNoteBlock:
      return QString();
    default:
      return QStringLiteral("\n");
  }
}

// The line end that starts at text[i], and its length; 0 when none does.
int LineEndAt(const QString& text, qsizetype i, TBlockEnd* end) {
  const char16_t c = text[i].unicode();
  const qsizetype left = text.size() - i;
  switch (c) {
    case u'\n':
      *end = kEndLineFeed;
      return 1;
    case u'\r':
      if (left >= 3 && text[i + 1] == QLatin1Char('\r') && text[i + 2] == QLatin1Char('\n')) {
        *end = kEndCrCrLf;
        return 3;
      }
      if (left >= 2 && text[i + 1] == QLatin1Char('\n')) {
        *end = kEndCrLf;
        return 2;
      }
      *end = kEndCr;
      return 1;
    case kParagraphSeparator:
      *end = kEndParagraph;
      return 1;
    case kFrameStart:
      *end = kEndFrameStart;
      return 1;
    case kFrameEnd:
      *end = kEndFrameEnd;
      return 1;
    default:
      return 0;
  }
}

// A hooked arrow pointing down and back to the line's start, in box.
void DrawFoldMark(QPainter& painter, const QRectF& box) {
  const qreal right = box.right() - box.width() * 0.2;
  const qreal left = box.left() + box.width() * 0.2;
  const qreal top = box.top() + box.height() * 0.2;
  const qreal middle = box.top() + box.height() * 0.6;
  const qreal head = box.height() * 0.2;
  QPainterPath path;
  path.moveTo(right, top);
  path.lineTo(right, middle);
  path.lineTo(left, middle);
  path.moveTo(left + head, middle - head);
  path.lineTo(left, middle);
  path.lineTo(left + head, middle + head);
  painter.setPen(QPen(TDetailsMemo::kFoldMarkColour, 1.5));
  painter.drawPath(path);
}

}  // namespace

TDetailsMemo::TDetailsMemo(QWidget* parent) : QPlainTextEdit(parent), foldWidth(kMemoLineChars) {}

qreal TDetailsMemo::MarkWidth() const { return QFontMetricsF(font()).height(); }

void TDetailsMemo::SetFoldWidth(int characters) { foldWidth = std::max(characters, 2); }

void TDetailsMemo::ShowText(const std::string& text) {
  size_t end = text.find('\0');
  if (end == std::string::npos) end = text.size();
  // No character takes more than four bytes: the bytes past these are not shown.
  const size_t take = std::min(end, size_t(kMemoMaxChars) * 4 + 4);
  QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(take));
  bool cut = take < end;
  if (shown.size() > kMemoMaxChars) {
    qsizetype keep = kMemoMaxChars;
    if (shown[keep - 1].isHighSurrogate()) --keep;
    shown.truncate(keep);
    cut = true;
  }

  // Every line end becomes one break of the document and every fold another; each
  // block remembers what followed it in the text.
  QString display;
  display.reserve(shown.size() + shown.size() / foldWidth + 2);
  std::vector<uint8_t> ends;
  qsizetype run = 0;
  for (qsizetype i = 0; i < shown.size();) {
    TBlockEnd lineEnd;
    if (const int length = LineEndAt(shown, i, &lineEnd)) {
      display += QLatin1Char('\n');
      ends.push_back(lineEnd);
      run = 0;
      i += length;
      continue;
    }
    const QChar c = shown[i];
    if (run >= foldWidth && !c.isLowSurrogate()) {
      display += QLatin1Char('\n');
      ends.push_back(kEndFold);
      run = 0;
    }
    display += c;
    ++run;
    ++i;
  }
  ends.push_back(kEndText);
  if (cut) {
    display +=
        QStringLiteral("\n[The text goes on: %1 bytes in all; the first %2 characters are shown.]")
            .arg(end)
            .arg(kMemoMaxChars);
    ends.push_back(kNoteBlock);
  }
  setPlainText(display);

  // The last character of a folded line is followed by room for the mark, so that the
  // mark shows also when the line is scrolled to its end. The formats go in as one
  // edit, so that the lines are laid out once, and stay out of the undo history.
  QTextCharFormat roomForMark;
  roomForMark.setFontLetterSpacingType(QFont::AbsoluteSpacing);
  roomForMark.setFontLetterSpacing(MarkWidth());
  QTextDocument* doc = document();
  doc->setUndoRedoEnabled(false);
  QTextCursor edit(doc);
  edit.beginEditBlock();
  QTextBlock block = doc->firstBlock();
  for (uint8_t lineEnd : ends) {
    if (!block.isValid()) break;
    block.setUserState(lineEnd);
    const int start = block.position();
    const int end = start + block.length() - 1;
    if (lineEnd == kEndFold) {
      edit.setPosition(doc->characterAt(end - 1).isLowSurrogate() ? end - 2 : end - 1);
      edit.setPosition(end, QTextCursor::KeepAnchor);
      edit.mergeCharFormat(roomForMark);
    } else if (lineEnd == kNoteBlock) {
      // Set apart from the text, so that it does not read as part of the page.
      QTextCharFormat format;
      format.setFontItalic(true);
      format.setForeground(palette().color(QPalette::PlaceholderText));
      edit.setPosition(start);
      edit.setPosition(end, QTextCursor::KeepAnchor);
      edit.mergeCharFormat(format);
    }
    block = block.next();
  }
  edit.endEditBlock();
  doc->setUndoRedoEnabled(true);
}

QString TDetailsMemo::ShownText(int from, int to) const {
  QString out;
  if (from >= to) return out;
  for (QTextBlock block = document()->findBlock(from); block.isValid() && block.position() < to;
       block = block.next()) {
    const int start = block.position();
    const int length = block.length() - 1;  // without the break that ends it
    const int end = block.userState();
    if (end != kNoteBlock) {
      const int a = std::max(from, start) - start;
      const int b = std::min(to, start + length) - start;
      if (b > a) out += block.text().mid(a, b - a);
    }
    if (start + length >= from && start + length < to) out += EndText(end);
  }
  return out;
}

bool TDetailsMemo::EndsInFold(const QTextBlock& block) { return block.userState() == kEndFold; }

QMimeData* TDetailsMemo::createMimeDataFromSelection() const {
  const QTextCursor cursor = textCursor();
  auto* data = new QMimeData;
  data->setText(ShownText(cursor.selectionStart(), cursor.selectionEnd()));
  return data;
}

void TDetailsMemo::paintEvent(QPaintEvent* event) {
  QPlainTextEdit::paintEvent(event);
  QPainter painter(viewport());
  painter.setRenderHint(QPainter::Antialiasing);
  const QPointF offset = contentOffset();
  const qreal bottom = viewport()->height();
  for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
    const QRectF box = blockBoundingGeometry(block).translated(offset);
    if (box.top() > bottom) break;
    if (!block.isVisible() || !EndsInFold(block)) continue;
    const QTextLayout* layout = block.layout();
    if (layout == nullptr || layout->lineCount() == 0) continue;
    const QRectF line =
        layout->lineAt(layout->lineCount() - 1).naturalTextRect().translated(box.topLeft());
    const qreal width = MarkWidth();
    DrawFoldMark(painter, QRectF(line.right() - width, line.top(), width, line.height()));
  }
}

void TDetailsMemo::mousePressEvent(QMouseEvent* event) {
  // The text control would make the drag itself, and, the pane being editable, as a
  // move that cuts the text out of the pane. Its drag also leaves the control believing
  // the button is still down once the drag's own event loop has taken the release: its
  // auto-scroll then keeps sending moves with the button "held", and every later click
  // starts another drag, which keeps the keyboard from the rest of the window. So a
  // press on the selection never reaches the control: it becomes a copying drag here,
  // or, released where it was, the click the control would have seen.
  pressOnSelection.reset();
  const QTextCursor selection = textCursor();
  if (event->button() == Qt::LeftButton && !(event->modifiers() & Qt::ShiftModifier) &&
      selection.hasSelection()) {
    const int at = cursorForPosition(event->position().toPoint()).position();
    if (at >= selection.selectionStart() && at <= selection.selectionEnd()) {
      pressOnSelection = TPress{event->position(), event->globalPosition(), event->modifiers()};
      event->accept();
      return;
    }
  }
  QPlainTextEdit::mousePressEvent(event);
}

void TDetailsMemo::mouseMoveEvent(QMouseEvent* event) {
  if (!pressOnSelection) {
    QPlainTextEdit::mouseMoveEvent(event);
    return;
  }
  event->accept();
  if (!(event->buttons() & Qt::LeftButton)) {
    pressOnSelection.reset();
    return;
  }
  const QPointF moved = event->position() - pressOnSelection->at;
  if (moved.manhattanLength() < QApplication::startDragDistance()) return;
  pressOnSelection.reset();
  DragSelection();
}

void TDetailsMemo::mouseReleaseEvent(QMouseEvent* event) {
  if (pressOnSelection) {
    // A click on the selection: the control places the cursor there, as for any click.
    QMouseEvent press(QEvent::MouseButtonPress, pressOnSelection->at, pressOnSelection->global,
                      Qt::LeftButton, Qt::LeftButton, pressOnSelection->modifiers);
    pressOnSelection.reset();
    QPlainTextEdit::mousePressEvent(&press);
  }
  QPlainTextEdit::mouseReleaseEvent(event);
}

void TDetailsMemo::DragSelection() {
  auto* drag = new QDrag(this);
  drag->setMimeData(createMimeDataFromSelection());
  drag->exec(Qt::CopyAction, Qt::CopyAction);
}
