#pragma once

#include <QColor>
#include <QWidget>

class QLabel;

// One item of the main window's menu: a 15 x 15 icon and a title on a rounded background. The
// menu sets its tag, colours and icon; the item itself handles no clicks (the menu attaches a
// click recogniser).
//
// Main thread only. Owned by the menu (`HomeLeftView`).
class HomeLeftCustomView : public QWidget {
    Q_OBJECT
public:
    explicit HomeLeftCustomView(QWidget* parent = nullptr);

    int menuTag = 0;

    QLabel* iconImg() const { return iconImg_; }
    QLabel* titleLab() const { return titleLab_; }

    // The icon by image name, drawn at 15 x 15.
    void setIcon(const QString& name);
    QString iconName() const { return iconName_; }
    void setTitleColor(const QColor& color);
    QColor titleColor() const;
    // The rounded background (corner radius 5); clear by default.
    void setBackgroundColor(const QColor& color);
    QColor backgroundColor() const { return background_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* iconImg_;
    QLabel* titleLab_;
    QString iconName_;
    QColor background_ = Qt::transparent;
};
