#pragma once

#include "app/Backend/ConsumeModel.h"

#include <QJsonValue>
#include <QList>

#include <optional>

// One page of consumption rows and the number of rows the backend holds.
struct ConsumeDataModel {
    std::optional<QList<ConsumeModel>> data;
    qint64 total = 0;

    static std::optional<ConsumeDataModel> fromJson(const QJsonValue& value);
    bool operator==(const ConsumeDataModel&) const = default;
};
