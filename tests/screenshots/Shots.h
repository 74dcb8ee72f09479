#pragma once

#include "platform/dispatch/ManualExecutor.h"
#include "platform/ui/DelayedCalls.h"
#include "platform/ui/WindowRegistry.h"

#include <QSize>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QWidget;

// What a shot function gets: a virtual clock, a window registry and delayed calls of its own, and
// a helper that opens a plain host window. Everything a shot creates through the context, and the
// widget it returns, is destroyed after the picture is taken.
struct ShotContext {
    qm::ManualExecutor executor;
    qm::WindowRegistry windows;
    qm::DelayedCalls delayed{executor};

    // A shown, plain top-level window of `size` with a white background, registered as the main
    // window and made the key window.
    QWidget* hostWindow(QSize size = QSize(750, 500));
    // Destroys `widget` with the context.
    void keep(QWidget* widget);

    ~ShotContext();

private:
    std::vector<QWidget*> kept_;
};

// A shot: builds what is to be pictured and returns the widget to grab (usually a top-level window).
using ShotFunction = std::function<QWidget*(ShotContext&)>;

struct ShotEntry {
    QString name; // file name without ".png"; "/" makes sub-folders
    ShotFunction make;
};

std::vector<ShotEntry>& shotRegistry();
bool registerShot(const char* name, ShotFunction make);

#define QM_SHOT_CAT2(a, b) a##b
#define QM_SHOT_CAT(a, b) QM_SHOT_CAT2(a, b)
// QM_SHOT("folder/name") { ... return widget; } — defines and registers one shot; `ctx` is the
// ShotContext.
#define QM_SHOT(name)                                                                            \
    static QWidget* QM_SHOT_CAT(qmShot_, __LINE__)(ShotContext & ctx);                           \
    [[maybe_unused]] static const bool QM_SHOT_CAT(qmShotRegistered_, __LINE__) =                \
        registerShot(name, &QM_SHOT_CAT(qmShot_, __LINE__));                                      \
    static QWidget* QM_SHOT_CAT(qmShot_, __LINE__)([[maybe_unused]] ShotContext & ctx)
