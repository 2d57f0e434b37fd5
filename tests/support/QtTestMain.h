// The start of every GUI test program: a fresh KORVANE_HOME (so preferences and working folders
// start empty), Qt's offscreen platform unless another is asked for, the application's style, the
// main queue on Qt's event loop, and animations off, then QTest runs the test object's slots.
#pragma once

#include <QApplication>
#include <QPalette>
#include <QTest>
#include <cstdlib>

#include "platform/ui/Application.h"
#include "platform/ui/Transitions.h"
#include "tests/support/TestSupport.h"

namespace korvane::test {

// A dark desktop palette, for pictures of the screens in the dark.
inline QPalette darkPalette() {
    QPalette palette;
    const QColor window(37, 38, 41), base(30, 31, 34), text(232, 232, 234), button(50, 52, 56);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, button);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Highlight, QColor(61, 133, 224));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(110, 170, 255));
    palette.setColor(QPalette::Mid, QColor(90, 92, 97));
    palette.setColor(QPalette::Midlight, QColor(64, 66, 71));
    palette.setColor(QPalette::PlaceholderText, QColor(160, 160, 165));
    return palette;
}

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
