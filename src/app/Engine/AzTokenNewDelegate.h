#pragma once

#include "app/Engine/AzTokenModel.h"

#include <QVariant>

// Hears the outcomes of the speech token manager.
class AzTokenNewDelegate {
public:
    virtual ~AzTokenNewDelegate() = default;
    // The first token of the interview arrived.
    virtual void tokenLoaded(const AzTokenModel& model) = 0;
    // A refreshed token arrived.
    virtual void tokenRefreshed(const AzTokenModel& model) = 0;
    // A request was given up after its retries (the manager passes an empty text).
    virtual void tokenFailed(const QVariant& reason) = 0;
};
