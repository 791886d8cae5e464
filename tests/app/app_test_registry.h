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
