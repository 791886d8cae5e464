/*
 * Implements the Qt item model behind the result tree. Rows are ResultNode records owned through
 * unique_ptr vectors: the model holds the top-level vector, and each node holds its children.
 * Every QModelIndex carries a raw pointer to its node. The data a worker changes (state, content,
 * left-out count, note) is kept out of the nodes: ApplySync copies it into a hash of views keyed
 * by process, and data() reads it back when a cell is painted. A second hash maps each process to
 * its row, so a sync repaints just that row. Page-chosen text goes through ShownText before it
 * reaches a cell, and through escaped markup before it reaches a tooltip.
 */
#include "result_tree.h"

#include <QBrush>
#include <QStringList>
#include <algorithm>

// Any value outside the three named kinds reads "unknown", nkUnknown included.
const char* NodeKindText(int kind) {
  switch (kind) {
    case nkHtml:
      return "html";
    case nkScript:
      return "script";
    case nkBackdoor:
      return "backdoor";
    default:
      return "unknown";
  }
}

// The size is passed explicitly, so an embedded NUL byte is kept instead of ending the text.
QString FromPipelineText(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

namespace {

// Upper-case digits, indexed by a nibble 0..15 when ShownText writes a percent escape.
const char kHexDigits[] = "0123456789ABCDEF";

// A tab only moves what follows; every other control character can break a line of a
// report or be taken by a terminal as a command.
bool IsHiddenControl(char32_t c) {
  // The two separators are tested apart because their categories are line and paragraph
  // separators, not Cf or Cc.
  if (c == 0x2028 || c == 0x2029) return true;
  if (c == '\t') return false;
  // Other_Control covers the C0 controls, DEL and the C1 controls; Other_Format is Unicode Cf.
  const QChar::Category category = QChar::category(c);
  return category == QChar::Other_Format || category == QChar::Other_Control;
}

}  // namespace

// Copies lazily. A run of plain units is appended only when a hidden character ends it, and the
// input comes back unchanged when there is no hidden character.
QString ShownText(const QString& text) {
  QString shown;
  qsizetype copied = 0;
  for (qsizetype i = 0; i < text.size();) {
    char32_t c = text[i].unicode();
    qsizetype width = 1;
    // A lone or out-of-order surrogate stays one unit of width 1 and is tested as itself.
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(text[i], text[i + 1]);
      width = 2;
    }
    if (IsHiddenControl(c)) {
      if (shown.isEmpty()) shown.reserve(text.size() + 16);
      shown += QStringView(text).mid(copied, i - copied);
      // Encodes only this character's units. For example, U+202E gives the bytes E2 80 AE, so
      // "%E2%80%AE" goes into the shown text.
      const QByteArray bytes = QStringView(text).mid(i, width).toUtf8();
      for (char b : bytes) {
        const auto byte = static_cast<unsigned char>(b);
        shown += QLatin1Char('%');
        shown += QLatin1Char(kHexDigits[byte >> 4]);
        shown += QLatin1Char(kHexDigits[byte & 15]);
      }
      // From here, copied marks the first unit not yet in shown.
      copied = i + width;
    }
    i += width;
  }
  // copied stays 0 only when no hidden character was met, since a hit at index 0 still sets it to
  // that character's width.
  if (copied == 0) return text;
  shown += QStringView(text).mid(copied);
  return shown;
}

// Pairs surrogates as ShownText does and stops at the first R, AL or AN character. An unpaired
// surrogate is tested as its own unit.
bool HoldsRightToLeft(const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    char32_t c = text[i].unicode();
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(text[i], text[i + 1]);
      // This increment and the loop's own increment together step over both units of the pair.
      ++i;
    }
    switch (QChar::direction(c)) {
      case QChar::DirR:
      case QChar::DirAL:
      case QChar::DirAN:
        return true;
      default:
        break;
    }
  }
  return false;
}

