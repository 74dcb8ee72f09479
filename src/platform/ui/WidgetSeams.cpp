/*
 * Creates the widget-based alert and login objects and installs them behind their interfaces.
 */
#include "platform/ui/WidgetSeams.h"

#include "platform/ui/AlertPresenter.h"
#include "platform/ui/MessageBoxAlertPresenter.h"
#include "platform/ui/WidgetLoginWindows.h"

namespace qm {

void installWidgetSeams()
{
    // Static because LoginWindows::install() stores a bare pointer.
    static MessageBoxAlertPresenter alerts;
    static WidgetLoginWindows logins;
    AlertPresenter::install(&alerts);
    LoginWindows::install(&logins);
}

} // namespace qm
