#pragma once

#include <QWidget>

// The base of the views that are built in code. A subclass creates its subviews in `setupUI` and
// lays them out in `setupConstraints`; the base calls both once, in that order, when the view is
// about to be shown for the first time or when its owner calls `loadIfNeeded()`. Never from the
// constructor: a constructor cannot reach the overrides of the class being built.
//
// Main thread only. Owned by its Qt parent (or by whoever created it), like any widget.
class BaseView : public QWidget {
    Q_OBJECT
public:
    explicit BaseView(QWidget* parent = nullptr);

    // Builds the view now unless it was built before. Returns at once on a second call.
    void loadIfNeeded();
    bool isLoaded() const { return loaded_; }

protected:
    // The base paints a white background. A subclass that overrides this without calling the
    // base keeps whatever background it sets itself.
    virtual void setupUI();
    virtual void setupConstraints() {}

    bool event(QEvent* event) override;

private:
    bool loaded_ = false;
};
