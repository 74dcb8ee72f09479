#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace qm {

// The seam through which a forced logout opens the login window. The interface needs no widgets,
// so that the backend client can use it without linking them: `shared()` forwards to the
// implementation that the application installs at start-up (`WidgetLoginWindows`). The login
// screen registers its factory at start-up; until then a plain placeholder window stands in.
// Main thread only.
class LoginWindows {
public:
    using Factory = std::function<QWidget*()>;

    virtual ~LoginWindows() = default;

    // Opens a new login window (510 x 480, centred, titled "登录", key and in front) and closes
    // every other top-level window. A `reason` that is not empty is said over the new window: why
    // the user has to log in again. Main thread only. This base forwards to the installed
    // implementation; with none installed it only logs.
    virtual void showLoginClosingOthers(const QString& reason = QString());

    static LoginWindows& shared();
    static void setFactory(Factory factory);
    // The factory registered by the login screen (empty until then).
    static const Factory& factory();
    // Installs the implementation behind `shared()`; null uninstalls. The caller keeps ownership.
    static void install(LoginWindows* windows);
};

} // namespace qm