namespace {

// A tooltip is one window on the screen: a URL of 40,000 characters would make it tens
// of thousands of pixels wide. It shows the start of the text, in lines of a width a
// screen holds, and an ellipsis where it is cut.
constexpr int kToolTipChars = 300;
// With 300 units at 100 per line, a tooltip holds at most three lines plus the ellipsis.
constexpr int kToolTipLineChars = 100;

// Counts UTF-16 units, and neither the cut nor a fold falls before a low surrogate, so a pair is
// never split. A text newline resets the count and gets no fold in front of it. For example, a
// 250-unit line folds into lines of 100, 100 and 50, and 301 units end in an ellipsis after the
// 300th.
QString FoldedText(const QString& text) {
  QString folded;
  int line = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (i >= kToolTipChars && !text[i].isLowSurrogate()) {
      folded += QChar(0x2026);
      break;
    }
    const QChar c = text[i];
    if (line >= kToolTipLineChars && c != QLatin1Char('\n') && !c.isLowSurrogate()) {
      folded += QLatin1Char('\n');
      line = 0;
    }
    folded += c;
    line = c == QLatin1Char('\n') ? 0 : line + 1;
  }
  return folded;
}

// Qt shows a tooltip as rich text whenever its first line looks like markup, and a page
// chooses its URLs: "<font color=...>" would hide part of a host, "<img src=...>" load a
// local picture. The tooltip is therefore always markup of our own, a paragraph that
// keeps every blank and breaks only at the folds, with each character of the text
// escaped, so that it shows the text as it is.
QString ToolTipText(const QString& text) {
  const QString folded = FoldedText(text);
  // An empty text gives no tooltip at all, not an empty paragraph.
  if (folded.isEmpty()) return {};
  // The text is escaped before the newlines are replaced, so the inserted <br> is the only markup
  // inside the paragraph.
  QString tip = folded.toHtmlEscaped();
  tip.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
  tip = QStringLiteral("<p style=\"white-space:pre\">") + tip + QStringLiteral("</p>");
  return tip;
}

// A linear search, so finding a row's index costs one step per sibling. It returns -1 when the
// node is not among the siblings.
int RowInParent(const std::vector<std::unique_ptr<ResultNode>>& siblings, const ResultNode* node) {
  for (size_t i = 0; i < siblings.size(); ++i) {
    if (siblings[i].get() == node) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

TResultTree::TResultTree(QObject* parent) : QAbstractItemModel(parent) {}
TResultTree::~TResultTree() = default;

const std::vector<std::unique_ptr<ResultNode>>& TResultTree::ChildrenOf(
    const ResultNode* parent) const {
  return parent ? parent->children : top;
}

// The pointer is the one that index() or IndexOf gave createIndex. An invalid index stands for the
// invisible root, and so gives null.
ResultNode* TResultTree::NodeAt(const QModelIndex& index) const {
  return index.isValid() ? static_cast<ResultNode*>(index.internalPointer()) : nullptr;
}

QModelIndex TResultTree::IndexOf(const ResultNode* node, int column) const {
  if (node == nullptr) return {};
  int row = RowInParent(ChildrenOf(node->parent), node);
  // A node that is not found among its parent's children gets an invalid index.
  if (row < 0) return {};
  return createIndex(row, column, const_cast<ResultNode*>(node));
}

QModelIndex TResultTree::index(int row, int column, const QModelIndex& parent) const {
  if (column < 0 || column >= colCount || row < 0) return {};
  const auto& siblings = ChildrenOf(NodeAt(parent));
  if (row >= static_cast<int>(siblings.size())) return {};
  return createIndex(row, column, siblings[row].get());
}

QModelIndex TResultTree::parent(const QModelIndex& child) const {
  ResultNode* node = NodeAt(child);
  if (node == nullptr || node->parent == nullptr) return {};
  return IndexOf(node->parent);
}

int TResultTree::rowCount(const QModelIndex& parent) const {
  // Only column 0 has rows under it, as tree views expect.
  if (parent.isValid() && parent.column() != 0) return 0;
  return static_cast<int>(ChildrenOf(NodeAt(parent)).size());
}

int TResultTree::columnCount(const QModelIndex&) const { return colCount; }

QVariant TResultTree::data(const QModelIndex& index, int role) const {
  const ResultNode* node = NodeAt(index);
  if (node == nullptr) return {};
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
    if (role == Qt::DisplayRole) return CellText(*node, index.column());
    // Only the URL and Info cells get tooltips. They are built from the same CellText, so a
    // tooltip shows exactly what the cell shows.
    if (index.column() != colUrl && index.column() != colInfo) return {};
    return ToolTipText(CellText(*node, index.column()));
  }
  if (role == Qt::BackgroundRole) {
    // No brush is returned when RowColour has none, and the view's own background shows through.
    if (auto colour = RowColour(*node)) return QBrush(*colour);
  }
  return {};
}

QVariant TResultTree::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case colUrl:
      return QStringLiteral("URL");
    case colType:
      return QStringLiteral("Type");
    case colMalware:
      return QStringLiteral("Malware?");
    case colInfo:
      return QStringLiteral("Info");
    default:
      return {};
  }
}

