#pragma once

#include <QString>
#include <functional>

class QWidget;

// How the login page opens a captcha window. The web-view window lives in a library of its own
// (so that only the programs that show it carry the web engine) and installs itself here when it
// is linked in; the application installs `CaptchaProcess`, which shows it in a program of its
// own; tests install their own.
//
// Main thread only. An opened window belongs to itself (it is deleted when closed).
class CaptchaWindows {
public:
    // Receives the captcha's validate value once the page reports success.
    using OnValidate = std::function<void(const QString& validate)>;
    // Opens and shows one captcha window above the window `over` (the login window; may be null);
    // returns it when it is a widget of this process (null when it is shown by another program or
    // none could be made).
    using Factory = std::function<QWidget*(QWidget* over, OnValidate onValidate)>;

    static void setFactory(Factory factory);
    static bool hasFactory();
    // Opens a captcha window through the installed factory; without one, logs and returns null.
    static QWidget* open(QWidget* over, OnValidate onValidate);
};
