#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace qm::test {

// The built application, started as a user starts it but in a home of the test's own, on the
// test's display, with a probe socket through which the test sees its windows (the probe only
// reports; it is linked into test builds alone).
class RunningApp {
public:
    // `environment`: the variables to add to a cleaned copy of the test's environment.
    RunningApp(const QString& program, const QStringList& environment, const QString& probeSocket);
    ~RunningApp();
    RunningApp(const RunningApp&) = delete;
    RunningApp& operator=(const RunningApp&) = delete;

    bool isRunning() const;
    // What the application wrote to its standard error (its log) so far.
    QString log();
    // Sends SIGTERM etc.; waits up to `timeoutMs` for the end; its exit code, or nothing.
    std::optional<int> waitForExit(int timeoutMs);
    void signal(int number);
    qint64 pid() const;

    // The probe's view of the application's windows now; empty when it does not answer.
    QJsonObject state();
    // Polls `state()` until `condition` holds; the last state seen goes to `last`.
    bool waitFor(const std::function<bool(const QJsonObject&)>& condition, int timeoutMs,
                 QJsonObject* last = nullptr);

    // Helpers on a state.
    static std::optional<QJsonObject> window(const QJsonObject& state, const QString& title);
    // The first visible text of `window` equal to `text` (or containing it, with `contains`).
    static std::optional<QJsonObject> text(const QJsonObject& window, const QString& text, bool contains = false);
    static QRect rect(const QJsonValue& value);

private:
    std::unique_ptr<QProcess> process_;
    QString probe_;
    QString logFile_;
};

} // namespace qm::test
