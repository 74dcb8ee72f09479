#pragma once

#include <QString>
#include <QWidget>

#include <memory>

class MediaPlayback;
class MediaPlaybackModule;
class QLabel;
class QSlider;
class QTimer;

// The playback bar of the interview detail pop-ups: play/pause, elapsed time, a seek slider and
// the total duration of the interview's recording (the 32-bit float WAV that the recorder wrote to
// the Documents folder). The duration is known only once the media has loaded; until then both
// labels read "00:00". The progress timer runs only while playback is shown as running. The player
// comes from the playback module, loaded on the first recording the bar loads.
// Main thread only; owned by its pop-up, which calls `stopPlayback` when it closes.
class AudioPlayerView : public QWidget {
    Q_OBJECT
public:
    AudioPlayerView(QString documents, QWidget* parent = nullptr, MediaPlaybackModule* module = nullptr);
    ~AudioPlayerView() override;

    // "mm:ss" below an hour, "hh:mm:ss" from an hour on (hours not wrapped); whole seconds.
    static QString formatPlaybackTime(double seconds);

    void loadAudio(const QString& name);
    void togglePlayback();
    void updateProgress();
    void sliderValueChanged(int value);
    void stopPlayback();

    MediaPlayback* player() const { return player_.get(); }
    bool isCanPlay() const { return isCanPlay_; }
    bool isCurentPlaying() const { return isCurentPlaying_; }
    bool timerRunning() const;
    QString playImageName() const { return playImage_; }
    QLabel* currentTimeLabel() const { return currentTimeLabel_; }
    QLabel* durationLabel() const { return durationLabel_; }
    QLabel* playButton() const { return playButton_; }
    QSlider* progressSlider() const { return progressSlider_; }

    static constexpr int sliderSteps = 1000;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void setPlayImage(const QString& name);
    void startProgressTimer();
    void stopProgressTimer();
    double durationSeconds() const;

    QString documents_;
    MediaPlaybackModule& module_;
    std::unique_ptr<MediaPlayback> player_;
    QTimer* timer_ = nullptr;
    QLabel* currentTimeLabel_ = nullptr;
    QLabel* durationLabel_ = nullptr;
    QLabel* playButton_ = nullptr;
    QSlider* progressSlider_ = nullptr;
    QString playImage_;
    bool isCanPlay_ = true;
    bool isCurentPlaying_ = false;
};
