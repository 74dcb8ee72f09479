#pragma once

#include <QWidget>

class AppWindow;

// The login page. (Being built: for now an empty page in the login window.)
class LoginViewController : public QWidget {
    Q_OBJECT
public:
    explicit LoginViewController(QWidget* parent = nullptr);

    // The login window: a new login page in a window of content size 510 x 480, titled "登录",
    // centred, not yet shown.
    static AppWindow* makeLoginWindow();
    // Makes `makeLoginWindow` the window that a forced logout opens.
    static void registerLoginWindowFactory();
};
