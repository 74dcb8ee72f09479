#pragma once

#include <QObject>
#include <functional>
#include <vector>

class QWidget;

namespace qm {

// A click recogniser attached to a view: a left-button press on the view followed by the release
// inside it calls the owner's action once. It takes the press and the release, so a recognised
// click goes no further up to the enclosing views. A view has one recogniser; attaching again adds
// an action, and a click runs every action in the order attached. Child of the view it watches,
// ends with it. Main thread only.
class ClickRecognizer final : public QObject {
    Q_OBJECT
public:
    ClickRecognizer(QWidget* view, std::function<void()> action);

    // Adds `action` to the view's recogniser, made on first use, and returns it (owned by the view).
    static ClickRecognizer* attach(QWidget* view, std::function<void()> action);
    void addAction(std::function<void()> action);

    QWidget* view() const;
    void setEnabled(bool enabled) { enabled_ = enabled; }
    bool isEnabled() const { return enabled_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::vector<std::function<void()>> actions_;
    bool pressed_ = false;
    bool enabled_ = true;
};

} // namespace qm
