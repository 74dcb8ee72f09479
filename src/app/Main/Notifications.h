#pragma once

#include <QString>

// The process-wide notification names through which other screens talk to the main window.
namespace Notifications {

// Posted by the start page's settings icon with {"message": "打开设置"}; every sidebar answers by
// showing the AI settings page.
inline const QString AiSettingNotification = QStringLiteral("AiSettingNotification");
// Observed by the account page; nothing posts it.
inline const QString InterviewTypeNotification = QStringLiteral("InterviewTypeNotification");

} // namespace Notifications
