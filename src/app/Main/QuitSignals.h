#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

// Turns the signals that ask a program to end (SIGTERM from a logout or shutdown, SIGINT from a
// terminal, SIGHUP when the terminal goes) into a quit request on the main thread, so that they
// end the application in the same order as its Quit menu does. The handler only writes the
// signal's number into a pipe; the main thread reads it and asks to quit.
//
// One at a time per process, made on the main thread; ending it gives the signals back their
// default handling.
class QuitSignals final : public QObject {
    Q_OBJECT
public:
    // `quit` is asked for on each signal (default: `QCoreApplication::quit`).
    explicit QuitSignals(std::function<void()> quit = {}, QObject* parent = nullptr);
    ~QuitSignals() override;

    // Whether the handlers are in place.
    bool isWatching() const { return notifier_ != nullptr; }

private:
    void readSignal();

    std::function<void()> quit_;
    QSocketNotifier* notifier_ = nullptr;
};
