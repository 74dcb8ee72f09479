#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

// One row of the country list: the letter code, the names and the dialling code without "+".
struct CountryListModel {
    std::optional<QString> code;
    std::optional<QString> name_en;
    std::optional<QString> country_code;
    std::optional<QString> first_letters;
    std::optional<QString> name_zn;

    // Nothing unless `value` is an object.
    static std::optional<CountryListModel> fromJson(const QJsonValue& value);
    bool operator==(const CountryListModel&) const = default;
};
