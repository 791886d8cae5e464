// How one analysis run talks to the window: the run's settings and stop control, and
// the process list whose notifications reach the window thread as queued calls
// tagged with the run's number.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "result_tree.h"
#include "url_process_list.h"

class TForm1;
class TEventUrlProcessList;

// Lets the window stop a run whose processor exists only on the worker's stack.
// Safe to use from any thread.
class TRunControl {
 public:
  // Raises the stop flag and calls the installed stopper, if any.
  void RequestStop();
  bool StopRequested() const;
  // While installed, RequestStop calls stopper. When a stop was already requested,
  // the stopper is called at once.
  void Install(std::function<void()> stopper);
  // After this returns, RequestStop no longer calls the stopper.
  void Uninstall();

 private:
  mutable std::mutex lock;
  bool stop = false;
  std::function<void()> stopper;
};

// The argument of a run's worker function: everything it may use. It is taken on the
// window thread before the worker starts and outlives the worker.
struct TRunArgs {
  TForm1* form = nullptr;
  TEventUrlProcessList* list = nullptr;
  int run = 0;
  std::string url;  // UTF-8, as typed
  bool deeply = false;
  TRunControl control;
};

// The process list of the program. Its notifications happen on the worker; each is
// handed to the owner's window thread together with the changes of processes that
// the worker made since the last one, so the window never reads a process's
// changing fields while the worker may write them.
class TEventUrlProcessList : public TUrlProcessList {
 public:
  explicit TEventUrlProcessList(TForm1* owner);

  void OnAdd(TUrlProcess* p) override;

  // Worker: starts run `run` on an empty list.
  void BeginRun(int run);
  int Run() const { return run; }
  // Worker: what changed in the processes since the last call.
  std::vector<TProcessSync> TakeChanges();

  TForm1* owner;

 private:
  struct Published {
    TUrlProcess* process;
    int state;
    size_t contentSize;
  };
  std::vector<Published> tracked;  // processes whose final state the window has not seen
  int run = 0;
};

// Worker-side hand-overs of the other notifications (the add is OnAdd's).
void PostUrlStarted(TEventUrlProcessList* list);
void PostUrlFetched(TEventUrlProcessList* list);
// infoText is the rule-match text built from the matched rules (UTF-8).
void PostMaliceFound(TEventUrlProcessList* list, TUrlProcess* p, const std::string& infoText);
void PostRunEnded(TEventUrlProcessList* list);
