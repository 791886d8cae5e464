// The result tree's view: tree lines with expand buttons, the row under the mouse
// underlined (hot tracking), and a row's fill colour across the whole row, the
// indentation strip included. The look does not depend on the desktop's style.
#pragma once

#include <QTreeView>

class TResultView : public QTreeView {
  Q_OBJECT

 public:
  explicit TResultView(QWidget* parent = nullptr);

 protected:
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
  void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;
};
