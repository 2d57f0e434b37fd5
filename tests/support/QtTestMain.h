// The start of every GUI test program: a fresh KORVANE_HOME (so preferences and working folders
// start empty), Qt's offscreen platform unless another is asked for, the application's style, the
// main queue on Qt's event loop, and animations off, then QTest runs the test object's slots.
#pragma once

#include <QApplication>
#include <QTest>
#include <cstdlib>

#include "platform/ui/Application.h"
#include "platform/ui/Transitions.h"
#include "tests/support/TestSupport.h"

namespace korvane::test {

template <typename TestObject>
int runQtTest(int argc, char** argv) {
    TemporaryDirectory home;
    setenv("KORVANE_HOME", home.path().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("XDG_RUNTIME_DIR", home.path().c_str(), 0);
    QApplication application(argc, argv);
    Application::applyStyle();
    Application::attachMainQueue();
    Transitions::setAnimationsEnabled(false);
    TestObject test;
    return QTest::qExec(&test, argc, argv);
}

}  // namespace korvane::test

#define KORVANE_QTEST_MAIN(TestObject)                           \
    int main(int argc, char** argv) {                            \
        return korvane::test::runQtTest<TestObject>(argc, argv); \
    }
