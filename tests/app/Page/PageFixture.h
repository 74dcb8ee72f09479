#pragma once

#include "app/Backend/AIInterviewModel.h"
#include "app/Backend/LanguageListModel.h"
#include "app/Backend/UserBaseModel.h"
#include "app/Engine/QMAudioRouter.h"
#include "app/Main/ScreenFixture.h"
#include "app/Page/AIInterviewPages/AISettingViewController.h"
#include "app/Page/AIInterviewPages/InterviewSettingViewController.h"
#include "app/Store/HistoryStore.h"
#include "fakes/audio/SyntheticAudioServer.h"
#include "platform/audioserver/AudioServer.h"
#include "platform/audioserver/CapturingSpeaker.h"
#include "platform/audioserver/GeneratorMicrophone.h"
#include "platform/paths/Paths.h"
#include "platform/ui/WindowRegistry.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>

inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

// A page's world: the screen fixture's fake backend and memory settings, plus a temporary
// Documents folder with its history store, an audio server with a synthetic microphone, speakers
// and the loopback driver, the router over it, and a window registry of its own.
class PageFixture : public ScreenFixture {
protected:
    PageFixture()
    {
        router = std::make_unique<QMAudioRouter>(*server, executor);
        store = std::make_unique<HistoryStore>(paths);
    }

    ~PageFixture() override
    {
        router.reset();
        executor.runPending();
    }

    void storeUser()
    {
        UserBaseModel user = UserBaseModel::fromJson(QJsonObject{{QStringLiteral("user_code"), QStringLiteral("U1")}});
        UserBaseModel::store(defaults, user);
    }

    // The start page's collaborators, wired to this world; the hooks a test watches (the microphone
    // permission, the clock, the live window) are left to it.
    InterviewSettingViewController::Collaborators startPageCollaborators()
    {
        InterviewSettingViewController::Collaborators c;
        c.defaults = &defaults;
        c.http = http.get();
        c.store = store.get();
        c.router = router.get();
        c.main = &executor;
        c.notifications = &notifications;
        c.windows = &windows;
        c.paths = &paths;
        c.alerts = &alerts;
        return c;
    }

    // The settings page's collaborators, wired to this world and to the file panels the test answers
    // with; how it shows its pop-ups is left to the test.
    AISettingViewController::Collaborators settingsPageCollaborators(qm::FilePanels& panels)
    {
        AISettingViewController::Collaborators c;
        c.defaults = &defaults;
        c.http = http.get();
        c.main = &executor;
        c.alerts = &alerts;
        c.filePanels = &panels;
        return c;
    }

    // Lets the page's deferred work run.
    void settle()
    {
        for (int i = 0; i < 3; ++i) {
            executor.runPending();
            QCoreApplication::processEvents();
        }
    }

    // Chooses item `index` of a pop-up button as a user does, with the keyboard.
    static void choose(QComboBox* popup, int index)
    {
        popup->setFocus();
        while (popup->currentIndex() < index)
            QTest::keyClick(popup, Qt::Key_Down);
        while (popup->currentIndex() > index)
            QTest::keyClick(popup, Qt::Key_Up);
    }

    // Types `text` into `field` key by key, as an input method hands over characters (QTest's own
    // key clicks only take ASCII).
    static void typeText(QWidget* field, const QString& text)
    {
        for (const QChar ch : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(field, &press);
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(field, &release);
        }
    }

    QString defaultInputName() const
    {
        const auto device = router->simply.defaultInputDevice();
        return device ? device->name() : QString();
    }

    QTemporaryDir documents;
    qm::Paths paths{documents.path()};
    qm::SyntheticAudioServer audio;
    qm::AudioServer* const server = audio.server.get();
    const AudioObjectID speakers = audio.speakers;
    const AudioObjectID mic = audio.mic;
    std::unique_ptr<QMAudioRouter> router;
    std::unique_ptr<HistoryStore> store;
    qm::WindowRegistry windows;
};
