#include "app/Main/QuitSequence.h"

#include "platform/dispatch/BoundedWait.h"
#include "platform/dispatch/Executor.h"

#include <QCoreApplication>
#include <QEvent>

namespace {
QPointer<QuitSequence>& installedSequence()
{
    static QPointer<QuitSequence> sequence;
    return sequence;
}
} // namespace

QuitSequence::QuitSequence(qm::Executor& executor, QObject* parent) : QObject(parent), executor_(executor) {}

QuitSequence::~QuitSequence() = default;

void QuitSequence::install()
{
    if (auto* app = QCoreApplication::instance())
        app->installEventFilter(this);
    installedSequence() = this;
}

QuitSequence* QuitSequence::installed()
{
    return installedSequence().data();
}

void QuitSequence::add(QObject* owner, Participant participant)
{
    entries_.push_back(Entry{owner, std::move(participant)});
}

bool QuitSequence::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Quit || watched != QCoreApplication::instance())
        return false;
    switch (phase_) {
    case Phase::Passing:
        // The quit goes on; should a window refuse to close, the next request starts over.
        phase_ = Phase::Idle;
        return false;
    case Phase::Waiting:
        event->ignore(); // asked again meanwhile: the wait that runs already ends it
        return true;
    case Phase::Idle:
        if (!begin())
            return false;
        event->ignore();
        return true;
    }
    return false;
}

bool QuitSequence::begin()
{
    std::erase_if(entries_, [](const Entry& e) { return !e.owner; });
    if (entries_.empty())
        return false;
    phase_ = Phase::Waiting;
    auto round = std::make_shared<int>(0);
    round_ = round;
    QPointer<QuitSequence> self(this);
    // Copied: a participant may add or remove others while it runs.
    std::vector<Participant> participants;
    for (const Entry& e : entries_) {
        participants.push_back([owner = e.owner, participant = e.participant](Done done) {
            if (owner)
                participant(std::move(done));
            else
                done();
        });
    }
    qm::waitForAll(executor_, waitSeconds, participants, [self, round] {
        if (self && self->round_ == round)
            self->proceed();
    });
    return phase_ == Phase::Waiting || phase_ == Phase::Passing;
}

void QuitSequence::proceed()
{
    if (phase_ != Phase::Waiting)
        return;
    round_.reset();
    phase_ = Phase::Passing;
    // Asked again, after the request that was held back has been dropped.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}
