// The main window: URL field, "Deeply", Start/Stop, the result tree, the details memo,
// the menus, and the runs of the analysis on a worker thread.
#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>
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
class TEventUrlProcessList;

class TForm1 : public QMainWindow {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* owner = nullptr);
  ~TForm1() override;

  // What the window does through the desktop; tests replace these so nothing blocks.
  std::function<void(const QString& title, const QString& text)> showError;
  std::function<QString(TReportKind kind)> askSaveName;  // empty: cancelled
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
  // Those of a run that is no longer current are dropped.
  void ApplyAdded(int run, TUrlProcess* p, const std::vector<TProcessSync>& changes);
  void ApplyChanges(int run, const std::vector<TProcessSync>& changes);
  void ApplyMaliceFound(int run, TUrlProcess* p, const QString& info, TUrlProcess* backdoorHolder,
                        const QString& backdoorUrl, const std::vector<TProcessSync>& changes);
  void ApplyRunEnded(int run, const std::vector<TProcessSync>& changes);

  bool IsRunning() const;
  // The number of the run going on; 0 when idle.
  int ActiveRun() const { return activeRun; }
  // The current or last run; null before the first run and after "Stop" (once the
  // stopped run's worker has returned).
  const TAnalysisRun* CurrentRun() const { return run.get(); }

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

  std::unique_ptr<TEventUrlProcessList> processList;

 private:
  void StartRun();
  void StopRun();
  // Once the stopped run's worker has returned: drops the run and shows what the rows
  // fetched.
  void EndStoppedRun();
  void SetRunning(bool running);
  // Interrupts the run if its worker still runs, and waits for it.
  void ReleaseRun();
  void ExportReport(TReportKind kind);
  ResultNode* FocusedNode() const;
  void UpdateRowActions();
  // Writes the memo for the row (formatted where it can be); empty without a process.
  void ShowDetails(const ResultNode* node);
  // Applies the worker's changes to the tree, refreshing the memo when they bring the
  // focused row's content.
  void ApplyProcessChanges(const std::vector<TProcessSync>& changes);
  // After the worker has been joined: the content the rows' processes hold.
  void ShowFetchedContent();

  // Declared after processList, which its worker fills, so it goes first.
  std::unique_ptr<TAnalysisRun> run;
  int lastRun = 0;
  int activeRun = 0;
  int stoppingRun = 0;  // a stopped run whose worker outlasted kStopGrace; 0 when none
  QString lastSaveName;
};

// The about box the program entry makes; About shows it when set.
extern TAboutBox* AboutBox;
