/*
 * Renders the train piece by piece for a player, and measures what came back by locating the
 * pulses in a recording. find() turns samples into times and numbers; compare() checks them
 * against the ideal spacing. The two reference comparisons start from that result and replace most
 * of it when both recordings hold equally many clicks, at least two. They work in seconds, so the
 * two rates may differ.
 */
#include "fakes/audio/ClickTrain.h"

#include <algorithm>
#include <cmath>

namespace qm::test {

// Each frame is computed from its absolute index, so chunks can be cut anywhere: with no lead,
// frame 24100 is 100 frames into click 1 and gets 0.26. Frames in the lead or after the last pulse
// come out as silence.
void ClickTrain::render(std::size_t from, std::size_t count, float* stereo) const
{
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t f = from + i;
        float v = 0;
        if (f >= static_cast<std::size_t>(lead_)) {
            const std::size_t t = f - static_cast<std::size_t>(lead_);
            const auto click = static_cast<int>(t / kSpacing);
            if (click < clicks_ && t % kSpacing < static_cast<std::size_t>(kPulse))
                v = static_cast<float>(height(click));
        }
        stereo[2 * i] = stereo[2 * i + 1] = v;
    }
}

std::vector<ClickTrain::Click> ClickTrain::find(const std::vector<float>& s, double rate)
{
    std::vector<Click> found;
    const auto quietBefore = static_cast<std::size_t>(0.1 * rate);
    const auto pulse = static_cast<std::size_t>(kPulse / kRate * rate);
    // Starts as if silence came before, so a pulse near the very start still counts as an onset.
    std::size_t quiet = quietBefore;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (std::fabs(s[i]) < 0.05f) {
            ++quiet;
            continue;
        }
        const bool onset = quiet >= quietBefore;
        quiet = 0;
        // A pulse cut off by the end of the recording is dropped, since its height could not be
        // read in full. The edge search below needs two samples before the onset.
        if (!onset || i + pulse >= s.size() || i < 2)
            continue;
        // The height: the median over the middle of the pulse, clear of the edges' ringing.
        std::vector<float> middle(s.begin() + static_cast<std::ptrdiff_t>(i + pulse / 4),
                                  s.begin() + static_cast<std::ptrdiff_t>(i + 3 * pulse / 4));
        std::nth_element(middle.begin(), middle.begin() + static_cast<std::ptrdiff_t>(middle.size() / 2), middle.end());
        const double h = middle[middle.size() / 2];
        // Inverts height(): 0.38 gives 0.18 / 0.06 = 3. Rounding absorbs small level errors, and
        // the clamp keeps anything louder or softer within 0 to 7.
        const int number = std::clamp(static_cast<int>(std::lround((h - 0.2) / 0.06)), 0, kNumbers - 1);
        // The rising edge crosses half the height between two samples: interpolated.
        std::size_t k = i - 2;
        while (k + 1 < s.size() && s[k + 1] < h / 2)
            ++k;
        const double a = s[k], b = s[k + 1];
        found.push_back({(static_cast<double>(k) + (b > a ? (h / 2 - a) / (b - a) : 0)) / rate, number});
    }
    return found;
}

ClickTrain::Report ClickTrain::compare(const std::vector<float>& s, double rate) const
{
    std::vector<Click> found = find(s, rate);
    for (auto& c : found)
        c.at *= rate; // in samples from here on
    Report r;
    r.found = static_cast<int>(found.size());
    const double spacing = kSpacing / kRate * rate;
    double spanned = 0;
    for (std::size_t j = 1; j < found.size(); ++j) {
        const double interval = found[j].at - found[j - 1].at;
        // At least one step, even for clicks closer than half a spacing. An interval of three
        // spacings is 3 steps and 2 missing clicks, and numbers 6 and 1 then agree, as (6 + 3) % 8
        // is 1.
        const long steps = std::max(1L, std::lround(interval / spacing));
        r.missing += static_cast<int>(steps - 1);
        if ((found[j - 1].number + steps) % kNumbers != found[j].number)
            r.numbersAgree = false;
        spanned += static_cast<double>(steps) * spacing;
        if (steps == 1)
            r.worstIntervalErrorMs = std::max(r.worstIntervalErrorMs, std::fabs(interval - spacing) / rate * 1000);
    }
    // Positive when the recording is too short: a single interval of 23990 samples at 48 kHz gives
    // 10 lost.
    if (found.size() > 1)
        r.lostSamples = spanned - (found.back().at - found.front().at);
    return r;
}

ClickTrain::Report ClickTrain::compareWith(const std::vector<float>& s, double rate,
                                           const std::vector<float>& reference, double referenceRate) const
{
    Report r = compare(s, rate);
    const std::vector<Click> got = find(s, rate), want = find(reference, referenceRate);
    if (got.size() != want.size() || got.size() < 2)
        return r; // the plain comparison says what is missing
    // Clicks that the sound server itself ran together or dropped between two of its pieces are
    // missing or out of order in the reference too: what counts is that the recording holds the
    // same clicks, in the same order, as the reference.
    r.missing = 0;
    r.numbersAgree = true;
    for (std::size_t j = 0; j < got.size(); ++j)
        if (got[j].number != want[j].number)
            r.numbersAgree = false;
    r.lostSamples = 0;
    r.worstIntervalErrorMs = 0;
    for (std::size_t j = 1; j < got.size(); ++j) {
        // With the recording's interval 10 samples short, the difference is negative and the
        // subtraction below adds 10 to lostSamples.
        const double difference = (got[j].at - got[j - 1].at) - (want[j].at - want[j - 1].at); // seconds
        r.lostSamples -= difference * rate;
        r.worstIntervalErrorMs = std::max(r.worstIntervalErrorMs, std::fabs(difference) * 1000);
    }
    return r;
}

ClickTrain::Judged ClickTrain::compareWhereReferenceWhole(const std::vector<float>& s, double rate,
                                                         const std::vector<float>& reference,
                                                         double referenceRate) const
{
    Judged j;
    j.report = compare(s, rate);
    const std::vector<Click> got = find(s, rate), want = find(reference, referenceRate);
    j.intervals = want.size() > 1 ? static_cast<int>(want.size()) - 1 : 0;
    // On this path judged stays 0 and sameClicks false, beside the plain comparison.
    if (got.size() != want.size() || got.size() < 2)
        return j;
    Report& r = j.report;
    r.missing = 0;
    r.numbersAgree = true;
    r.lostSamples = 0;
    r.worstIntervalErrorMs = 0;
    for (std::size_t k = 0; k < got.size(); ++k)
        if (got[k].number != want[k].number)
            r.numbersAgree = false;
    j.sameClicks = r.numbersAgree;
    const double spacing = kSpacing / kRate; // seconds
    for (std::size_t k = 1; k < got.size(); ++k) {
        const double heard = want[k].at - want[k - 1].at;
        if (std::lround(heard / spacing) != 1 || (want[k - 1].number + 1) % kNumbers != want[k].number)
            continue; // the reference missed something here
        // Zero errors mean nothing while this stays 0, so read it along with the report.
        ++j.judged;
        const double difference = (got[k].at - got[k - 1].at) - heard; // seconds
        r.lostSamples -= difference * rate;
        r.worstIntervalErrorMs = std::max(r.worstIntervalErrorMs, std::fabs(difference) * 1000);
    }
    return j;
}

} // namespace qm::test
