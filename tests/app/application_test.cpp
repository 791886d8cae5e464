// An exception that reaches the event loop is shown, and the loop goes on.
#include "application.h"

#include <QtTest>
#include <stdexcept>

#include "app_test_registry.h"

namespace {

class Throwing : public QObject {
 public:
  bool standard = true;
  bool event(QEvent* e) override {
    if (e->type() != QEvent::User) return QObject::event(e);
    if (standard) throw std::runtime_error("boom");
    throw 42;
  }
};

}  // namespace

class TestApplication : public QObject {
  Q_OBJECT

 private slots:
  void exceptionsFromHandlersAreShown() {
    auto* app = dynamic_cast<TApplication*>(QCoreApplication::instance());
    QVERIFY(app != nullptr);
    QStringList shown;
    auto saved = app->showException;
    app->showException = [&](const QString& message) { shown << message; };
    Throwing target;
    QEvent first(QEvent::User);
    QCoreApplication::sendEvent(&target, &first);
    target.standard = false;
    QEvent second(QEvent::User);
    QCoreApplication::sendEvent(&target, &second);
    app->showException = saved;
    QCOMPARE(shown, (QStringList{QStringLiteral("boom"), QString()}));
  }
};

APP_TEST(TestApplication);
#include "application_test.moc"
