#pragma once

#include <QObject>
#include <functional>

class QWidget;

namespace qm {

// A click recogniser attached to a view: a left-button press on the view followed by the release
// inside it calls the owner's action once. It takes the press and the release, so a recognised
// click goes no further up to the enclosing views. Child of the view it watches, ends with it.
// Main thread only.
class ClickRecognizer final : public QObject {
    Q_OBJECT
public:
    ClickRecognizer(QWidget* view, std::function<void()> action);

    // Attaches a recogniser to `view` and returns it (owned by the view).
    static ClickRecognizer* attach(QWidget* view, std::function<void()> action);

    QWidget* view() const;
    void setEnabled(bool enabled) { enabled_ = enabled; }
    bool isEnabled() const { return enabled_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> action_;
    bool pressed_ = false;
    bool enabled_ = true;
};

} // namespace qm
