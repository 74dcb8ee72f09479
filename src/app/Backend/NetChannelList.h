#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

// The backend line list ("meeting-network.json") as the line chooser reads it: the lines are the
// objects in the reply's "data" array, and a line's host becomes the base of every backend call.
// Pure functions, callable on any thread; no state, nothing owned. Kept apart from the chooser's
// widgets so that the reading can be tested and fuzzed without them.
class NetChannelList {
public:
    // Every object in `reply`'s "data" array, in order, as a map; anything else in the array (and
    // a reply without such an array) is skipped. None for a missing reply.
    static QList<QVariantMap> linesFrom(const std::optional<QJsonValue>& reply);

    // "https://" + host with blanks, trailing slashes and a trailing "/api/v1" removed; none for
    // a missing or blank host.
    static std::optional<QString> normalizedHostBase(const std::optional<QString>& host);

    // Whether a line with this base may carry the login token: only over https. A line the list
    // gives with "http://" stays in the list as written but is never used for calls.
    static bool isEncryptedBase(const QString& base);
};
