#pragma once

#include <QtGui/QRgb>

#include <map>
#include <memory>
#include <vector>

#include "theme/hct.h"

// Material 3's tonal palettes and the analyses the scheme variants pick their palettes with,
// ported from the reference algorithm.
namespace material {

// Every tone (0-100) of one hue and chroma; tones are computed once and kept.
class TonalPalette {
public:
    static TonalPalette fromHct(const Hct& hct);
    // The key colour is the colour of that hue with the requested chroma nearest to tone 50.
    static TonalPalette fromHueAndChroma(double hue, double chroma);

    double hue() const { return _hue; }
    double chroma() const { return _chroma; }
    const Hct& keyColor() const { return _keyColor; }
    QRgb tone(double tone) const;
    Hct getHct(double tone) const { return Hct(this->tone(tone)); }

private:
    TonalPalette(double hue, double chroma, Hct keyColor);

    double _hue;
    double _chroma;
    Hct _keyColor;
    std::shared_ptr<std::map<double, QRgb>> _cache = std::make_shared<std::map<double, QRgb>>();
};

namespace dislike_analyzer {
// Dark yellow-greens that people widely dislike.
bool isDisliked(const Hct& hct);
// A disliked colour lightened to tone 70; others as they are.
Hct fixIfDisliked(const Hct& hct);
}  // namespace dislike_analyzer

// Colour temperature relations of one input colour: its analogous colours and its complement.
class TemperatureCache {
public:
    explicit TemperatureCache(Hct input);

    std::vector<Hct> analogous(int count = 5, int divisions = 12);
    Hct complement();

private:
    struct Entry {
        Hct hct;
        double temperature;
    };

    const std::vector<Entry>& hctsByHue();
    const std::vector<Entry>& hctsByTemp();
    double relativeTemperature(const Entry& entry);
    double inputRelativeTemperature();
    static double rawTemperature(const Hct& color);
    static bool isBetween(double angle, double a, double b);

    Entry _input;
    std::vector<Entry> _hctsByHue;
    std::vector<Entry> _hctsByTemp;
};

}  // namespace material
