#include <QtTest>
#include <memory>

#include "app_test_registry.h"
#include "application.h"

int main(int argc, char** argv) {
  TApplication app(argc, argv);
  int failed = 0;
  for (const auto& make : AppTestClasses()) {
    std::unique_ptr<QObject> tests(make());
    failed += QTest::qExec(tests.get(), argc, argv);
  }
  return failed == 0 ? 0 : 1;
}
