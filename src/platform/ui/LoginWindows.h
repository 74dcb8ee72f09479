#pragma once

#include <QWidget>
#include <functional>

namespace qm {

// The seam through which a forced logout opens the login window. The login screen registers its
// factory at start-up; until then a plain placeholder window stands in.
class LoginWindows {
public:
    using Factory = std::function<QWidget*()>;

    virtual ~LoginWindows() = default;

    // Opens a new login window (510 x 480, centred, titled "登录", key and in front) and closes
    // every other top-level window. Main thread only.
    virtual void showLoginClosingOthers();

    static LoginWindows& shared();
    static void setFactory(Factory factory);
};

} // namespace qm
