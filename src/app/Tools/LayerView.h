#pragma once

#include <QColor>
#include <QWidget>
#include <optional>

// A view that paints what a layer-backed view shows: an optional background colour in a rectangle
// with rounded corners. The base of the toolkit's small views and pop-up cards. Lives in its
// owner's view tree; main thread only.
class LayerView : public QWidget {
    Q_OBJECT
public:
    explicit LayerView(QWidget* parent = nullptr);

    std::optional<QColor> backgroundColor() const { return backgroundColor_; }
    // None clears the background.
    void setBackgroundColor(const std::optional<QColor>& color);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QColor> backgroundColor_;
    double cornerRadius_ = 0;
};
