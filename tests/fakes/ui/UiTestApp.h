#pragma once

#include <QApplication>

// The one QApplication of a widget test program, made on first use (tests run offscreen:
// QT_QPA_PLATFORM=offscreen is set by the test runner). A program that needs widgets calls this
// before anything makes a plain core application.
inline QApplication& uiTestApp()
{
    static int argc = 1;
    static char name[] = "test_ui";
    static char* argv[] = {name, nullptr};
    static auto* app = new QApplication(argc, argv);
    return *app;
}
