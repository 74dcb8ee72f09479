#pragma once

#include <QString>

// One speech-service token as the backend handed it out, with the service region it is for.
class AzTokenModel {
public:
    QString token;
    QString area;
};
