// The journey test's eyes inside the running application. Linked only into Quillmate-journey, the
// tests' own build of the application, and idle unless the test starts it with QM_JOURNEY_PROBE set
// to the path of a local socket. It only observes: the test drives the application through the X
// server (xdotool) as a user does, and asks here where things are and what is shown.
//
// One request per line ("state"), one JSON document per line back. The socket is the user's alone,
// a line longer than a request ends the connection, and what a password field holds is never
// told, only how many characters it shows. It also adds the certificate of the test's local HTTPS
// peer (QM_JOURNEY_CA) to the certificates the application trusts.

#include "journey/probe/HudWatch.h"
#include "journey/probe/PaintWatch.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTextEdit>
#include <QWidget>
#include <QWindow>

namespace {

// A request is one short line; anything longer is not one.
constexpr qsizetype kMaxRequestBytes = 64;
constexpr QChar kMaskDot(0x25CF);

HudWatch* hudWatch = nullptr;
PaintWatch* paintWatch = nullptr;

QJsonArray rectJson(const QRect& r)
{
    return QJsonArray{r.x(), r.y(), r.width(), r.height()};
}

QString textOf(const QWidget* w)
{
    if (auto* label = qobject_cast<const QLabel*>(w))
        return label->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(w))
        return button->text();
    if (auto* line = qobject_cast<const QLineEdit*>(w)) {
        if (line->text().isEmpty())
            return line->placeholderText();
        // A password field is told as the dots it shows, whatever its echo mode shows right now.
        if (line->echoMode() != QLineEdit::Normal)
            return QString(line->text().size(), kMaskDot);
        return line->text();
    }
    if (auto* edit = qobject_cast<const QTextEdit*>(w))
        return edit->toPlainText();
    if (auto* plain = qobject_cast<const QPlainTextEdit*>(w))
        return plain->toPlainText();
    return {};
}

QString ancestry(const QWidget* w)
{
    QStringList names;
    for (const QWidget* p = w; p; p = p->parentWidget())
        names.prepend(QString::fromLatin1(p->metaObject()->className()));
    return names.join(QLatin1Char('>'));
}

// Every visible widget of a window that shows a text, and every menu bar in it.
QJsonObject windowJson(QWidget* window)
{
    QJsonObject o;
    o["title"] = window->windowTitle();
    o["class"] = QString::fromLatin1(window->metaObject()->className());
    o["winId"] = QString::number(quint64(window->winId()));
    o["frame"] = rectJson(window->frameGeometry());
    o["geometry"] = rectJson(window->geometry());
    o["onTop"] = bool(window->windowFlags() & Qt::WindowStaysOnTopHint);
    o["active"] = window->isActiveWindow();
    if (const QWindow* handle = window->windowHandle())
        o["exposed"] = handle->isExposed();
    if (paintWatch) {
        o["paintsSinceExpose"] = paintWatch->paintsSinceExpose(window);
        o["paints"] = paintWatch->paints(window);
    }
    if (QWidget* focus = window->focusWidget(); focus && focus->hasFocus())
        o["focus"] = rectJson(QRect(focus->mapToGlobal(QPoint(0, 0)), focus->size()));
    o["offscreen"] = window->testAttribute(Qt::WA_DontShowOnScreen);
    o["modal"] = window->isModal();
    o["dialog"] = window->windowType() == Qt::Dialog;
    if (QWindow* handle = window->windowHandle(); handle && handle->transientParent())
        o["transientFor"] = handle->transientParent()->title();
    QJsonArray texts;
    QJsonArray menuBars;
    QJsonArray views;
    QJsonArray hudViews;
    const auto children = window->findChildren<QWidget*>();
    for (QWidget* w : children) {
        if (auto* bar = qobject_cast<QMenuBar*>(w)) {
            QJsonObject b;
            b["visible"] = bar->isVisibleTo(window);
            b["rect"] = rectJson(QRect(bar->mapTo(window, QPoint(0, 0)), bar->size()));
            menuBars.append(b);
        }
        if (!w->isVisible())
            continue;
        // The HUD's view paints its message itself; where it lies is what can be told.
        if (w->inherits("ProgressHUDView"))
            hudViews.append(rectJson(QRect(w->mapToGlobal(QPoint(0, 0)), w->size())));
        if (auto* view = qobject_cast<QAbstractItemView*>(w); view && view->model()) {
            QJsonObject v;
            v["class"] = ancestry(w);
            v["rect"] = rectJson(QRect(w->mapToGlobal(QPoint(0, 0)), w->size()));
            const int rowCount = view->model()->rowCount(view->rootIndex());
            v["rowCount"] = rowCount;
            // Where the view is scrolled to, and how far it could go.
            v["scrollValue"] = view->verticalScrollBar()->value();
            v["scrollMaximum"] = view->verticalScrollBar()->maximum();
            QJsonArray rows;
            // The rows in sight, from the first one in sight on.
            const int first = std::max(view->indexAt(QPoint(1, 1)).row(), 0);
            for (int r = first; r < rowCount && r < first + 50; ++r) {
                const QModelIndex index = view->model()->index(r, 0, view->rootIndex());
                const QRect cell = view->visualRect(index);
                if (!cell.isValid() || !view->viewport()->rect().intersects(cell))
                    continue;
                QJsonObject row;
                row["row"] = r;
                row["text"] = index.data(Qt::DisplayRole).toString();
                row["rect"] = rectJson(QRect(view->viewport()->mapToGlobal(cell.topLeft()), cell.size()));
                rows.append(row);
            }
            v["rows"] = rows;
            views.append(v);
        }
        QString text = textOf(w);
        if (auto* label = qobject_cast<QLabel*>(w); label && text.isEmpty() && !label->pixmap().isNull())
            text = QStringLiteral("pixmap:") + label->objectName();
        if (text.isEmpty())
            continue;
        QJsonObject t;
        t["text"] = text;
        t["class"] = ancestry(w);
        t["rect"] = rectJson(QRect(w->mapToGlobal(QPoint(0, 0)), w->size()));
        t["enabled"] = w->isEnabled();
        if (auto* button = qobject_cast<QAbstractButton*>(w); button && button->isCheckable())
            t["checked"] = button->isChecked();
        if (auto* line = qobject_cast<QLineEdit*>(w); line && line->echoMode() != QLineEdit::Normal)
            t["masked"] = true;
        if (auto* edit = qobject_cast<QTextEdit*>(w))
            t["selected"] = edit->textCursor().selectedText();
        texts.append(t);
    }
    o["texts"] = texts;
    o["menuBars"] = menuBars;
    o["views"] = views;
    o["hudViews"] = hudViews;
    return o;
}

