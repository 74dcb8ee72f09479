#pragma once

#include "app/Engine/StreamModel.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <memory>
#include <optional>

class HttpDatas;
class StreamTransfer;
namespace qm {
class Executor;
}

// Sends one answer request to the backend's streaming endpoint and reads the reply line by line
// as it arrives. The growing text and the end of the answer are reported through the model's
// callbacks on the client's own serial queue, never on the main thread; the owner moves to the
// main thread itself before touching the interface. `didComplete` is called exactly once per
// request, after success, failure and cancel alike.
//
// An answer whose reply ends without the end marker (dropped, failed, timed out, cancelled, or no
// answer at all) ends with the marker "（回答中断）" after the text received so far, for its row
// and for the store: a cut answer never passes for a whole one, and one that never came is not an
// empty answer.
//
// Each client's transfer runs by itself, whatever other clients are streaming, and for as long as
// its answer keeps arriving: it is cut only once nothing at all has arrived on it for
// `timeoutSeconds`, counted from its start and then from its last bytes, on the client's clock.
//
// The client's queue is a thread of its own that also owns the network objects of the request:
// chunks are parsed where they arrive, in order, and the network objects and the thread itself
// are released as soon as the transfer ends.

class StreamingClient {
public:
    // How long a transfer may receive nothing before it is cut.
    static constexpr double defaultTimeoutSeconds = 60;
    // Ends the text of an answer that was cut off before its end marker.
    static const QString cutOffMarker;

    // The request goes to `apiBaseURL()` + "/ai/meeting" with the common headers of `http` (with
    // "platform" "4"), both read when streaming starts. `clock` times the silences (the global
    // queue by default; it must outlive the client's transfer).
    explicit StreamingClient(std::shared_ptr<StreamModel> model);
    StreamingClient(std::shared_ptr<StreamModel> model, HttpDatas& http,
                    double timeoutSeconds = defaultTimeoutSeconds, qm::Executor* clock = nullptr);
    // Cancels a running transfer and waits until its completion has been reported. Safe from any
    // thread, including the client's own callbacks.
    ~StreamingClient();
    StreamingClient(const StreamingClient&) = delete;
    StreamingClient& operator=(const StreamingClient&) = delete;

    // Builds and starts the request at once; called once, on the main thread. With a base that
    // does not make a valid URL nothing is sent and no callback is ever called.
    void startStreaming();

    // Cancels the stream: nothing more is parsed and the transfer is aborted (or never sent, when
    // it had not begun); `didComplete` follows with the text received so far, marked as cut off
    // unless its end marker had come.
    void cancel();
    // The parser drops every line once this is set; the transfer itself goes on.
    void setCancelled(bool cancelled);
    bool isCancelled() const;

    const std::shared_ptr<StreamModel>& model() const { return model_; }

    // The delegate steps, run on the client's queue for each received chunk and at the end.
    void consumeStreamData(QByteArrayView bytes);
    void finishStreaming(const std::optional<QString>& error);

    // True on the client's own serial queue.
    bool isDelegateQueueCurrent() const;
    // True once every network object of the request has been destroyed (or none was made).
    bool isNetworkReleased() const;
    // Clients that exist, in the whole process: an owner that lets its finished answers go brings
    // this back to where it was.
    static int liveCount();

private:
    friend class StreamTransfer;
    struct State;
    struct Machinery;

    std::shared_ptr<StreamModel> model_;
    HttpDatas& http_;
    std::shared_ptr<State> state_;
    std::unique_ptr<Machinery> machinery_;
};
