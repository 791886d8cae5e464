#include <QtTest>
#include <cstring>
#include <memory>
#include <vector>

#include "app_test_registry.h"
#include "application.h"

// app_tests [CLASS] [Qt Test options]: every test class, or only the one named (CTest
// runs each class as a test of its own).
int main(int argc, char** argv) {
  TApplication app(argc, argv);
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