Qt::ItemFlags TResultTree::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

ResultNode* TResultTree::AppendRow(ResultNode* parent, std::unique_ptr<ResultNode> node) {
  auto& siblings = parent ? parent->children : top;
  int row = static_cast<int>(siblings.size());
  // beginInsertRows must run before the vector grows and endInsertRows after it. The row equals
  // the current size, so the new row is appended.
  beginInsertRows(IndexOf(parent), row, row);
  node->parent = parent;
  ResultNode* added = node.get();
  siblings.push_back(std::move(node));
  // Only rows with a process are indexed. A second row for the same process replaces the earlier
  // entry.
  if (added->process != nullptr) rowOfProcess.insert(added->process, added);
  endInsertRows();
  return added;
}

void TResultTree::Clear() {
  // Clearing top destroys every node, so rowOfProcess must be emptied within the same reset, or it
  // would keep dangling pointers.
  beginResetModel();
  top.clear();
  views.clear();
  rowOfProcess.clear();
  stopped = false;
  endResetModel();
}

void TResultTree::MarkStopped() {
  // Runs once. Further calls do nothing until Clear resets the flag.
  if (stopped) return;
  stopped = true;
  for (const ResultNode* row = FirstRow(); row != nullptr; row = NextRow(row)) {
    if (IsStoppedRow(*row)) RowChanged(row);
  }
}

bool TResultTree::IsStoppedRow(const ResultNode& node) const {
  if (!stopped || node.process == nullptr) return false;
  const int state = StateOf(node);
  // Any other state is a verdict the row keeps after Stop.
  return state == usWorking || state == usUnknown;
}

void TResultTree::RowChanged(const ResultNode* node) {
  if (node == nullptr) return;
  // Covers the whole row, from column 0 to the last column.
  emit dataChanged(IndexOf(node, 0), IndexOf(node, colCount - 1));
}

const ResultNode* TResultTree::FirstRow() const { return top.empty() ? nullptr : top[0].get(); }

const ResultNode* TResultTree::NextRow(const ResultNode* node) const {
  if (node == nullptr) return nullptr;
  // Pre-order: a row's first child comes next. Otherwise the walk climbs to the nearest ancestor
  // with a later sibling. With top rows A (child A1) and B, the order is A, A1, B, and then null.
  if (!node->children.empty()) return node->children.front().get();
  // Up until a row has a next sibling.
  for (; node != nullptr; node = node->parent) {
    const auto& siblings = ChildrenOf(node->parent);
    int row = RowInParent(siblings, node);
    if (row + 1 < static_cast<int>(siblings.size())) return siblings[row + 1].get();
  }
  return nullptr;
}

int TResultTree::Level(const ResultNode* node) {
  int level = 0;
  // Counts ancestors: 0 for a top-level row, 1 for its child.
  for (const ResultNode* p = node ? node->parent : nullptr; p != nullptr; p = p->parent) ++level;
  return level;
}

void TResultTree::ApplySync(const std::vector<TProcessSync>& changes) {
  for (const TProcessSync& change : changes) {
    // operator[] makes a default view the first time a process is seen.
    TProcessView& view = views[change.process];
    view.state = change.state;
    view.leftOut = change.leftOut;
    view.note = change.note;
    // A null content leaves the earlier content in place.
    if (change.content) view.content = change.content;
    // A process with no row yet is not repainted. Its view is read once its row is added.
    if (const ResultNode* row = rowOfProcess.value(change.process, nullptr)) RowChanged(row);
  }
}

int TResultTree::StateOf(const ResultNode& node) const {
  if (node.process == nullptr) return usUnknown;
  auto it = views.constFind(node.process);
  return it == views.constEnd() ? usUnknown : it->state;
}

