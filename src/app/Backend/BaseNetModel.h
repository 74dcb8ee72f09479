#pragma once

#include "app/Backend/CountryListModel.h"

#include <QJsonValue>
#include <QString>

#include <optional>

// The reply envelope as a record, for callers that only need "code" and "message".
struct BaseNetModel {
    std::optional<CountryListModel> data;
    qint64 code = 0;
    std::optional<QString> message;

    static std::optional<BaseNetModel> fromJson(const QJsonValue& value);
    bool operator==(const BaseNetModel&) const = default;
};
