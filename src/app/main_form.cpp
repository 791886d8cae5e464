#include "main_form.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "about_box.h"
#include "analysis_run.h"
#include "app_settings.h"
#include "application.h"
#include "details_memo.h"
#include "glyphs.h"
#include "result_view.h"
#include "run_handover.h"

TAboutBox* AboutBox = nullptr;

namespace {

const QString kStart = QStringLiteral("Start");
const QString kStop = QStringLiteral("Stop");
const QString kOnlyWebAddressesVisited = QStringLiteral(
    "Visit URL opens only http and https addresses: a page chose this one, and a browser "
    "would not open it from a web page either.");
const QString kWaitingForStoppedRuns = QStringLiteral(
    "Waiting: %1 stopped runs are still inside the script engine; this run starts as "
    "soon as one of them ends.");

bool IsBlank(const QString& text) {
  for (QChar c : text) {
    if (c.unicode() > 0x20) return false;
  }
  return true;
}

}  // namespace

TForm1::TForm1(QWidget* owner) : QMainWindow(owner) {
  setWindowTitle(QString::fromUtf8(ProductTitle));
  setFont(QFont(QStringLiteral("Tahoma"), 8));

  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  Panel1 = new QWidget(central);
  Panel1->setFixedHeight(41);
  auto* row = new QHBoxLayout(Panel1);
  row->setContentsMargins(8, 8, 6, 6);
  row->setSpacing(6);
  urlLabel = new QLabel(QStringLiteral("URL to analysis"), Panel1);
  urlEdt = new QLineEdit(Panel1);
  // A URL is taken whole, however long (a line edit keeps 32,767 characters unless told).
  urlEdt->setMaxLength(std::numeric_limits<int>::max());
  urlEdt->setMinimumWidth(120);
  urlEdt->setFixedHeight(21);
  urlLabel->setBuddy(urlEdt);
  CheckBox1 = new QCheckBox(QStringLiteral("Deeply"), Panel1);
  CheckBox1->setMinimumWidth(66);
  Button1 = new QPushButton(kStart, Panel1);
  Button1->setFixedSize(75, 25);
  Button1->setIcon(StartGlyph());
  Button1->setIconSize(QSize(16, 16));
  row->addWidget(urlLabel);
  row->addWidget(urlEdt, 1);
  row->addWidget(CheckBox1);
  row->addWidget(Button1);
  column->addWidget(Panel1);

  Splitter1 = new QSplitter(Qt::Vertical, central);
  Splitter1->setHandleWidth(3);
  Splitter1->setChildrenCollapsible(false);
  tree = new TResultTree(this);
  vst = new TResultView(Splitter1);
  vst->setModel(tree);
  vst->setSortingEnabled(false);
  vst->setSelectionBehavior(QAbstractItemView::SelectRows);
  vst->setSelectionMode(QAbstractItemView::SingleSelection);
  vst->setEditTriggers(QAbstractItemView::NoEditTriggers);
  vst->setRootIsDecorated(true);
  vst->setExpandsOnDoubleClick(true);
  vst->setUniformRowHeights(true);
  vst->setContextMenuPolicy(Qt::CustomContextMenu);
  QHeaderView* header = vst->header();
  // Every column moves by dragging its header, the URL column too (a tree view keeps
  // its first one in place unless told).
  header->setSectionsMovable(true);
  header->setFirstSectionMovable(true);
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->setStretchLastSection(false);
  header->setFixedHeight(qMax(17, header->sizeHint().height()));
  const int widths[colCount] = {300, 70, 70, 150};
  for (int c = 0; c < colCount; ++c) header->resizeSection(c, widths[c]);
  Memo1 = new TDetailsMemo(Splitter1);
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo1->setTabChangesFocus(false);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Splitter1->addWidget(vst);
  Splitter1->addWidget(Memo1);
  Splitter1->setStretchFactor(0, 1);
  Splitter1->setStretchFactor(1, 0);
  column->addWidget(Splitter1, 1);
  setCentralWidget(central);

  // Actions and menus.
  htmlAct = new QAction(QStringLiteral("Export result to HTML"), this);
  txtAct = new QAction(QStringLiteral("Export result to TXT"), this);
  Copy1 = new QAction(QStringLiteral("Copy"), this);
  ViewURL1 = new QAction(QStringLiteral("Visit URL"), this);
  Exit1 = new QAction(QStringLiteral("Exit"), this);
  Homepage1 = new QAction(QStringLiteral("Homepage"), this);
  About1 = new QAction(QStringLiteral("About"), this);

  PopupMenu1 = new QMenu(this);
  // The disabled "Visit URL" says why it is disabled.
  PopupMenu1->setToolTipsVisible(true);
  PopupMenu1->addAction(Copy1);
  PopupMenu1->addAction(ViewURL1);
  PopupMenu1->addAction(htmlAct);
  PopupMenu1->addAction(txtAct);

  MainMenu1 = menuBar();
  File1 = MainMenu1->addMenu(QStringLiteral("File"));
  File1->addAction(htmlAct);
  File1->addAction(txtAct);
  File1->addAction(Exit1);
  Help1 = MainMenu1->addMenu(QStringLiteral("Help"));
  Help1->addAction(Homepage1);
  Help1->addAction(About1);

  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(urlEdt, &QLineEdit::returnPressed, Button1, &QPushButton::click);
  connect(vst->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) { vstFocusChanged(current); });
  connect(vst, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    PopupMenu1Popup();
    PopupMenu1->popup(vst->viewport()->mapToGlobal(at));
  });
  connect(htmlAct, &QAction::triggered, this, [this] { htmlActExecute(); });
  connect(txtAct, &QAction::triggered, this, [this] { txtActExecute(); });
  connect(Copy1, &QAction::triggered, this, [this] { Copy1Click(); });
  connect(ViewURL1, &QAction::triggered, this, [this] { ViewURL1Click(); });
  connect(Homepage1, &QAction::triggered, this, [this] { Homepage1Click(); });
  connect(About1, &QAction::triggered, this, [this] { About1Click(); });
  connect(Exit1, &QAction::triggered, this, [this] { Exit1Click(); });
  // Both menus show the export actions: their state follows the rows as they come and
  // go, and is taken again whenever either menu opens.
  connect(tree, &QAbstractItemModel::rowsInserted, this, [this] { UpdateExportActions(); });
  connect(tree, &QAbstractItemModel::rowsRemoved, this, [this] { UpdateExportActions(); });
  connect(tree, &QAbstractItemModel::modelReset, this, [this] { UpdateExportActions(); });
  connect(File1, &QMenu::aboutToShow, this, [this] { UpdateExportActions(); });
  connect(PopupMenu1, &QMenu::aboutToShow, this, [this] { UpdateExportActions(); });
  UpdateRowActions();
  UpdateExportActions();

  showError = [this](const QString& title, const QString& text) {
    ShowErrorBox(this, title, text);
  };
  askSaveName = [this](TReportKind kind) {
    QString name = QFileDialog::getSaveFileName(this, QString(), lastSaveName, ReportFilter(kind),
                                                nullptr, QFileDialog::DontConfirmOverwrite);
    if (!name.isEmpty()) lastSaveName = name;
    return name;
  };
  confirmReplace = [this](const QString& path) {
    return QMessageBox::question(this, QStringLiteral("Confirm Save As"),
                                 QStringLiteral("%1 already exists.\nDo you want to replace it?")
                                     .arg(QDir::toNativeSeparators(path)),
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
  };
  openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };

  // Client area 640 x 517 below the menu bar, centred on the screen.
  resize(640, 517 + MainMenu1->sizeHint().height());
  Splitter1->setSizes({517 - 41 - 143 - 3, 143});
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
}

