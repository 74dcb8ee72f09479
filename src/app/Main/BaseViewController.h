#pragma once

#include <QWidget>

namespace qm {
class Executor;
}

// The base of the pages and controllers that are built in code. Loading runs once, when the
// page is about to be shown for the first time or when its owner calls `loadIfNeeded()`: the page
// gets its tinted background, a focus reset is scheduled 0.1 s later (so that no field is focused
// when a page first appears), then `setupUI` builds the views and `setupConstraints` lays them
// out. Never from the constructor.
//
// Main thread only. Owned by its Qt parent (the page container or a window). The delayed focus
// reset runs on the given executor (the main queue by default) and does nothing once the page is
// gone or no longer in a window.
class BaseViewController : public QWidget {
    Q_OBJECT
public:
    explicit BaseViewController(QWidget* parent = nullptr);
    explicit BaseViewController(qm::Executor& executor, QWidget* parent = nullptr);

    void loadIfNeeded();
    bool isLoaded() const { return loaded_; }

    // The page background, rgb(240, 251, 249).
    static QColor backgroundColor();

protected:
    virtual void setupUI() {}
    virtual void setupConstraints() {}
    // Schedules the focus reset of the page's window 0.1 s from now.
    virtual void clearFirstResponderLater();

    bool event(QEvent* event) override;

private:
    qm::Executor& executor_;
    bool loaded_ = false;
};
