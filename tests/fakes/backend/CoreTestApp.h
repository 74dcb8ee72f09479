#pragma once

#include <QCoreApplication>

// The application object of a test program without widgets: the one the program made already
// (a widget test's QApplication), else a plain core application made on first use.
inline QCoreApplication& coreTestApp()
{
    static int argc = 1;
    static char name[] = "test_core";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app =
        QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return *app;
}
