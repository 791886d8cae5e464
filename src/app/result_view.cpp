#include "result_view.h"

#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <vector>

namespace {

// Underlines the text of the row under the mouse.
class HotTrackDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    if (option->state & QStyle::State_MouseOver) option->font.setUnderline(true);
  }
};

constexpr int kButtonSize = 9;

}  // namespace

TResultView::TResultView(QWidget* parent) : QTreeView(parent) {
  setItemDelegate(new HotTrackDelegate(this));
  setMouseTracking(true);
  setAttribute(Qt::WA_Hover);
  viewport()->setAttribute(Qt::WA_Hover);
}

void TResultView::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const {
  // Every cell of a coloured row is filled, the first one from the row's left edge.
  const QVariant fill = index.siblingAtColumn(0).data(Qt::BackgroundRole);
  if (fill.canConvert<QBrush>()) {
    const QRect row(-header()->offset(), option.rect.top(), header()->length(),
                    option.rect.height());
    painter->fillRect(row, fill.value<QBrush>());
  }
  QTreeView::drawRow(painter, option, index);
}

void TResultView::drawBranches(QPainter* painter, const QRect& rect,
                               const QModelIndex& index) const {
  // One indentation cell per level, the row's own last: a dotted line goes down
  // through an ancestor's cell while that ancestor has a later sibling; the row's own
  // cell joins it to the line, with a box button when it has rows under it.
  std::vector<QModelIndex> chain;
  for (QModelIndex at = index; at.isValid(); at = at.parent()) chain.push_back(at);
  const int depth = static_cast<int>(chain.size());
  const int indent = indentation();
  const QColor lineColour = palette().color(QPalette::Dark);
  painter->save();
  QPen dotted(lineColour, 1, Qt::DotLine);
  for (int level = 0; level < depth; ++level) {
    const QModelIndex item = chain[depth - 1 - level];
    const int left = rect.right() + 1 - (depth - level) * indent;
    const int midX = left + indent / 2;
    const int midY = rect.top() + rect.height() / 2;
    const bool later = item.row() + 1 < model()->rowCount(item.parent());
    painter->setPen(dotted);
    if (level < depth - 1) {
      if (later) painter->drawLine(midX, rect.top(), midX, rect.bottom());
      continue;
    }
    const bool first = item.row() == 0 && !item.parent().isValid();
    painter->drawLine(midX, first ? midY : rect.top(), midX, later ? rect.bottom() : midY);
    painter->drawLine(midX, midY, left + indent - 2, midY);
    if (model()->hasChildren(item)) {
      const QRect box(midX - kButtonSize / 2, midY - kButtonSize / 2, kButtonSize - 1,
                      kButtonSize - 1);
      painter->setPen(QPen(lineColour, 1));
      painter->fillRect(box, palette().color(QPalette::Base));
      painter->drawRect(box);
      painter->setPen(QPen(palette().color(QPalette::Text), 1));
      painter->drawLine(box.left() + 2, midY, box.right() - 2, midY);
      if (!isExpanded(item)) painter->drawLine(midX, box.top() + 2, midX, box.bottom() - 2);
    }
  }
  painter->restore();
}
