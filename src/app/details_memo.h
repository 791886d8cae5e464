// The details pane: the text of the focused row. A text of megabytes on one line would
// hold the window for seconds in layout, so a long line is folded onto several, and
// each fold is marked at its end, so that no reader takes it for a line end. What a
// user copies (keyboard, context menu, select-all, drag) is the text's own characters:
// a fold adds none, and each line end is copied as the text holds it (LF, CR LF, CR).
// A selection dragged out of the pane is copied, never moved: the pane keeps the text.
#pragma once

#include <QColor>
#include <QPlainTextEdit>
#include <optional>
#include <string>

class QTextBlock;

class TDetailsMemo : public QPlainTextEdit {
  Q_OBJECT

 public:
  // The colour of the mark drawn at the end of a folded line.
  static const QColor kFoldMarkColour;

  explicit TDetailsMemo(QWidget* parent = nullptr);

  // Shows a UTF-8 text up to its first zero byte: kMemoMaxChars characters at most, a
  // last line saying how much more there is, lines folded every FoldWidth() characters.
  void ShowText(const std::string& text);

  // Characters after which a line is folded (never between the halves of a surrogate
  // pair); applies from the next ShowText.
  void SetFoldWidth(int characters);
  int FoldWidth() const { return foldWidth; }

  // The characters of the shown text between two positions of the document (as a
  // QTextCursor counts them): what copying that selection gives.
  QString ShownText(int from, int to) const;
  // True when the block is a line of the text that goes on in the next block.
  static bool EndsInFold(const QTextBlock& block);

 protected:
  QMimeData* createMimeDataFromSelection() const override;
  void paintEvent(QPaintEvent* event) override;
  // A press on the selection may start a drag, which the pane makes itself (see
  // mousePressEvent in the source).
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  qreal MarkWidth() const;
  // Copies the selection to wherever the user drops it.
  void DragSelection();

  int foldWidth;
  // A left press on the selection that has not yet become a drag or a click: where it
  // was, in the viewport and on the screen.
  struct TPress {
    QPointF at;
    QPointF global;
    Qt::KeyboardModifiers modifiers;
  };
  std::optional<TPress> pressOnSelection;
};
