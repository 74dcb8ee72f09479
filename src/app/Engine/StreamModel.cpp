#include "app/Engine/StreamModel.h"

QString StreamModel::responseText() const
{
    std::lock_guard lock(mutex_);
    return responseText_;
}

void StreamModel::setOnUpdate(UpdateCallback callback)
{
    std::lock_guard lock(mutex_);
    onUpdate_ = std::move(callback);
}

void StreamModel::setDidComplete(CompleteCallback callback)
{
    std::lock_guard lock(mutex_);
    didComplete_ = std::move(callback);
}

// The callbacks run outside the lock, on a snapshot of the text: the owner may read the model or
// replace a callback from inside one. A snapshot that the callee does not keep is released before
// the next piece, so the text grows in place rather than being copied for every piece.
void StreamModel::appendPiece(QStringView piece)
{
    QString text;
    UpdateCallback callback;
    {
        std::lock_guard lock(mutex_);
        responseText_.append(piece);
        if (!onUpdate_)
            return;
        text = responseText_;
        callback = onUpdate_;
    }
    callback(text);
}

void StreamModel::complete()
{
    QString text;
    CompleteCallback callback;
    {
        std::lock_guard lock(mutex_);
        text = responseText_;
        callback = didComplete_;
    }
    if (callback)
        callback(id, text);
}
