#pragma once

#include "app/Login/CaptchaWindows.h"

#include <QByteArray>
#include <QObject>
#include <QUrl>

class QProcess;

// The captcha window in a program of its own ("quillmate-captcha", built and installed next to
// the application), so that the web engine it needs is loaded only while a captcha is shown and
// never at the application's start.
//
// The program is given the captcha page's address and, when there is one, the native id of the
// window its own window opens above (the login window). When the page reports success it writes
// {"validate": "..."} as one line of JSON to its standard output and ends; closed by the user, it
// ends without writing. Its log lines come on its standard error and join the application's log,
// each marked as the program's and with its control characters written out, so that no text of
// the page can pass for a line of the application's own or reach a terminal as a command. It ends
// by itself when its standard input closes, so it never outlives the application.
//
// What comes back is checked as the page's messages are: one JSON object whose "validate" is a
// string of bounded length; anything else is logged without its values and dropped.
//
// Main thread only. Each launcher belongs to itself and is deleted once its program has ended
// (or could not start).
class CaptchaProcess : public QObject {
    Q_OBJECT
public:
    // The program next to the running application.
    static QString defaultProgram();

    // Runs `program` for `pageUrl`, its window above the native window `over` (none when 0);
    // `onValidate` runs at most once, with the validate value.
    static CaptchaProcess* start(const QString& program, const QUrl& pageUrl, CaptchaWindows::OnValidate onValidate,
                                 quintptr over = 0);

    // The application's captcha window: the program next to it, at the configured captcha page,
    // above the window of `over`. The window lives in that program, so no widget of this process
    // is returned.
    static QWidget* openWindow(QWidget* over, CaptchaWindows::OnValidate onValidate);

    // Closes the program's standard input: it then ends, and its window closes without a result.
    void stop();

private:
    CaptchaProcess(CaptchaWindows::OnValidate onValidate, QObject* parent);
    void readOutput();
    void readErrors();
    void handleLine(const QByteArray& line);
    void ended(int exitCode, bool crashed);

    QProcess* process_ = nullptr;
    CaptchaWindows::OnValidate onValidate_;
    QByteArray output_;
    QByteArray errors_;
};
