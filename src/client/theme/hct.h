#pragma once

#include <QtGui/QRgb>

#include <array>

// The HCT colour space of Material 3 (hue and chroma of CAM16, tone as L* of CIELAB) and the
// colour maths under it, ported from the published reference algorithm so that schemes match
// the reference library to the last bit. Colours are ARGB numbers; no function keeps state.
namespace material {

using Vec3 = std::array<double, 3>;

namespace color_utils {
QRgb argbFromRgb(int red, int green, int blue);
QRgb argbFromLinrgb(const Vec3& linrgb);
QRgb argbFromXyz(double x, double y, double z);
Vec3 labFromArgb(QRgb argb);
QRgb argbFromLstar(double lstar);
double lstarFromArgb(QRgb argb);
double yFromLstar(double lstar);
double lstarFromY(double y);
// 0-255 to linear 0-100, and back rounded to 0-255.
double linearized(int rgbComponent);
int delinearized(double rgbComponent);
}  // namespace color_utils

namespace math_utils {
double signum(double value);
double lerp(double start, double stop, double amount);
double clampDouble(double min, double max, double input);
int sanitizeDegreesInt(int degrees);
double sanitizeDegreesDouble(double degrees);
// JavaScript's Math.round: halves go up, so -0.5 gives 0.
double jsRound(double value);
}  // namespace math_utils

// The conditions a colour is seen in; the default is sRGB's white point at 200/pi lux
// adaptation on a mid-grey background.
struct ViewingConditions {
    double n = 0;
    double aw = 0;
    double nbb = 0;
    double ncb = 0;
    double c = 0;
    double nc = 0;
    Vec3 rgbD{};
    double fl = 0;
    double fLRoot = 0;
    double z = 0;

    static const ViewingConditions& standard();
};

// A colour in CAM16 under the default viewing conditions.
struct Cam16 {
    double hue = 0;
    double chroma = 0;
    double j = 0;

    static Cam16 fromInt(QRgb argb);
};

// A colour by hue (0-360), chroma and tone (0-100). Built from a hue, chroma and tone it is the
// nearest sRGB colour with that hue and tone and at most that chroma.
class Hct {
public:
    explicit Hct(QRgb argb);
    static Hct from(double hue, double chroma, double tone);

    double hue() const { return _hue; }
    double chroma() const { return _chroma; }
    double tone() const { return _tone; }
    QRgb toInt() const { return _argb; }

    static bool isYellow(double hue);

private:
    QRgb _argb;
    double _hue;
    double _chroma;
    double _tone;
};

namespace hct_solver {
QRgb solveToInt(double hueDegrees, double chroma, double lstar);
}  // namespace hct_solver

}  // namespace material
