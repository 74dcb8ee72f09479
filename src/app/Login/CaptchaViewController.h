#pragma once

#include <QWidget>

// The captcha window's page (being built).
class CaptchaViewController : public QWidget {
    Q_OBJECT
public:
    explicit CaptchaViewController(QWidget* parent = nullptr);
};
