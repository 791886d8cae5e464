// The main window: URL field, "Deeply", Start/Stop, the result tree, the details memo,
// the menus, and the runs of the analysis on a worker thread.
#pragma once

#include <QMainWindow>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "details_memo.h"
#include "portable_thread.h"
#include "result_report.h"
#include "result_tree.h"

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class QSplitter;
class QTreeView;
class QUrl;
class TAboutBox;
class TAnalysisRun;

class TForm1 : public QMainWindow {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* owner = nullptr);
  ~TForm1() override;

  // What the window does through the desktop; tests replace these so nothing blocks.
  std::function<void(const QString& title, const QString& text)> showError;
  std::function<QString(TReportKind kind)> askSaveName;  // empty: cancelled
  // Asked before a report replaces an existing file; true: replace it.
  std::function<bool(const QString& path)> confirmReplace;
  std::function<void(const QUrl& url)> openUrl;
  // Formats a page or script text in place for the details memo; 0 on success.
  std::function<int(std::string& text)> formatCode;
  // The body of a run's worker; its argument is the TAnalysisRun.
  orvak::portable::ThreadFunc runBody = nullptr;

  // Handlers.
  void Button1Click();
  void FormDestroy();
  void vstFocusChanged(const QModelIndex& current);
  void htmlActExecute();
  void txtActExecute();
  void PopupMenu1Popup();
  void Copy1Click();
  void ViewURL1Click();
  void Homepage1Click();
  void About1Click();
  void Exit1Click();

  // The worker's notifications, applied on the window thread in the order raised.
  // Those of a run whose rows the tree no longer shows are dropped; a stopped run
  // posts none after the stop but its end.
  void ApplyAdded(int run, TUrlProcess* p, const std::vector<TProcessSync>& changes);
  void ApplyChanges(int run, const std::vector<TProcessSync>& changes);
  void ApplyMaliceFound(int run, TUrlProcess* p, const QString& info, TUrlProcess* backdoorHolder,
                        const QString& backdoorUrl, const std::vector<TProcessSync>& changes);
  void ApplyRunEnded(int run, const std::vector<TProcessSync>& changes);

  bool IsRunning() const;
  // The number of the run going on; 0 when idle, and while a Start waits.
  int ActiveRun() const { return activeRun; }
  // The run whose rows the tree shows: the current or last one; null before the first
  // run and while a Start waits.
  const TAnalysisRun* CurrentRun() const { return run.get(); }
  // Stopped runs whose workers are still inside the analysis.
  int FinishingRuns() const;
  // A Start pressed while kMaxFinishingRuns stopped runs were finishing, not begun yet.
  bool IsStartWaiting() const { return waiting.has_value(); }
  // After the event loop: ends every run and waits for their workers, `grace` at most;
  // true when every worker has ended.
  bool EndRuns(std::chrono::milliseconds grace);

  QTreeView* vst;
  TResultTree* tree;
  QWidget* Panel1;
  QLabel* urlLabel;
  QLineEdit* urlEdt;
  QPushButton* Button1;
  QSplitter* Splitter1;
  TDetailsMemo* Memo1;
  QCheckBox* CheckBox1;
  QMenu* PopupMenu1;
  QAction* Copy1;
  QAction* ViewURL1;
  QMenuBar* MainMenu1;
  QMenu* Help1;
  QAction* About1;
  QAction* Homepage1;
  QMenu* File1;
  QAction* Exit1;
  QAction* htmlAct;
  QAction* txtAct;

 private:
  // The settings of a Start that waits for a finishing run to end.
  struct TRunSettings {
    std::string url;  // UTF-8, as typed
    bool deeply;
  };

  void StartRun();
  // Begins the waiting run, unless kMaxFinishingRuns stopped runs are still finishing.
  void BeginWaitingRun();
  void StopRun();
  // A run's worker has posted its end: joins it; a run that no row shows any more goes.
  void ReleaseEndedRun(int number);
  void SetRunning(bool running);
  // True when `number` is the run whose rows the tree shows.
  bool IsShown(int number) const;
  void ExportReport(TReportKind kind);
  ResultNode* FocusedNode() const;
  // "Copy" is offered for the focused row; "Visit URL" only when its URL is one the web
  // browser opens (VisitableUrl), with a tooltip saying why not otherwise.
  void UpdateRowActions();
  // The two exports are offered exactly when the tree has rows, in both menus.
  void UpdateExportActions();
  // Writes the memo for the row (formatted where it can be); empty without a process.
  void ShowDetails(const ResultNode* node);
  // Applies the worker's changes to the tree, refreshing the memo when they bring the
  // focused row's content.
  void ApplyProcessChanges(const std::vector<TProcessSync>& changes);

  // The run whose rows the tree shows (its processes are theirs); it may be going on,
  // ended, or stopped and still finishing.
  std::unique_ptr<TAnalysisRun> run;
  // Stopped runs whose workers are still inside the analysis and whose rows are gone;
  // each is released when its worker posts its end. Oldest first.
  std::vector<std::unique_ptr<TAnalysisRun>> finishing;
  std::optional<TRunSettings> waiting;
  int lastRun = 0;
  int activeRun = 0;
  QString lastSaveName;
};

// The row's URL as "Visit URL" hands it to the desktop: only an http or https address
// with a host; anything else (file:, smb:, a .desktop launcher, a scheme that some
// program registered) gives an invalid QUrl. A page chooses these URLs, and a browser
// never lets a web page open a local file.
QUrl VisitableUrl(const QString& url);

// After the window's event loop has returned: ends every run of the window. When a
// worker is still inside the analysis after kExitGrace (an engine call that nothing
// interrupts), leaves the process at once with exit code 0: neither static destructors
// nor the engine library's shutdown may run under a running worker, and nothing is
// lost, since reports are written when the user saves them. Returns when every worker
// has ended.
void EndRunsBeforeExit(TForm1& form);

// The about box the program entry makes; About shows it when set.
extern TAboutBox* AboutBox;
