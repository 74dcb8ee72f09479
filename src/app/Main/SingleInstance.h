#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QLocalServer;

// Keeps one running Quillmate per user and desktop session. The first process listens on a local
// socket that only its user may open, in a folder only its user may enter; a later launch finds it
// there, hands it "reopen" and exits, and the running process then brings its main window back, as
// a click on the application's icon would. A socket left behind by a process that died is taken
// over by the next launch; a listener of another user is never handed anything and is replaced.
//
// Lives on the main thread, owned by `main()` for the whole process; the socket goes with it.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `serverName` names the socket; the application derives it from the user (`defaultName()`),
    // tests pass a name of their own.
    explicit SingleInstance(QString serverName, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The socket in the desktop's runtime folder when that is private to the user, otherwise in a
    // private folder of the user's cache folder; empty (no single instance) when neither can be had.
    static QString defaultName();

    // Asks a running instance to reopen. True when one took the request: this process should
    // then exit. Waits at most `timeoutMs` for the peer.
    bool handOver(int timeoutMs = 2000);

    // Starts listening; `onReopen` runs on this thread for every "reopen" a later launch sends.
    // False when the name is held by a live instance or the socket cannot be made.
    bool listen(std::function<void()> onReopen);

    bool isListening() const;

private:
    void acceptConnections();

    QString name_;
    QLocalServer* server_ = nullptr;
    std::function<void()> onReopen_;
};
