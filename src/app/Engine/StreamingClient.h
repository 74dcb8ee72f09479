#pragma once

#include "app/Engine/StreamModel.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <memory>
#include <optional>

class HttpDatas;
class StreamGate;
class StreamTransfer;

// Sends one answer request to the backend's streaming endpoint and reads the reply line by line
// as it arrives. The growing text and the end of the answer are reported through the model's
// callbacks on the client's own serial queue, never on the main thread; the owner moves to the
// main thread itself before touching the interface. `didComplete` is called exactly once per
// request, after success, failure and cancel alike.
//
// An answer whose reply ends without the end marker (dropped, failed, timed out, or no answer at
// all) ends with the marker "（回答中断）" in its text, for its row and for the store; a cancelled
// one keeps the text received so far.
//
// The client's queue is a thread of its own that also owns the network objects of the request:
// chunks are parsed where they arrive, in order, and the network objects and the thread itself
// are released as soon as the transfer ends. At most `StreamGate::limit` transfers run at
// once; a client started beyond that waits, in order, until an earlier transfer has ended.

class StreamingClient {
public:
    static constexpr double defaultTimeoutSeconds = 60;

    // The request goes to `apiBaseURL()` + "/ai/meeting" with the common headers of `http` (with
    // "platform" "4"), both read when streaming starts.
    explicit StreamingClient(std::shared_ptr<StreamModel> model);
    StreamingClient(std::shared_ptr<StreamModel> model, HttpDatas& http,
                    double timeoutSeconds = defaultTimeoutSeconds);
    // Cancels a running transfer and waits until its completion has been reported. Safe from any
    // thread, including the client's own callbacks.
    ~StreamingClient();
    StreamingClient(const StreamingClient&) = delete;
    StreamingClient& operator=(const StreamingClient&) = delete;

    // Builds and starts the request (or queues it behind the running ones); called once, on the
    // main thread. With a base that does not make a valid URL nothing is sent and no callback is
    // ever called.
    void startStreaming();

    // Cancels the stream: nothing more is parsed and the transfer is aborted (or leaves the queue
    // unsent); `didComplete` follows with the text received so far.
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

private:
    friend class StreamTransfer;
    struct State;
    struct Machinery;

    std::shared_ptr<StreamModel> model_;
    HttpDatas& http_;
    StreamGate& gate_;
    double timeoutSeconds_;
    std::shared_ptr<State> state_;
    std::unique_ptr<Machinery> machinery_;
};
