#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

namespace qm {
class Executor;
} // namespace qm

// Quitting in order. Asked to quit (the Quit menu, Ctrl+Q, a termination signal, the desktop's
// session), Qt first closes every window and only then tells the application it is about to quit,
// so a window's close would run before anything learnt of the quit. Installed on the application,
// this sequence holds the first quit request back, tells every participant (a running interview:
// finish the recording, send the final report), and lets the quit go on once each has said it is
// done or `waitSeconds` have passed, whichever comes first.
//
// Main thread only. At most one is installed at a time; `installed()` finds it.
class QuitSequence final : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void()>;
    // Called once per quit; calls its `done` (once, at any time, on the main thread) when finished.
    using Participant = std::function<void(Done done)>;

    static constexpr double waitSeconds = 2.0;

    // `executor` counts the bounded wait.
    explicit QuitSequence(qm::Executor& executor, QObject* parent = nullptr);
    ~QuitSequence() override;

    // Watches the application's quit requests from now on.
    void install();
    // The sequence installed on the application, if any.
    static QuitSequence* installed();

    // Takes part in every quit for as long as `owner` exists.
    void add(QObject* owner, Participant participant);
    // True from a held-back quit request until the quit goes on.
    bool isWaiting() const { return phase_ == Phase::Waiting; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Phase { Idle, Waiting, Passing };
    struct Entry {
        QPointer<QObject> owner;
        Participant participant;
    };

    // True when the quit is held back.
    bool begin();
    void proceed();

    qm::Executor& executor_;
    Phase phase_ = Phase::Idle;
    std::vector<Entry> entries_;
    std::shared_ptr<int> round_; // the current quit's wait; an earlier one's end is ignored
};
