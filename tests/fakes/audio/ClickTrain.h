#pragma once

#include <cstddef>
#include <vector>

namespace qm::test {

// A numbered click train, to check that a capture chain keeps every sample: a click every
// `kSpacing` frames at 48 kHz, each a short flat pulse whose height gives its number (modulo
// `kNumbers`), silence between them. Played in, and found again in what was recorded at any rate,
// it shows clicks that went missing (by their numbers), samples that went missing between two
// clicks (the interval is short by as many) and samples that were made up (long by as many).
class ClickTrain {
public:
    static constexpr double kRate = 48000;
    static constexpr int kSpacing = 24000; // frames: half a second
    static constexpr int kPulse = 192;     // frames: 4 ms
    static constexpr int kNumbers = 8;

    // `clicks` clicks after `leadFrames` frames of silence (for the chain to settle).
    ClickTrain(int clicks, int leadFrames) : clicks_(clicks), lead_(leadFrames) {}

    int clicks() const { return clicks_; }
    // Frames of the whole train: the lead, the clicks and one spacing of silence after the last.
    std::size_t frames() const { return static_cast<std::size_t>(lead_) + static_cast<std::size_t>(clicks_) * kSpacing; }
    // Frames [from, from + count) of the train, stereo interleaved, full scale 1.
    void render(std::size_t from, std::size_t count, float* stereo) const;
    static double height(int number) { return 0.2 + 0.06 * (number % kNumbers); }

    // What a recording (mono, full scale 1, at `rate`) holds of the train.
    struct Report {
        int found = 0;          // clicks found
        int missing = 0;        // clicks missing between the first and the last found
        bool numbersAgree = true; // each click's number follows from the one before and the gap
        double lostSamples = 0; // between the first and the last click found; < 0: made up
        double worstIntervalErrorMs = 0; // of neighbouring clicks
    };
    Report compare(const std::vector<float>& recording, double rate) const;
    // The same, against a reference recording of what was played (taken at the sound server by a
    // plain reader): lost samples and interval errors count only where the recording differs from
    // the reference, so that what the sound server itself did to the train (a player that ran dry
    // on a busy machine) is not counted: the recording must hold the reference's clicks, in its
    // order, and nothing else.
    Report compareWith(const std::vector<float>& recording, double rate, const std::vector<float>& reference,
                       double referenceRate) const;

    // As `compareWith`, over the stretches where the reference itself heard every click only: an
    // interval between two neighbouring clicks of the reference counts where they are one spacing
    // apart with consecutive numbers. Elsewhere the reference cannot tell a loss of the recording
    // from its own, and that part is not judged; `judged` of `intervals` say how much was. A
    // recording with other clicks than the reference gets the plain comparison, and none judged.
    struct Judged {
        Report report;
        int judged = 0;
        int intervals = 0;
        bool sameClicks = false; // the recording holds as many clicks as the reference, numbered alike
    };
    Judged compareWhereReferenceWhole(const std::vector<float>& recording, double rate,
                                      const std::vector<float>& reference, double referenceRate) const;

private:
    struct Click {
        double at; // seconds: where the pulse crosses half its height
        int number;
    };
    static std::vector<Click> find(const std::vector<float>& recording, double rate);
    int clicks_;
    int lead_;
};

} // namespace qm::test
