#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>
#include <mutex>

// One answer request and the text streamed back for it. The owner fills the request fields and
// the callbacks before the client starts; the client appends the answer on its own queue while
// the owner may read it from any thread.
class StreamModel {
public:
    using UpdateCallback = std::function<void(const QString& text)>;
    using CompleteCallback = std::function<void(qint64 id, const QString& text)>;

    qint64 id = 0;             // handed back by didComplete
    int type = 0;              // answer style, sent as "type"
    QString txt;               // the question, sent as "txt"
    QString role;              // position and role, sent as "prompt"
    QString original_language; // sent as "original_language"
    QString trans_language;    // sent as "trans_language"

    // The answer received so far.
    QString responseText() const;

    // Called with the whole answer so far after each received piece, on the client's queue.
    void setOnUpdate(UpdateCallback callback);
    // Called once when the transfer ends (success, failure or cancel), on the client's queue.
    void setDidComplete(CompleteCallback callback);

    // Used by the client: appends one piece and tells onUpdate.
    void appendPiece(QStringView piece);
    // Used by the client: tells didComplete.
    void complete();

private:
    mutable std::mutex mutex_;
    QString responseText_;
    UpdateCallback onUpdate_;
    CompleteCallback didComplete_;
};
