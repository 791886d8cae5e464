// Every test class of the program registers itself; one main runs them all.
#pragma once

#include <QObject>
#include <functional>
#include <vector>

inline std::vector<std::function<QObject*()>>& AppTestClasses() {
  static std::vector<std::function<QObject*()>> classes;
  return classes;
}

template <class T>
struct RegisterAppTest {
  RegisterAppTest() {
    AppTestClasses().push_back([] { return new T; });
  }
};

#define APP_TEST(Class) static RegisterAppTest<Class> register##Class

// A class that needs an X display (it skips without one): CTest runs it under xvfb-run
// with the xcb platform where xvfb-run is installed.
#define APP_X11_TEST(Class) APP_TEST(Class)

class TApplication;
class TForm1;
// The end of a child program of the tests (app_tests --close-while-held, --exit-on-screen):
// the event loop, then the end the program entry makes. Prints "closed while held" once
// the loop has returned, and "every worker ended" when the program did not have to
// leave at once.
int EndAsTheProgramEnds(TApplication& app, TForm1& form);
