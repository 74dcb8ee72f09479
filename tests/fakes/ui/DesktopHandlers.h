#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>

// Records what would have been handed to the desktop's URL handlers (a file manager, a browser,
// a mail client, whatever registered a scheme): while it lives, it is the handler of each scheme
// it was given, and every URL opened through the desktop services is kept in `opened`.
class DesktopHandlers : public QObject {
    Q_OBJECT
public:
    explicit DesktopHandlers(const QStringList& schemes);
    ~DesktopHandlers() override;

    QStringList opened;

public slots:
    void open(const QUrl& url);

private:
    QStringList schemes_;
};
