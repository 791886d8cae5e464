// The result tree: one row per URL of a run under the row of the URL that led to it,
// plus "backdoor" rows for URLs found hidden in shellcode.
#pragma once

#include <QAbstractItemModel>
#include <QColor>
#include <QHash>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "url_process_list.h"

enum TNodeKind : int32_t { nkHtml = 0, nkScript = 1, nkBackdoor = 2, nkUnknown = 3 };

// The "Type" text of a kind.
const char* NodeKindText(int kind);

// Fill colours of whole rows.
inline const QColor kMaliceRowColour(252, 160, 69);
inline const QColor kBackdoorRowColour(255, 0, 0);

// The record behind one row.
struct ResultNode {
  QString url;
  // Borrowed from the run's process list; null in a backdoor row. The window reads
  // only the process's fixed fields (URL, parent, script flag) through it; its state
  // and content reach the window as TProcessSync records.
  TUrlProcess* process = nullptr;
  int32_t kind = nkHtml;
  QString info;

  ResultNode* parent = nullptr;  // null for a top-level row
  std::vector<std::unique_ptr<ResultNode>> children;
};

// The window's copy of what a process holds that the worker changes.
struct TProcessView {
  int state = usUnknown;
  std::shared_ptr<const std::string> content;
  int leftOut = 0;
  QString note;
};

// A change of a process, taken on the worker thread and applied on the window thread.
struct TProcessSync {
  TUrlProcess* process = nullptr;
  int state = usUnknown;
  std::shared_ptr<const std::string> content;  // null: unchanged
  int leftOut = 0;
  QString note = QString();  // TUrlProcess::GetNote
};

enum TResultColumn { colUrl = 0, colType = 1, colMalware = 2, colInfo = 3, colCount = 4 };

class TResultTree : public QAbstractItemModel {
  Q_OBJECT

 public:
  explicit TResultTree(QObject* parent = nullptr);
  ~TResultTree() override;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // The rows under parent, or the top-level rows when parent is null.
  const std::vector<std::unique_ptr<ResultNode>>& ChildrenOf(const ResultNode* parent) const;
  // Appends a row under parent (at the top level when null) and returns it.
  ResultNode* AppendRow(ResultNode* parent, std::unique_ptr<ResultNode> node);
  // Every row goes, with the process views.
  void Clear();
  bool IsEmpty() const { return top.empty(); }

  ResultNode* NodeAt(const QModelIndex& index) const;
  QModelIndex IndexOf(const ResultNode* node, int column = 0) const;
  // Repaints one row.
  void RowChanged(const ResultNode* node);

  // Stop ended the run while these rows were still being analysed: from now on the
  // rows that never got their verdict say so. Clear forgets it.
  void MarkStopped();
  bool IsStopped() const { return stopped; }
  // The row's URL was still being analysed when its run was stopped.
  bool IsStoppedRow(const ResultNode& node) const;

  // Pre-order walk: the first row, the row after node, and a row's depth (0 at the top).
  const ResultNode* FirstRow() const;
  const ResultNode* NextRow(const ResultNode* node) const;
  static int Level(const ResultNode* node);

  void ApplySync(const std::vector<TProcessSync>& changes);
  // The state of the row's process as last synchronised; usUnknown without one.
  int StateOf(const ResultNode& node) const;
  // The content of the row's process as last synchronised; null when none.
  std::shared_ptr<const std::string> ContentOf(const ResultNode& node) const;

  // How many URLs of the row's page a bound left out of the tree, as last synchronised.
  int LeftOutOf(const ResultNode& node) const;
  // What a cell shows: page-chosen text as ShownText gives it.
  QString CellText(const ResultNode& node, int column) const;
  // The row's info: the rule-match text; why its URL was not analysed, or only in part
  // (its process's note); and how many URLs of its page a bound left out of the tree
  // altogether. A row that was never analysed never reads as a clean page.
  QString InfoText(const ResultNode& node) const;
  std::optional<QColor> RowColour(const ResultNode& node) const;

 private:
  std::vector<std::unique_ptr<ResultNode>> top;
  QHash<const TUrlProcess*, TProcessView> views;
  QHash<const TUrlProcess*, const ResultNode*> rowOfProcess;
  bool stopped = false;
};

// The state text of a row whose run was stopped before its verdict.
inline constexpr char kStoppedStateText[] = "stopped";

// Text that a page chose (its URLs above all), as the window and the reports show it:
// every format control (Unicode Cf: the bidirectional embeddings, overrides, isolates
// and marks, zero-width characters), the line and paragraph separators and every
// control character but the tab is percent-encoded as its UTF-8 bytes, as browsers show such
// characters in an address. Such characters would otherwise reorder or hide what is
// shown, around them and in the cells after them: "invoice<U+202E>fdp.exe" reads as
// "invoiceexe.pdf".
QString ShownText(const QString& text);
// True when the text holds a character of right-to-left direction, which can draw
// neutral characters after it into its own order.
bool HoldsRightToLeft(const QString& text);

// The first row under parent (top level when null) whose URL equals url, else null.
ResultNode* FindChildNode(TResultTree* tree, const QString& url, ResultNode* parent);
// Appends a row for the process under parent (top level when null).
ResultNode* AddProcessNode(TResultTree* tree, TUrlProcess* p, ResultNode* parent);
// The process's row, found or added, with the rows of its parents made where missing.
ResultNode* FindOrAddProcessNode(TResultTree* tree, TUrlProcess* p);
// Appends a backdoor row for a URL found in shellcode under parent.
ResultNode* AddBackdoorNode(TResultTree* tree, ResultNode* parent, const QString& url);

// Pipeline texts are UTF-8; the window's are UTF-16.
QString FromPipelineText(const std::string& text);
