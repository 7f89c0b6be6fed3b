/*
 * Derives tones, key colours, analogous colours and complements by solving colours in HCT and
 * measuring the result. A TonalPalette fixes a hue and chroma and solves tones on demand; when
 * built from numbers alone it first searches for its key colour. TemperatureCache solves the whole
 * hue circle once at the input's chroma and tone, then answers from that table and a copy sorted
 * by temperature. These caches fill on first use without a lock, so threads that share an instance
 * must take turns.
 */
#include "theme/tonal_palette.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <unordered_map>

namespace material {

namespace {

// The key colour search starts from the tone where most hues hold the most chroma.
constexpr int KEY_COLOR_PIVOT_TONE = 50;
// A chroma beyond any sRGB colour: asking for it gives the most a hue and tone can hold.
constexpr double MAX_CHROMA_VALUE = 200.0;

// Binary search for the whole tone nearest 50 at which a hue can hold the requested chroma. It
// relies on the attainable chroma rising to one peak and falling after it as the tone grows.
class KeyColor {
public:
    KeyColor(double hue, double requestedChroma) : _hue(hue), _requestedChroma(requestedChroma) {}

    // If no tone holds the requested chroma, the search closes in on the peak, and the returned
    // colour has what chroma fits there.
    Hct create() {
        const int toneStepSize = 1;
        const double epsilon = 0.01;
        int lowerTone = 0;
        int upperTone = 100;
        while (lowerTone < upperTone) {
            const int midTone = (lowerTone + upperTone) / 2;
            const bool isAscending = maxChroma(midTone) < maxChroma(midTone + toneStepSize);
            const bool sufficientChroma = maxChroma(midTone) >= _requestedChroma - epsilon;
            if (sufficientChroma) {
                // Keeps the half whose end is nearer to 50. If every tone suffices, 0 and 100 tie,
                // so the lower end moves to 50; the upper end then goes 75, 62, 56, 53, 51, 50 and
                // the answer is 50.
                if (std::abs(lowerTone - KEY_COLOR_PIVOT_TONE) < std::abs(upperTone - KEY_COLOR_PIVOT_TONE)) {
                    upperTone = midTone;
                } else {
                    // With 30 and 31 left, the midpoint rounds down to 30. Assigning it would
                    // change nothing and the loop would never end, so this sufficient tone is the
                    // answer.
                    if (lowerTone == midTone) {
                        return Hct::from(_hue, _requestedChroma, lowerTone);
                    }
                    lowerTone = midTone;
                }
            } else if (isAscending) {
                // The peak lies above midTone, so midTone can be dropped. On the falling side
                // midTone may itself be the peak and stays in the range.
                lowerTone = midTone + toneStepSize;
            } else {
                upperTone = midTone;
            }
        }
        return Hct::from(_hue, _requestedChroma, lowerTone);
    }

private:
    // Measures the limit by asking for too much chroma and reading back what was solved. create()
    // asks for the same tone repeatedly, hence the cache.
    double maxChroma(int tone) {
        if (auto found = _chromaCache.find(tone); found != _chromaCache.end()) {
            return found->second;
        }
        const double chroma = Hct::from(_hue, MAX_CHROMA_VALUE, tone).chroma();
        _chromaCache.emplace(tone, chroma);
        return chroma;
    }