QJsonObject stateJson()
{
    QJsonObject state;
    QJsonArray windows;
    QJsonArray offscreenMenuBars; // windows never on the screen that carry a menu bar
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->testAttribute(Qt::WA_DontShowOnScreen)) {
            if (w->isVisible() && !w->findChildren<QMenuBar*>().isEmpty())
                offscreenMenuBars.append(QString::fromLatin1(w->metaObject()->className()));
            continue;
        }
        if (!w->isVisible() || w->windowType() == Qt::ToolTip)
            continue;
        windows.append(windowJson(w));
    }
    state["windows"] = windows;
    state["offscreenMenuBars"] = offscreenMenuBars;
    if (QScreen* screen = QGuiApplication::primaryScreen())
        state["available"] = rectJson(screen->availableGeometry());
    if (QWidget* active = QApplication::activeWindow())
        state["activeTitle"] = active->windowTitle();
    if (hudWatch)
        state["huds"] = hudWatch->painted();
    return state;
}

void trustTestCertificate()
{
    const QString path = qEnvironmentVariable("QM_JOURNEY_CA");
    if (path.isEmpty())
        return;
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(path);
    if (certificates.isEmpty())
        return;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificates(certificates);
    QSslConfiguration::setDefaultConfiguration(config);
}

// Answers the requests of one connection; a line longer than a request ends it, so that a peer
// cannot make the application hold more than a request's bytes.
void serve(QLocalSocket* socket)
{
    for (;;) {
        const QByteArray pending = socket->peek(kMaxRequestBytes + 1);
        const qsizetype end = pending.indexOf('\n');
        if (end < 0) {
            if (pending.size() > kMaxRequestBytes)
                socket->abort();
            return;
        }
        const QByteArray line = socket->read(end + 1).trimmed();
        QJsonObject reply;
        if (line == "state")
            reply = stateJson();
        else
            reply["error"] = QStringLiteral("unknown request");
        socket->write(QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n');
    }
}

void startProbe()
{
    trustTestCertificate();
    const QString name = qEnvironmentVariable("QM_JOURNEY_PROBE");
    if (name.isEmpty())
        return;
    auto* server = new QLocalServer(QCoreApplication::instance());
    // The socket is made user-only before anyone can connect, whatever the umask.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(name);
    if (!server->listen(name)) {
        delete server;
        return;
    }
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    if (QFile::permissions(server->fullServerName()) & others) {
        delete server;
        return;
    }
    hudWatch = new HudWatch(server);
    paintWatch = new PaintWatch(server);
    QObject::connect(server, &QLocalServer::newConnection, server, [server] {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] { serve(socket); });
        }
    });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startProbe)
