#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <poll.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "analysis_worker.h"
#include "app_test_registry.h"
#include "application.h"
#include "main_form.h"
#include "result_tree.h"

int EndAsTheProgramEnds(TApplication& app, TForm1& form) {
  app.exec();
  std::printf("closed while held\n");
  std::fflush(stdout);
  EndRunsBeforeExit(form);
  std::printf("every worker ended\n");
  return 0;
}

namespace {

// True while a thread other than the caller is held inside a write to standard error
// that a full pipe blocks: the stream's lock is taken and the pipe has no room.
bool StandardErrorHeld() {
  pollfd out{2, POLLOUT, 0};
  if (poll(&out, 1, 0) != 0) return false;
  if (ftrylockfile(stderr) == 0) {
    funlockfile(stderr);
    return false;
  }
  return true;
}

enum class HeldBy { kEngine, kEngineAfterStop, kStandardError };

// app_tests --close-while-held close|stop-then-close|close-on-stderr URL: the window as
// the program runs it, over the real pipeline. With close and stop-then-close, once the
// page's content shows and its script has had time to take the engine, the run is
// stopped (stop-then-close) and the window closed; with close-on-stderr, the window is
// closed once the worker has been held in a write to standard error (a pipe nobody
// reads) for a while. The program then ends as the program entry ends it. Prints
// "closed while held" once the event loop has returned; "every worker ended" when the
// program did not have to leave at once.
int CloseWhileHeld(TApplication& app, HeldBy heldBy, const char* url) {
  TForm1 form;
  form.runBody = &AnalysisThreadProc;
  form.show();
  form.urlEdt->setText(QString::fromUtf8(url));
  form.Button1->click();
  QTimer poll;
  poll.setInterval(20);
  int heldPolls = 0;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    const ResultNode* row = form.tree->FirstRow();
    if (row == nullptr || form.tree->ContentOf(*row) == nullptr) return;
    if (heldBy == HeldBy::kStandardError) {
      // A writer that is not blocked holds the lock for microseconds, not 200 ms.
      heldPolls = StandardErrorHeld() ? heldPolls + 1 : 0;
      if (heldPolls < 10) return;
      poll.stop();
      form.Exit1Click();
      return;
    }
    poll.stop();
    QTimer::singleShot(1500, &form, [&form, heldBy] {
      if (heldBy == HeldBy::kEngineAfterStop) form.Button1->click();
      form.Exit1Click();
    });
  });
  poll.start();
  return EndAsTheProgramEnds(app, form);
}

}  // namespace

// In runs_on_screen_test.cpp.
int ExitOnScreenWhileHeld(TApplication& app, bool throughTheMenu, const char* url);

// app_tests [CLASS] [Qt Test options]: every test class, or only the one named (CTest
// runs each class as a test of its own).
int main(int argc, char** argv) {
  TApplication app(argc, argv);
  if (argc == 4 && std::strcmp(argv[1], "--close-while-held") == 0) {
    const HeldBy heldBy = std::strcmp(argv[2], "stop-then-close") == 0   ? HeldBy::kEngineAfterStop
                          : std::strcmp(argv[2], "close-on-stderr") == 0 ? HeldBy::kStandardError
                                                                         : HeldBy::kEngine;
    return CloseWhileHeld(app, heldBy, argv[3]);
  }
  if (argc == 4 && std::strcmp(argv[1], "--exit-on-screen") == 0)
    return ExitOnScreenWhileHeld(app, std::strcmp(argv[2], "stop-then-exit") == 0, argv[3]);
  const char* only = argc > 1 && argv[1][0] != '-' ? argv[1] : nullptr;
  std::vector<char*> args(argv, argv + argc);
  if (only) args.erase(args.begin() + 1);
  int failed = 0;
  bool found = false;
  for (const auto& make : AppTestClasses()) {
    std::unique_ptr<QObject> tests(make());
    if (only && std::strcmp(tests->metaObject()->className(), only) != 0) continue;
    found = true;
    failed += QTest::qExec(tests.get(), int(args.size()), args.data());
  }
  if (!found) {
    std::fprintf(stderr, "no test class named %s\n", only ? only : "(any)");
    return 1;
  }
  return failed == 0 ? 0 : 1;
}