TForm1::~TForm1() { FormDestroy(); }

void TForm1::FormDestroy() {
  // The program leaves before this while a worker is inside the analysis
  // (EndRunsBeforeExit); elsewhere the workers are ended and waited for here.
  waiting.reset();
  activeRun = 0;
  if (run) run->Interrupt();
  for (auto& stopped : finishing) stopped->Interrupt();
  run.reset();
  finishing.clear();
}

int TForm1::FinishingRuns() const {
  return static_cast<int>(finishing.size()) + (run && run->letGo ? 1 : 0);
}

bool TForm1::EndRuns(std::chrono::milliseconds grace) {
  waiting.reset();
  activeRun = 0;
  std::vector<TAnalysisRun*> runs;
  if (run) runs.push_back(run.get());
  for (auto& stopped : finishing) runs.push_back(stopped.get());
  for (TAnalysisRun* r : runs) r->Interrupt();
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (TAnalysisRun* r : runs) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (!r->WaitForWorker(std::max(left, std::chrono::milliseconds(0)))) return false;
  }
  return true;
}

void EndRunsBeforeExit(TForm1& form) {
  if (form.EndRuns(kExitGrace)) return;
  // No stream is flushed on the way out: a worker left running may hold one, and a
  // flush waits for its lock. Standard error keeps nothing buffered, and nothing the
  // program needs goes to standard output.
  _exit(0);
}

