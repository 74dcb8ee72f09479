/*
 * Binds the process-wide shared objects into one bundle for screens that are given no services of
 * their own.
 */
#include "app/Main/ShellServices.h"

#include "app/Backend/HttpDatas.h"
#include <QWidget> // before the HUD header, which keeps a QPointer<QWidget>
#include "app/Tools/ProgressHUD/ProgressHUD.h"
#include "platform/defaults/SecretStore.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/ui/LoginWindows.h"
#include "platform/ui/WindowRegistry.h"

ShellServices ShellServices::shared()
{
    // Values bind by position, so this order must follow the order of the fields in the struct.
    return ShellServices{HttpDatas::shared(), qm::UserDefaults::standard(), qm::SecretStore::shared(),
                         qm::MainQueue::shared(), qm::LoginWindows::shared(), ProgressHUD::shared(), qm::WindowRegistry::shared()};
}
