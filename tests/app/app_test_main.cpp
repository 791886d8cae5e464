#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <cstdlib>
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

enum class HeldBy { kEngine, kEngineAfterStop };

// app_tests --close-while-held close|stop-then-close URL: the window as the program
// runs it, over the real pipeline. Once the page's content shows and its script has had
// time to take the engine, the run is stopped (stop-then-close) and the window closed.
// The program then ends as the program entry ends it. Prints "closed while held" once
// the event loop has returned; "every worker ended" when the program did not have to
// leave at once.
int CloseWhileHeld(TApplication& app, HeldBy heldBy, const char* url) {
  TForm1 form;
  form.runBody = &AnalysisThreadProc;
  form.show();
  form.urlEdt->setText(QString::fromUtf8(url));
  form.Button1->click();
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    const ResultNode* row = form.tree->FirstRow();
    if (row == nullptr || form.tree->ContentOf(*row) == nullptr) return;
    poll.stop();
    QTimer::singleShot(1500, &form, [&form, heldBy] {
      if (heldBy == HeldBy::kEngineAfterStop) form.Button1->click();
      form.Exit1Click();
    });
  });
  poll.start();
  return EndAsTheProgramEnds(app, form);
}

// app_tests --runs-with-unread-stderr RUNS URL: the window as the program runs it, over
// the real pipeline, started RUNS times in a row on URL, each run started once the one
// before has ended, then closed. Prints one line per ended run ("run N: R rows, K ok"),
// then "every worker ended" once the program has ended its runs.
int RunsWithUnreadStandardError(TApplication& app, int runs, const char* url) {
  TForm1 form;
  form.runBody = &AnalysisThreadProc;
  form.show();
  form.urlEdt->setText(QString::fromUtf8(url));
  form.Button1->click();
  int ended = 0;
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (form.IsRunning()) return;
    int rows = 0, ok = 0;
    for (const ResultNode* row = form.tree->FirstRow(); row; row = form.tree->NextRow(row)) {
      ++rows;
      if (form.tree->CellText(*row, colMalware) == QLatin1String("ok")) ++ok;
    }
    std::printf("run %d: %d rows, %d ok\n", ++ended, rows, ok);
    std::fflush(stdout);
    if (ended < runs) {
      form.Button1->click();
      return;
    }
    poll.stop();
    form.Exit1Click();
  });
  poll.start();
  app.exec();
  EndRunsBeforeExit(form);
  std::printf("every worker ended\n");
  return 0;
}

}  // namespace

// In runs_on_screen_test.cpp.
int ExitOnScreenWhileHeld(TApplication& app, bool throughTheMenu, const char* url);

// app_tests [CLASS] [Qt Test options]: every test class, or only the one named (CTest
// runs each class as a test of its own).
int main(int argc, char** argv) {
  TApplication app(argc, argv);
  if (argc == 4 && std::strcmp(argv[1], "--close-while-held") == 0) {
    const HeldBy heldBy =
        std::strcmp(argv[2], "stop-then-close") == 0 ? HeldBy::kEngineAfterStop : HeldBy::kEngine;
    return CloseWhileHeld(app, heldBy, argv[3]);
  }
  if (argc == 4 && std::strcmp(argv[1], "--runs-with-unread-stderr") == 0)
    return RunsWithUnreadStandardError(app, std::atoi(argv[2]), argv[3]);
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