bool TForm1::IsRunning() const { return Button1->text() == kStop; }

void TForm1::SetRunning(bool running) {
  Button1->setText(running ? kStop : kStart);
  Button1->setIcon(running ? StopGlyph() : StartGlyph());
}

void TForm1::Button1Click() {
  if (IsRunning()) {
    StopRun();
  } else {
    StartRun();
  }
}

void TForm1::StartRun() {
  const QString text = urlEdt->text();
  if (IsBlank(text)) {
    if (showError)
      showError(QStringLiteral("Error"), QStringLiteral("You MUST input URL to start!"));
    urlEdt->setFocus();
    return;
  }
  SetRunning(true);
  tree->Clear();
  vstFocusChanged(QModelIndex());

  // No row shows the previous run any more: it goes, or, when stopped and still inside
  // the analysis, waits among the finishing runs for its worker's end.
  if (run && run->letGo) finishing.push_back(std::move(run));
  run.reset();  // its worker has posted its end: this only joins it
  waiting = TRunSettings{text.toUtf8().toStdString(), CheckBox1->isChecked()};
  BeginWaitingRun();
}

void TForm1::BeginWaitingRun() {
  if (!waiting) return;
  if (FinishingRuns() >= kMaxFinishingRuns) {
    Button1->setToolTip(kWaitingForStoppedRuns.arg(FinishingRuns()));
    return;
  }
  const TRunSettings settings = std::move(*waiting);
  waiting.reset();
  Button1->setToolTip(QString());
  run = std::make_unique<TAnalysisRun>(this, ++lastRun, settings.url, settings.deeply);
  activeRun = run->number;
  if (runBody == nullptr || run->Start(runBody) != 0) {
    // No worker runs; the window stays running until Stop.
    return;
  }
}

void TForm1::StopRun() {
  // The Stop path is written down in analysis_run.h; nothing here waits for a worker.
  activeRun = 0;
  SetRunning(false);
  if (waiting) {
    waiting.reset();
    Button1->setToolTip(QString());
    return;
  }
  if (!run) return;
  // Nothing the worker does from now on reaches the rows: those without a verdict
  // would read "working" for ever.
  tree->MarkStopped();
  run->Interrupt();
  if (run->WorkerEnded()) {
    run->JoinWorker();
  } else {
    run->letGo = true;
  }
}

void TForm1::ReleaseEndedRun(int number) {
  if (run && run->number == number) {
    // Its rows stay until the next Start, and its processes with them.
    run->JoinWorker();
    run->letGo = false;
  } else {
    auto ended = std::find_if(finishing.begin(), finishing.end(),
                              [number](const auto& r) { return r->number == number; });
    if (ended != finishing.end()) finishing.erase(ended);
  }
  BeginWaitingRun();
}

void TForm1::ApplyProcessChanges(const std::vector<TProcessSync>& changes) {
  tree->ApplySync(changes);
  // The focused row's text follows its content as it arrives.
  const ResultNode* focused = FocusedNode();
  if (focused == nullptr || focused->process == nullptr) return;
  for (const TProcessSync& change : changes) {
    if (change.process == focused->process && change.content) {
      ShowDetails(focused);
      return;
    }
  }
}

bool TForm1::IsShown(int number) const { return number != 0 && run && run->number == number; }

void TForm1::ApplyAdded(int run, TUrlProcess* p, const std::vector<TProcessSync>& changes) {
  if (!IsShown(run)) return;
  FindOrAddProcessNode(tree, p);
  ApplyProcessChanges(changes);
  vst->expandAll();
}

void TForm1::ApplyChanges(int run, const std::vector<TProcessSync>& changes) {
  if (!IsShown(run)) return;
  ApplyProcessChanges(changes);
}