    double _hue;
    double _requestedChroma;
    std::unordered_map<int, double> _chromaCache;
};

// Averages each channel with halves rounded up: 10 and 13 give 11.5, then 12. The inputs' alpha is
// not used.
QRgb averageArgb(QRgb argb1, QRgb argb2) {
    const auto mean = [](int a, int b) { return static_cast<int>(math_utils::jsRound((a + b) / 2.0)); };
    return color_utils::argbFromRgb(mean(qRed(argb1), qRed(argb2)), mean(qGreen(argb1), qGreen(argb2)),
                                    mean(qBlue(argb1), qBlue(argb2)));
}

}  // namespace

TonalPalette::TonalPalette(double hue, double chroma, Hct keyColor) : _hue(hue), _chroma(chroma), _keyColor(keyColor) {}

TonalPalette TonalPalette::fromHct(const Hct& hct) { return TonalPalette(hct.hue(), hct.chroma(), hct); }

// Keeps the requested chroma even if the key colour falls short of it, so chroma() can exceed
// keyColor().chroma().
TonalPalette TonalPalette::fromHueAndChroma(double hue, double chroma) {
    return TonalPalette(hue, chroma, KeyColor(hue, chroma).create());
}

// Const, yet it fills the map behind `_cache`. Copies of a palette share that map, which is sound
// because they also share hue and chroma. A yellow's tone 99 calls back for 98 and 100, which
// never recurse further.
QRgb TonalPalette::tone(double tone) const {
    if (auto found = _cache->find(tone); found != _cache->end()) {
        return found->second;
    }
    // Tone 99 of yellows is the mean of 98 and 100: solved directly it turns muddy.
    const QRgb argb = tone == 99 && Hct::isYellow(_hue) ? averageArgb(this->tone(98), this->tone(100))
                                                        : Hct::from(_hue, _chroma, tone).toInt();
    _cache->emplace(tone, argb);
    return argb;
}

namespace dislike_analyzer {

// Limits apply to rounded values: a hue of 89.5 passes as 90, while a tone of 64.5 becomes 65 and
// fails.
bool isDisliked(const Hct& hct) {
    const double hue = math_utils::jsRound(hct.hue());
    const bool huePasses = hue >= 90.0 && hue <= 111.0;
    const bool chromaPasses = math_utils::jsRound(hct.chroma()) > 16.0;
    const bool tonePasses = math_utils::jsRound(hct.tone()) < 65.0;
    return huePasses && chromaPasses && tonePasses;
}

Hct fixIfDisliked(const Hct& hct) { return isDisliked(hct) ? Hct::from(hct.hue(), hct.chroma(), 70.0) : hct; }

}  // namespace dislike_analyzer

TemperatureCache::TemperatureCache(Hct input) : _input{input, rawTemperature(input)} {}

// The index is the hue in degrees. Both 0 and 360 are included, 361 entries in all, so a hue of
// 359.7 that rounds to 360 still finds one.
const std::vector<TemperatureCache::Entry>& TemperatureCache::hctsByHue() {
    if (_hctsByHue.empty()) {
        for (double hue = 0.0; hue <= 360.0; hue += 1.0) {
            const Hct colorAtHue = Hct::from(hue, _input.hct.chroma(), _input.hct.tone());
            _hctsByHue.push_back({colorAtHue, rawTemperature(colorAtHue)});
        }
    }
    return _hctsByHue;
}

// Sorts a copy, because the other list is indexed by hue. Including the input keeps its relative
// temperature within 0 and 1.
const std::vector<TemperatureCache::Entry>& TemperatureCache::hctsByTemp() {
    if (_hctsByTemp.empty()) {
        _hctsByTemp = hctsByHue();
        _hctsByTemp.push_back(_input);
        std::ranges::stable_sort(_hctsByTemp, [](const Entry& a, const Entry& b) { return a.temperature < b.temperature; });
    }
    return _hctsByTemp;
}

// Maps coldest to 0 and warmest to 1: between -1 and 3, a temperature of 0 gives 0.25. Equal ends
// give 0.5 instead of a division by zero.
double TemperatureCache::relativeTemperature(const Entry& entry) {
    const auto& byTemp = hctsByTemp();
    const double coldest = byTemp.front().temperature;
    const double range = byTemp.back().temperature - coldest;
    if (range == 0.0) {
        return 0.5;
    }
    return (entry.temperature - coldest) / range;
}

double TemperatureCache::inputRelativeTemperature() { return relativeTemperature(_input); }

// Splits the hue circle into steps of equal temperature change, not equal angle, and returns the
// input with its neighbours. The defaults give two colours before the input and two after.
// `divisions` must be positive.
std::vector<Hct> TemperatureCache::analogous(int count, int divisions) {
    const auto& byHue = hctsByHue();
    const int startHue = static_cast<int>(math_utils::jsRound(_input.hct.hue()));
    const Entry& startHct = byHue[static_cast<std::size_t>(startHue)];
    double lastTemp = relativeTemperature(startHct);
    // These pointers stay valid because the by-hue list never changes once filled.
    std::vector<const Entry*> allColors{&startHct};

    double absoluteTotalTempDelta = 0.0;
    for (int i = 0; i < 360; i++) {
        const Entry& entry = byHue[static_cast<std::size_t>(math_utils::sanitizeDegreesInt(startHue + i))];
        const double temp = relativeTemperature(entry);
        absoluteTotalTempDelta += std::abs(temp - lastTemp);
        lastTemp = temp;
    }
    int hueAddend = 1;
    // A total change of 3.0 over 12 divisions gives steps of 0.25. If all temperatures are equal
    // the step is 0, and the first hue tried fills the list.
    const double tempStep = absoluteTotalTempDelta / divisions;
    double totalTempDelta = 0.0;
    lastTemp = relativeTemperature(startHct);
    while (static_cast<int>(allColors.size()) < divisions) {
        const Entry& entry = byHue[static_cast<std::size_t>(math_utils::sanitizeDegreesInt(startHue + hueAddend))];
        const double temp = relativeTemperature(entry);
        totalTempDelta += std::abs(temp - lastTemp);
        double desiredTotalTempDeltaForIndex = static_cast<double>(allColors.size()) * tempStep;
        bool indexSatisfied = totalTempDelta >= desiredTotalTempDeltaForIndex;
        int indexAddend = 1;
        while (indexSatisfied && static_cast<int>(allColors.size()) < divisions) {
            allColors.push_back(&entry);
            desiredTotalTempDeltaForIndex = static_cast<double>(allColors.size() + indexAddend) * tempStep;
            indexSatisfied = totalTempDelta >= desiredTotalTempDeltaForIndex;
            indexAddend++;
        }
        lastTemp = temp;
        hueAddend++;
        // Rounding in the running sum can leave the last steps unreached after a full lap; the
        // last hue then fills the remaining places.
        if (hueAddend > 360) {
            while (static_cast<int>(allColors.size()) < divisions) {
                allColors.push_back(&entry);
            }
            break;
        }
    }

    const int size = static_cast<int>(allColors.size());
    // Wraps around the list: of 12 colours, -1 is the last and 12 the first.
    const auto at = [&](int index) {
        while (index < 0) {
            index = size + index;
        }
        if (index >= size) {
            index = index % size;
        }
        return allColors[static_cast<std::size_t>(index)]->hct;
    };
    std::vector<Hct> answers{_input.hct};
    const int increaseHueCount = (count - 1) / 2;
    for (int i = 1; i < increaseHueCount + 1; i++) {
        answers.insert(answers.begin(), at(-i));
    }
    const int decreaseHueCount = count - increaseHueCount - 1;
    for (int i = 1; i < decreaseHueCount + 1; i++) {
        answers.push_back(at(i));
    }
    return answers;
}

// Searches the arc between the extremes that the input is not on, for the temperature mirroring
// its own: an input at 0.3 looks for 0.7.
Hct TemperatureCache::complement() {
    const auto& byTemp = hctsByTemp();
    const auto& byHue = hctsByHue();
    const Entry& coldest = byTemp.front();
    const Entry& warmest = byTemp.back();
    const double coldestHue = coldest.hct.hue();
    const double coldestTemp = coldest.temperature;
    const double warmestHue = warmest.hct.hue();
    const double range = warmest.temperature - coldestTemp;
    const bool startHueIsColdestToWarmest = isBetween(_input.hct.hue(), coldestHue, warmestHue);
    const double startHue = startHueIsColdestToWarmest ? warmestHue : coldestHue;
    const double endHue = startHueIsColdestToWarmest ? coldestHue : warmestHue;
    const double directionOfRotation = 1.0;
    double smallestError = 1000.0;
    // Remains the answer when all temperatures are equal: 0 / 0 is NaN, which never compares as a
    // smaller error.
    const Entry* answer = &byHue[static_cast<std::size_t>(math_utils::jsRound(_input.hct.hue()))];
    const double complementRelativeTemp = 1.0 - inputRelativeTemperature();
    for (double hueAddend = 0.0; hueAddend <= 360.0; hueAddend += 1.0) {
        const double hue = math_utils::sanitizeDegreesDouble(startHue + directionOfRotation * hueAddend);
        if (!isBetween(hue, startHue, endHue)) {
            continue;
        }
        const Entry& possibleAnswer = byHue[static_cast<std::size_t>(math_utils::jsRound(hue))];
        const double relativeTemp = (possibleAnswer.temperature - coldestTemp) / range;
        const double error = std::abs(complementRelativeTemp - relativeTemp);
        if (error < smallestError) {
            smallestError = error;
            answer = &possibleAnswer;
        }
    }
    return answer->hct;
}

// Tests the arc from a upwards to b, ends included, through 0 if needed: 350 to 20 contains 355
// and 10.
bool TemperatureCache::isBetween(double angle, double a, double b) {
    if (a < b) {
        return a <= angle && angle <= b;
    }
    return a <= angle || angle <= b;
}

// Warmest at a Lab hue of 50 degrees and coldest at 230, more strongly so with chroma; a pure grey
// gives -0.5.
double TemperatureCache::rawTemperature(const Hct& color) {
    const Vec3 lab = color_utils::labFromArgb(color.toInt());
    const double hue = math_utils::sanitizeDegreesDouble(std::atan2(lab[2], lab[1]) * 180.0 / std::numbers::pi);
    const double chroma = std::sqrt((lab[1] * lab[1]) + (lab[2] * lab[2]));
    return -0.5 + 0.02 * std::pow(chroma, 1.07) * std::cos(math_utils::sanitizeDegreesDouble(hue - 50.0) * std::numbers::pi / 180.0);
}

}  // namespace material
