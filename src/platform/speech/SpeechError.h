#pragma once

#include <QString>
#include <stdexcept>

namespace qm {

// What the speech client throws when it refuses a configuration, a recogniser or a start.
class SpeechError : public std::runtime_error {
public:
    explicit SpeechError(const QString& description)
        : std::runtime_error(description.toStdString()), description_(description)
    {
    }

    const QString& description() const noexcept { return description_; }

private:
    QString description_;
};

} // namespace qm