void TForm1::ApplyMaliceFound(int run, TUrlProcess* p, const QString& info,
                              TUrlProcess* backdoorHolder, const QString& backdoorUrl,
                              const std::vector<TProcessSync>& changes) {
  if (!IsShown(run)) return;
  ApplyProcessChanges(changes);
  ResultNode* node = FindOrAddProcessNode(tree, p);
  node->info = info;
  tree->RowChanged(node);
  if (backdoorHolder != nullptr) {
    AddBackdoorNode(tree, FindOrAddProcessNode(tree, backdoorHolder), backdoorUrl);
  }
  vst->expandAll();
}

void TForm1::ApplyRunEnded(int run, const std::vector<TProcessSync>& changes) {
  if (run == 0) return;
  // A run stopped before its end posts it without changes.
  if (IsShown(run)) ApplyProcessChanges(changes);
  if (run == activeRun) {
    activeRun = 0;
    SetRunning(false);
  }
  ReleaseEndedRun(run);
}

ResultNode* TForm1::FocusedNode() const { return tree->NodeAt(vst->currentIndex()); }

void TForm1::vstFocusChanged(const QModelIndex& current) {
  UpdateRowActions();
  ShowDetails(tree->NodeAt(current));
}

void TForm1::ShowDetails(const ResultNode* node) {
  if (node == nullptr || node->process == nullptr) {
    Memo1->setPlainText(QString());
    return;
  }
  // Only a text short enough to format is copied; the pane reads the rest in place.
  const auto content = tree->ContentOf(*node);
  const std::string none;
  const std::string& fetched = content ? *content : none;
  if (fetched.size() < kFormatLimitBytes && formatCode) {
    try {
      std::string copy = fetched;
      if (formatCode(copy) == kTextFormatted) {
        Memo1->ShowText(copy);
        return;
      }
    } catch (...) {
      // The text as fetched is the fallback for any formatter failure.
    }
  }
  Memo1->ShowText(fetched);
}

void TForm1::ExportReport(TReportKind kind) {
  QString name = askSaveName ? askSaveName(kind) : QString();
  if (name.isEmpty()) return;
  // The dialog itself does not ask (each platform's asks differently, some not at all).
  if (QFileInfo::exists(name) && !(confirmReplace && confirmReplace(name))) return;
  QString error;
  if (!WriteReportFile(name, BuildReport(*tree, kind), &error) && showError) {
    showError(QStringLiteral("Error"), error);
  }
}

void TForm1::htmlActExecute() { ExportReport(TReportKind::Html); }
void TForm1::txtActExecute() { ExportReport(TReportKind::Txt); }

QUrl VisitableUrl(const QString& url) {
  const QUrl parsed(url, QUrl::TolerantMode);
  const QString scheme = parsed.scheme().toLower();
  if (!parsed.isValid() || parsed.host().isEmpty() ||
      (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
    return QUrl();
  return parsed;
}

void TForm1::UpdateRowActions() {
  const ResultNode* node = FocusedNode();
  Copy1->setEnabled(node != nullptr);
  const bool visitable = node != nullptr && VisitableUrl(node->url).isValid();
  ViewURL1->setEnabled(visitable);
  ViewURL1->setToolTip(node != nullptr && !visitable ? kOnlyWebAddressesVisited : QString());
}

void TForm1::UpdateExportActions() {
  // A report of an empty tree would hold its header alone.
  const bool rows = !tree->IsEmpty();
  htmlAct->setEnabled(rows);
  txtAct->setEnabled(rows);
}

void TForm1::PopupMenu1Popup() {
  UpdateRowActions();
  UpdateExportActions();
}

void TForm1::Copy1Click() {
  const ResultNode* node = FocusedNode();
  if (node == nullptr) return;
  // What the row shows is what is copied: a format control pasted elsewhere would
  // reorder the text there as it would have here.
  if (QClipboard* clipboard = QGuiApplication::clipboard())
    clipboard->setText(ShownText(node->url));
}

void TForm1::ViewURL1Click() {
  const ResultNode* node = FocusedNode();
  if (node == nullptr || !openUrl) return;
  const QUrl url = VisitableUrl(node->url);
  if (url.isValid()) openUrl(url);
}

void TForm1::Homepage1Click() {
  if (openUrl) openUrl(QUrl(QString::fromUtf8(HomePageUrl) + QLatin1Char('/')));
}

void TForm1::About1Click() {
  if (AboutBox != nullptr) AboutBox->exec();
}

void TForm1::Exit1Click() { close(); }