std::shared_ptr<const std::string> TResultTree::ContentOf(const ResultNode& node) const {
  if (node.process == nullptr) return nullptr;
  auto it = views.constFind(node.process);
  return it == views.constEnd() ? nullptr : it->content;
}

QString TResultTree::CellText(const ResultNode& node, int column) const {
  switch (column) {
    case colUrl:
      return ShownText(node.url);
    case colType:
      return QString::fromLatin1(NodeKindText(node.kind));
    case colMalware:
      // A backdoor row has no process and so no verdict of its own: its colour says it.
      if (node.process == nullptr) return QString();
      // The stopped check comes before the state text, so an unfinished row reads "stopped", not
      // its last working state.
      if (IsStoppedRow(node)) return QString::fromLatin1(kStoppedStateText);
      return QString::fromLatin1(UrlStateText(StateOf(node)));
    case colInfo:
      return ShownText(InfoText(node));
    default:
      return {};
  }
}

int TResultTree::LeftOutOf(const ResultNode& node) const {
  if (node.process == nullptr) return 0;
  auto it = views.constFind(node.process);
  return it == views.constEnd() ? 0 : it->leftOut;
}

QString TResultTree::InfoText(const ResultNode& node) const {
  QStringList parts;
  // The parts come in this order: rule text, note, left-out count. With no parts, join gives an
  // empty string.
  if (!node.info.isEmpty()) parts << node.info;
  if (node.process != nullptr) {
    auto it = views.constFind(node.process);
    if (it != views.constEnd() && !it->note.isEmpty()) parts << it->note;
  }
  if (int leftOut = LeftOutOf(node); leftOut != 0) {
    // For example, a left-out count of 3 reads "3 more URLs left out: URL bound reached".
    parts << (leftOut == 1 ? QStringLiteral("1 more URL left out: URL bound reached")
                           : QStringLiteral("%1 more URLs left out: URL bound reached").arg(leftOut));
  }
  // A lone part is returned untrimmed. With two or more, "Identifier:X " and the note "N" give
  // "Identifier:X; N".
  if (parts.size() == 1) return parts.front();
  // The rule-match text ends with a blank, which a following part does without.
  for (QString& part : parts) part = part.trimmed();
  return parts.join(QStringLiteral("; "));
}

std::optional<QColor> TResultTree::RowColour(const ResultNode& node) const {
  // The malice colour is checked first. A backdoor row has no process, so it falls through to its
  // own colour.
  if (node.process != nullptr && StateOf(node) == usMalice) return kMaliceRowColour;
  if (node.kind == nkBackdoor) return kBackdoorRowColour;
  return std::nullopt;
}

ResultNode* FindChildNode(TResultTree* tree, const QString& url, ResultNode* parent) {
  for (const auto& child : tree->ChildrenOf(parent)) {
    // An exact, case-sensitive comparison; the first match wins.
    if (child->url == url) return child.get();
  }
  return nullptr;
}

ResultNode* AddProcessNode(TResultTree* tree, TUrlProcess* p, ResultNode* parent) {
  auto node = std::make_unique<ResultNode>();
  node->url = FromPipelineText(p->GetUrl());
  node->process = p;
  node->kind = p->IsScript() ? nkScript : nkHtml;
  return tree->AppendRow(parent, std::move(node));
}

ResultNode* FindOrAddProcessNode(TResultTree* tree, TUrlProcess* p) {
  QString url = FromPipelineText(p->GetUrl());
  ResultNode* parentRow = nullptr;
  // Recursion builds the ancestors' rows first, from the top down, so this row's parent row exists
  // before it is searched.
  if (p->GetParent() != nullptr) parentRow = FindOrAddProcessNode(tree, p->GetParent());
  // A row that already holds this URL under the same parent is reused as it is, and its process
  // pointer is not replaced.
  if (ResultNode* found = FindChildNode(tree, url, parentRow)) return found;
  return AddProcessNode(tree, p, parentRow);
}

ResultNode* AddBackdoorNode(TResultTree* tree, ResultNode* parent, const QString& url) {
  auto node = std::make_unique<ResultNode>();
  node->url = url;
  // The process stays null, so the row has no verdict, no view and no entry in rowOfProcess.
  node->kind = nkBackdoor;
  return tree->AppendRow(parent, std::move(node));
}
