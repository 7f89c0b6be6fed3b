/*
 * Converts 8-bit sRGB colours to and from XYZ, L*, L*a*b* and CAM16, and searches for the colour
 * that has a wanted hue, chroma and tone. Linear RGB and Y run from 0 to 100 throughout, not from
 * 0 to 1. Hct::from passes a request to solveToInt, which tries an analytic search first and falls
 * back to the edge of the RGB cube; the ARGB it returns is then measured again through Cam16 and
 * L*. Cam16 and the solver share one set of viewing conditions, which is also baked into the
 * solver's matrices, so the two must be changed together.
 */
#include "theme/hct.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

using material::Vec3;

constexpr double PI = std::numbers::pi;

// sRGB's matrices and the D65 white point, as the reference writes them.
constexpr double SRGB_TO_XYZ[3][3] = {
    {0.41233895, 0.35762064, 0.18051042},
    {0.2126, 0.7152, 0.0722},
    {0.01932141, 0.11916382, 0.95034478},
};
// Inverse of SRGB_TO_XYZ up to rounding; change one and the other must follow, or a colour no
// longer survives the round trip.
constexpr double XYZ_TO_SRGB[3][3] = {
    {3.2413774792388685, -1.5376652402851851, -0.49885366846268053},
    {-0.9691452513005321, 1.8758853451067872, 0.04156585616912061},
    {0.05562093689691305, -0.20395524564742123, 1.0571799111220335},
};
// Scaled so that white has Y = 100, which matches linear RGB of 100, 100, 100 put through
// SRGB_TO_XYZ.
constexpr Vec3 WHITE_POINT_D65 = {95.047, 100.0, 108.883};

// The solver's precomputed matrices between linear RGB and the scaled, discounted cone space.
constexpr double SCALED_DISCOUNT_FROM_LINRGB[3][3] = {
    {0.001200833568784504, 0.002389694492170889, 0.0002795742885861124},
    {0.0005891086651375999, 0.0029785502573438758, 0.0003270666104008398},
    {0.00010146692491640572, 0.0005364214359186694, 0.0032979401770712076},
};
// Inverse of SCALED_DISCOUNT_FROM_LINRGB. Both already contain the fl and rgbD factors of
// ViewingConditions::standard(), which is why chromaticAdaptation and its inverse apply neither.
// Different viewing conditions would need both matrices recomputed.
constexpr double LINRGB_FROM_SCALED_DISCOUNT[3][3] = {
    {1373.2198709594231, -1100.4251190754821, -7.278681089101213},
    {-271.815969077903, 559.6580465940733, -32.46047482791194},
    {1.9622899599665666, -57.173814538844006, 308.7233197812385},
};
// The Y row of SRGB_TO_XYZ; its weights sum to 1, so linear white gives Y = 100.
constexpr Vec3 Y_FROM_LINRGB = {0.2126, 0.7152, 0.0722};
// Linear values at the midpoints between neighbouring 8-bit sRGB values.
constexpr double CRITICAL_PLANES[255] = {
    0.015176349177441876, 0.045529047532325624, 0.07588174588720938, 0.10623444424209313, 0.13658714259697685,
    0.16693984095186062, 0.19729253930674434, 0.2276452376616281, 0.2579979360165119, 0.28835063437139563,
    0.3188300904430532, 0.350925934958123, 0.3848314933096426, 0.42057480301049466, 0.458183274052838,
    0.4976837250274023, 0.5391024159806381, 0.5824650784040898, 0.6277969426914107, 0.6751227633498623,
    0.7244668422128921, 0.775853049866786, 0.829304845476233, 0.8848452951698498, 0.942497089126609,
    1.0022825574869039, 1.0642236851973577, 1.1283421258858297, 1.1946592148522128, 1.2631959812511864,
    1.3339731595349034, 1.407011200216447, 1.4823302800086415, 1.5599503113873272, 1.6398909516233677,
    1.7221716113234105, 1.8068114625156377, 1.8938294463134073, 1.9832442801866852, 2.075074464868551,
    2.1693382909216234, 2.2660538449872063, 2.36523901573795, 2.4669114995532007, 2.5710888059345764,
    2.6777882626779785, 2.7870270208169257, 2.898822059350997, 3.0131901897720907, 3.1301480604002863,
    3.2497121605402226, 3.3718988244681087, 3.4967242352587946, 3.624204428461639, 3.754355295633311,
    3.887192587735158, 4.022731918402185, 4.160988767090289, 4.301978482107941, 4.445716283538092, 4.592217266055746,
    4.741496401646282, 4.893568542229298, 5.048448422192488, 5.20615066083972, 5.3666897647573375,
    5.5300801301023865, 5.696336044816294, 5.865471690767354, 6.037501145825082, 6.212438385869475,
    6.390297286737924, 6.571091626112461, 6.7548350853498045, 6.941541251256611, 7.131223617812143,
    7.323895587840543, 7.5195704746346665, 7.7182615035334345, 7.919981813454504, 8.124744458384042,
    8.332562408825165, 8.543448553206703, 8.757415699253682, 8.974476575321063, 9.194643831691977, 9.417930041841839,
    9.644347703669503, 9.873909240696694, 10.106627003236781, 10.342513269534024, 10.58158024687427,
    10.8238400726681, 11.069304815507364, 11.317986476196008, 11.569896988756009, 11.825048221409341,
    12.083451977536606, 12.345119996613247, 12.610063955123938, 12.878295467455942, 13.149826086772048,
    13.42466730586372, 13.702830557985108, 13.984327217668513, 14.269168601521828, 14.55736596900856,
    14.848930523210871, 15.143873411576273, 15.44220572664832, 15.743938506781891, 16.04908273684337,
    16.35764934889634, 16.66964922287304, 16.985093187232053, 17.30399201960269, 17.62635644741625,
    17.95219714852476, 18.281524751807332, 18.614349837764564, 18.95068293910138, 19.290534541298456,
    19.633915083172692, 19.98083495742689, 20.331304511189067, 20.685334046541502, 21.042933821039977,
    21.404114048223256, 21.76888489811322, 22.137256497705877, 22.50923893145328, 22.884842241736916,
    23.264076429332462, 23.6469514538663, 24.033477234264016, 24.42366364919083, 24.817520537484558,
    25.21505769858089, 25.61628489293138, 26.021211842414342, 26.429848230738664, 26.842203703840827,
    27.258287870275353, 27.678110301598522, 28.10168053274597, 28.529008062403893, 28.96010235337422,
    29.39497283293396, 29.83362889318845, 30.276079891419332, 30.722335150426627, 31.172403958865512,
    31.62629557157785, 32.08401920991837, 32.54558406207592, 33.010999283389665, 33.4802739966603,
    33.953417292456834, 34.430438229418264, 34.911345834551085, 35.39614910352207, 35.88485700094671,
    36.37747846067349, 36.87402238606382, 37.37449765026789, 37.87891309649659, 38.38727753828926, 38.89959975977785,
    39.41588851594697, 39.93615253289054, 40.460400508064545, 40.98864111053629, 41.520882981230194,
    42.05713473317016, 42.597404951718396, 43.141702194811224, 43.6900349931913, 44.24241185063697,
    44.798841244188324, 45.35933162437017, 45.92389141541209, 46.49252901546552, 47.065252796817916,
    47.64207110610409, 48.22299226451468, 48.808024568002054, 49.3971762874833, 49.9904556690408, 50.587870934119984,
    51.189430279724725, 51.79514187861014, 52.40501387947288, 53.0190544071392, 53.637271562750364,
    54.259673423945976, 54.88626804504493, 55.517063457223934, 56.15206766869424, 56.79128866487574,
    57.43473440856916, 58.08241284012621, 58.734331877617365, 59.39049941699807, 60.05092333227251,
    60.715611475655585, 61.38457167773311, 62.057811747619894, 62.7353394731159, 63.417162620860914,
    64.10328893648692, 64.79372614476921, 65.48848194977529, 66.18756403501224, 66.89098006357258, 67.59873767827808,
    68.31084450182222, 69.02730813691093, 69.74813616640164, 70.47333615344107, 71.20291564160104, 71.93688215501312,
    72.67524319850172, 73.41800625771542, 74.16517879925733, 74.9167682708136, 75.67278210128072, 76.43322770089146,
    77.1981124613393, 77.96744375590167, 78.74122893956174, 79.51947534912904, 80.30219030335869, 81.08938110306934,
    81.88105503125999, 82.67721935322541, 83.4778813166706, 84.28304815182372, 85.09272707154808, 85.90692527145302,
    86.72564993000343, 87.54890820862819, 88.3767072518277, 89.2090541872801, 90.04595612594655, 90.88742016217518,
    91.73345337380438, 92.58406282226491, 93.43925555268066, 94.29903859396902, 95.16341895893969, 96.03240364439274,
    96.9059996312159, 97.78421388448044, 98.6670533535366, 99.55452497210776
};

// Despite the parameter's name, the vector is used as a column: each result is the dot product of
// one matrix row with it.
Vec3 matrixMultiply(const Vec3& row, const double (&matrix)[3][3]) {
    return {row[0] * matrix[0][0] + row[1] * matrix[0][1] + row[2] * matrix[0][2],
            row[0] * matrix[1][0] + row[1] * matrix[1][1] + row[2] * matrix[1][2],
            row[0] * matrix[2][0] + row[1] * matrix[2][1] + row[2] * matrix[2][2]};
}

// The L* curve: a cube root above e and a straight line below it, where the root would be too
// steep. The pieces meet at t = e, since kappa * e is 8 and (8 + 16) / 116 equals the cube root of
// e, 6/29.
double labF(double t) {
    const double e = 216.0 / 24389.0;
    const double kappa = 24389.0 / 27.0;
    return t > e ? std::pow(t, 1.0 / 3.0) : (kappa * t + 16) / 116;
}

// Inverse of labF. It compares the cube with e, which picks the same branch labF took, because the
// cube of 6/29 is e.
double labInvf(double ft) {
    const double e = 216.0 / 24389.0;
    const double kappa = 24389.0 / 27.0;
    const double ft3 = ft * ft * ft;
    return ft3 > e ? ft3 : (116 * ft - 16) / kappa;
}

}  // namespace

namespace material {

namespace math_utils {

double signum(double value) { return value < 0 ? -1.0 : (value == 0 ? 0.0 : 1.0); }

// The amount is not clamped, so values outside 0 to 1 extrapolate.
double lerp(double start, double stop, double amount) { return (1.0 - amount) * start + amount * stop; }

double clampDouble(double min, double max, double input) {
    if (input < min) {
        return min;
    }
    if (input > max) {
        return max;
    }
    return input;
}

// The % operator keeps the sign of its left operand, so a negative remainder needs a full turn
// added: -30 becomes 330 and 725 becomes 5.
int sanitizeDegreesInt(int degrees) {
    degrees = degrees % 360;
    return degrees < 0 ? degrees + 360 : degrees;
}

double sanitizeDegreesDouble(double degrees) {
    degrees = std::fmod(degrees, 360.0);
    return degrees < 0 ? degrees + 360.0 : degrees;
}

// Rounds halves towards positive infinity, as JavaScript's Math.round does. std::round moves
// halves away from zero instead: -2.5 gives -2 here but -3 there.
double jsRound(double value) {
    const double down = std::floor(value);
    return value - down >= 0.5 ? down + 1.0 : down;
}

}  // namespace math_utils

namespace color_utils {

// Alpha is always 255. The masks wrap instead of clamping, so 256 would become 0; callers here
// pass results of delinearized, which are already within 0 to 255.
QRgb argbFromRgb(int red, int green, int blue) {
    return 0xFF000000u | (static_cast<QRgb>(red & 255) << 16) | (static_cast<QRgb>(green & 255) << 8) |
           static_cast<QRgb>(blue & 255);
}

QRgb argbFromLinrgb(const Vec3& linrgb) {
    return argbFromRgb(delinearized(linrgb[0]), delinearized(linrgb[1]), delinearized(linrgb[2]));
}

QRgb argbFromXyz(double x, double y, double z) {
    const auto& m = XYZ_TO_SRGB;
    const double linearR = m[0][0] * x + m[0][1] * y + m[0][2] * z;
    const double linearG = m[1][0] * x + m[1][1] * y + m[1][2] * z;
    const double linearB = m[2][0] * x + m[2][1] * y + m[2][2] * z;
    return argbFromRgb(delinearized(linearR), delinearized(linearG), delinearized(linearB));
}

// Alpha is ignored, so a translucent colour is measured as if it were opaque.
static Vec3 xyzFromArgb(QRgb argb) {
    const Vec3 linear = {linearized(qRed(argb)), linearized(qGreen(argb)), linearized(qBlue(argb))};
    return matrixMultiply(linear, SRGB_TO_XYZ);
}

// Each axis is divided by its white point value first, so white gives 1 on all three curves and L*
// = 100, while greys come out with a* and b* close to 0.
Vec3 labFromArgb(QRgb argb) {
    const Vec3 xyz = xyzFromArgb(argb);
    const double fx = labF(xyz[0] / WHITE_POINT_D65[0]);
    const double fy = labF(xyz[1] / WHITE_POINT_D65[1]);
    const double fz = labF(xyz[2] / WHITE_POINT_D65[2]);
    return {116.0 * fy - 16, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

// Equal channels give a grey whose Y equals the linear value of each channel, so no matrix is
// needed. L* 50 gives Y of about 18.42, which delinearized turns into 119 per channel.
QRgb argbFromLstar(double lstar) {
    const int component = delinearized(yFromLstar(lstar));
    return argbFromRgb(component, component, component);
}

// Needs only Y, because L* does not depend on X or Z.
double lstarFromArgb(QRgb argb) { return 116.0 * labF(xyzFromArgb(argb)[1] / 100.0) - 16.0; }

double yFromLstar(double lstar) { return 100.0 * labInvf((lstar + 16.0) / 116.0); }

double lstarFromY(double y) { return labF(y / 100.0) * 116.0 - 16.0; }

// Undoes the sRGB transfer curve: 0 to 255 in, 0 to 100 out. Dark values use the linear segment,
// the rest the power segment.
double linearized(int rgbComponent) {
    const double normalized = rgbComponent / 255.0;
    if (normalized <= 0.040449936) {
        return normalized / 12.92 * 100.0;
    }
    return std::pow((normalized + 0.055) / 1.055, 2.4) * 100.0;
}

// Opposite of linearized, rounded to a whole channel value. Negative input takes the linear
// branch, so std::pow never gets a negative base, and the clamp then pulls values slightly outside
// the gamut back to 0 or 255.
int delinearized(double rgbComponent) {
    const double normalized = rgbComponent / 100.0;
    const double value = normalized <= 0.0031308 ? normalized * 12.92 : 1.055 * std::pow(normalized, 1.0 / 2.4) - 0.055;
    return static_cast<int>(math_utils::clampDouble(0, 255, math_utils::jsRound(value * 255.0)));
}

}  // namespace color_utils

// Built once, on the first call, and shared from then on; C++ makes the initialization of a local
// static thread-safe.
const ViewingConditions& ViewingConditions::standard() {
    static const ViewingConditions conditions = [] {
        const Vec3 xyz = WHITE_POINT_D65;
        // yFromLstar(50) is about 18.42, so this comes to about 11.73.
        const double adaptingLuminance = (200.0 / PI) * color_utils::yFromLstar(50.0) / 100.0;
        const double backgroundLstar = 50.0;
        const double surround = 2.0;
        const double rW = xyz[0] * 0.401288 + xyz[1] * 0.650173 + xyz[2] * -0.051461;
        const double gW = xyz[0] * -0.250268 + xyz[1] * 1.204414 + xyz[2] * 0.045854;
        const double bW = xyz[0] * -0.002079 + xyz[1] * 0.048952 + xyz[2] * 0.953127;
        const double f = 0.8 + surround / 10.0;
        // With surround at 2.0, f is 1.0, the first branch is taken with an amount of 1, and c
        // becomes 0.69.
        const double c = f >= 0.9 ? math_utils::lerp(0.59, 0.69, (f - 0.9) * 10.0) : math_utils::lerp(0.525, 0.59, (f - 0.8) * 10.0);
        // Degree of adaptation to the white point, about 0.845 here; the next line keeps it within
        // 0 to 1.
        double d = f * (1.0 - (1.0 / 3.6) * std::exp((-adaptingLuminance - 42.0) / 92.0));
        d = d > 1.0 ? 1.0 : d < 0.0 ? 0.0 : d;
        // Per-channel gains that pull white towards 100 in each cone channel. With d = 1 white
        // would land exactly on 100; with d = 0 each gain would be 1 and change nothing.
        const Vec3 rgbD = {d * (100.0 / rW) + 1.0 - d, d * (100.0 / gW) + 1.0 - d, d * (100.0 / bW) + 1.0 - d};
        const double k = 1.0 / (5.0 * adaptingLuminance + 1.0);
        const double k4 = k * k * k * k;
        const double k4F = 1.0 - k4;
        const double fl = k4 * adaptingLuminance + 0.1 * k4F * k4F * std::cbrt(5.0 * adaptingLuminance);
        const double n = color_utils::yFromLstar(backgroundLstar) / xyz[1];
        const double z = 1.48 + std::sqrt(n);
        const double nbb = 0.725 / std::pow(n, 0.2);
        const Vec3 factors = {std::pow((fl * rgbD[0] * rW) / 100.0, 0.42), std::pow((fl * rgbD[1] * gW) / 100.0, 0.42),
                              std::pow((fl * rgbD[2] * bW) / 100.0, 0.42)};
        const Vec3 rgbA = {(400.0 * factors[0]) / (factors[0] + 27.13), (400.0 * factors[1]) / (factors[1] + 27.13),
                           (400.0 * factors[2]) / (factors[2] + 27.13)};
        // Response of the white point itself, later the divisor in fromInt, so that white gets a
        // lightness of 100.
        const double aw = (2.0 * rgbA[0] + rgbA[1] + 0.05 * rgbA[2]) * nbb;
        // The values are matched to the fields by position, so this order must follow the
        // struct's. nbb is passed twice because the same number also serves as ncb, and f serves
        // as nc.
        return ViewingConditions{n, aw, nbb, nbb, c, f, rgbD, fl, std::pow(fl, 0.25), z};
    }();
    return conditions;
}

// Measures a colour in CAM16: linear RGB to XYZ, to cone responses, through the adaptation gains
// and a compressing curve, then to opponent axes a and b. Their angle is the hue, and their length
// feeds the chroma.
Cam16 Cam16::fromInt(QRgb argb) {
    const ViewingConditions& vc = ViewingConditions::standard();
    const double redL = color_utils::linearized(qRed(argb));
    const double greenL = color_utils::linearized(qGreen(argb));
    const double blueL = color_utils::linearized(qBlue(argb));
    const double x = 0.41233895 * redL + 0.35762064 * greenL + 0.18051042 * blueL;
    const double y = 0.2126 * redL + 0.7152 * greenL + 0.0722 * blueL;
    const double z = 0.01932141 * redL + 0.11916382 * greenL + 0.95034478 * blueL;
    const double rC = 0.401288 * x + 0.650173 * y - 0.051461 * z;
    const double gC = -0.250268 * x + 1.204414 * y + 0.045854 * z;
    const double bC = -0.002079 * x + 0.048952 * y + 0.953127 * z;
    const double rD = vc.rgbD[0] * rC;
    const double gD = vc.rgbD[1] * gC;
    const double bD = vc.rgbD[2] * bC;
    // A cone response may be negative, and std::pow of a negative base with exponent 0.42 is NaN.
    // The magnitude is raised and signum restores the sign below.
    const double rAF = std::pow((vc.fl * std::abs(rD)) / 100.0, 0.42);
    const double gAF = std::pow((vc.fl * std::abs(gD)) / 100.0, 0.42);
    const double bAF = std::pow((vc.fl * std::abs(bD)) / 100.0, 0.42);
    const double rA = (math_utils::signum(rD) * 400.0 * rAF) / (rAF + 27.13);
    const double gA = (math_utils::signum(gD) * 400.0 * gAF) / (gAF + 27.13);
    const double bA = (math_utils::signum(bD) * 400.0 * bAF) / (bAF + 27.13);
    const double a = (11.0 * rA + -12.0 * gA + bA) / 11.0;
    const double b = (rA + gA - 2.0 * bA) / 9.0;
    const double u = (20.0 * rA + 20.0 * gA + 21.0 * bA) / 20.0;
    const double p2 = (40.0 * rA + 20.0 * gA + bA) / 20.0;
    const double atanDegrees = (std::atan2(b, a) * 180.0) / PI;
    const double hue = math_utils::sanitizeDegreesDouble(atanDegrees);
    const double ac = p2 * vc.nbb;
    const double j = 100.0 * std::pow(ac / vc.aw, vc.c * vc.z);
    // Moves hues below 20.14 up by a turn, so 10 becomes 370. Cosine repeats every turn, which is
    // why findResultByJ gets the same eHue from an unshifted angle.
    const double huePrime = hue < 20.14 ? hue + 360 : hue;
    const double eHue = 0.25 * (std::cos((huePrime * PI) / 180.0 + 2.0) + 3.8);
    const double p1 = (50000.0 / 13.0) * eHue * vc.nc * vc.ncb;
    // The 0.305 keeps the divisor above zero for black, where the responses are all 0; t and the
    // chroma then come out as 0.
    const double t = (p1 * std::sqrt(a * a + b * b)) / (u + 0.305);
    const double alpha = std::pow(t, 0.9) * std::pow(1.64 - std::pow(0.29, vc.n), 0.73);
    const double chroma = alpha * std::sqrt(j / 100.0);
    return Cam16{hue, chroma, j};
}

// The tone is L*, not the CAM16 lightness j, which is dropped. That is why the solver can fix the
// tone by holding Y constant.
Hct::Hct(QRgb argb) : _argb(argb) {
    const Cam16 cam = Cam16::fromInt(argb);
    _hue = cam.hue;
    _chroma = cam.chroma;
    _tone = color_utils::lstarFromArgb(argb);
}

// The stored values are measured from the solved colour, not copied from the arguments. A chroma
// the gamut cannot hold reads back lower, and rounding to 8 bits can shift hue and tone slightly.
Hct Hct::from(double hue, double chroma, double tone) { return Hct(hct_solver::solveToInt(hue, chroma, tone)); }

// Half-open range: 105 counts, 125 does not.
bool Hct::isYellow(double hue) { return hue >= 105 && hue < 125; }

namespace hct_solver {

namespace {

// Brings an angle into 0 to 2 pi. Eight pi is added first because std::fmod keeps the sign; this
// covers inputs down to -8 pi, well beyond any difference of two hues here.
double sanitizeRadians(double angle) { return std::fmod(angle + PI * 8, PI * 2); }

// Same curve as delinearized but without rounding or clamping, since the bisection must know where
// between two 8-bit values a coordinate lies.
double trueDelinearized(double rgbComponent) {
    const double normalized = rgbComponent / 100.0;
    const double value = normalized <= 0.0031308 ? normalized * 12.92 : 1.055 * std::pow(normalized, 1.0 / 2.4) - 0.055;
    return value * 255.0;
}

double chromaticAdaptation(double component) {
    const double af = std::pow(std::abs(component), 0.42);
    return math_utils::signum(component) * 400.0 * af / (af + 27.13);
}

// Hue in radians, from -pi to pi, with the same a and b formulas as Cam16::fromInt. The matrix
// goes straight from linear RGB to the adapted cone values.
double hueOf(const Vec3& linrgb) {
    const Vec3 scaledDiscount = matrixMultiply(linrgb, SCALED_DISCOUNT_FROM_LINRGB);
    const double rA = chromaticAdaptation(scaledDiscount[0]);
    const double gA = chromaticAdaptation(scaledDiscount[1]);
    const double bA = chromaticAdaptation(scaledDiscount[2]);
    const double a = (11.0 * rA + -12.0 * gA + bA) / 11.0;
    const double b = (rA + gA - 2.0 * bA) / 9.0;
    return std::atan2(b, a);
}

// True when, turning upwards from a, b is met before c. In degrees, 350, 10, 30 holds, because 20
// is less than 40, although the numbers wrap past 360.
bool areInCyclicOrder(double a, double b, double c) { return sanitizeRadians(b - a) < sanitizeRadians(c - a); }

// Fraction of the way from source to target at which mid lies. The two ends must differ, which
// bisectToLimit ensures by skipping axes where they are equal.
double intercept(double source, double mid, double target) { return (mid - source) / (target - source); }

Vec3 lerpPoint(const Vec3& source, double t, const Vec3& target) {
    return {source[0] + (target[0] - source[0]) * t, source[1] + (target[1] - source[1]) * t, source[2] + (target[2] - source[2]) * t};
}

Vec3 setCoordinate(const Vec3& source, double coordinate, const Vec3& target, int axis) {
    return lerpPoint(source, intercept(source[axis], coordinate, target[axis]), target);
}

bool isBounded(double x) { return 0.0 <= x && x <= 100.0; }

// Colours of equal Y form a plane that cuts the RGB cube along some of its 12 edges. Edge n has
// two channels fixed at 0 or 100 and solves for the third: red for 0 to 3, green for 4 to 7, blue
// for 8 to 11. With y = 50, edge 0 needs red near 235 and gives the -1 marker, while edge 4 gives
// green near 69.9.
Vec3 nthVertex(double y, int n) {
    const double kR = Y_FROM_LINRGB[0];
    const double kG = Y_FROM_LINRGB[1];
    const double kB = Y_FROM_LINRGB[2];
    const double coordA = n % 4 <= 1 ? 0.0 : 100.0;
    const double coordB = n % 2 == 0 ? 0.0 : 100.0;
    const Vec3 none = {-1.0, -1.0, -1.0};
    if (n < 4) {
        const double g = coordA;
        const double b = coordB;
        const double r = (y - g * kG - b * kB) / kR;
        return isBounded(r) ? Vec3{r, g, b} : none;
    }
    if (n < 8) {
        const double b = coordA;
        const double r = coordB;
        const double g = (y - r * kR - b * kB) / kG;
        return isBounded(g) ? Vec3{r, g, b} : none;
    }
    const double r = coordA;
    const double g = coordB;
    const double b = (y - r * kR - g * kG) / kB;
    return isBounded(b) ? Vec3{r, g, b} : none;
}

// Finds the two neighbouring corners of the constant-Y polygon whose hues enclose the target. Each
// corner that falls inside the current arc from left to right replaces one end, so the target
// stays within the arc.
std::array<Vec3, 2> bisectToSegment(double y, double targetHue) {
    Vec3 left = {-1.0, -1.0, -1.0};
    Vec3 right = left;
    double leftHue = 0.0;
    double rightHue = 0.0;
    bool initialized = false;
    bool uncut = true;
    for (int n = 0; n < 12; n++) {
        const Vec3 mid = nthVertex(y, n);
        // Real corners have channels from 0 to 100, so a negative first channel can only be the
        // marker for a missed edge.
        if (mid[0] < 0) {
            continue;
        }
        const double midHue = hueOf(mid);
        if (!initialized) {
            left = mid;
            right = mid;
            leftHue = midHue;
            rightHue = midHue;
            initialized = true;
            continue;
        }
        // After the first corner both ends share one hue and the arc looks empty, so the order
        // test would reject every later corner. uncut lets the second corner split the full
        // circle.
        if (uncut || areInCyclicOrder(leftHue, midHue, rightHue)) {
            uncut = false;
            if (areInCyclicOrder(leftHue, targetHue, midHue)) {
                right = mid;
                rightHue = midHue;
            } else {
                left = mid;
                leftHue = midHue;
            }
        }
    }
    return {left, right};
}

Vec3 midpoint(const Vec3& a, const Vec3& b) { return {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2}; }

// Plane i lies at i + 0.5 on the 8-bit scale. For 100.3, the plane below is 99 and the one above
// is 100. The ends give -1 below 0 and 255 above 255, one step outside the table on each side.
int criticalPlaneBelow(double x) { return static_cast<int>(std::floor(x - 0.5)); }
int criticalPlaneAbove(double x) { return static_cast<int>(std::ceil(x - 0.5)); }

// Narrows the segment along each axis until its ends lie between neighbouring critical planes,
// then takes the middle. Both ends have the same Y, and so has every point interpolated between
// them, so the tone holds while the hue is searched. The segment lies on the cube's surface, which
// gives the strongest chroma available at that hue and Y.
Vec3 bisectToLimit(double y, double targetHue) {
    const auto segment = bisectToSegment(y, targetHue);
    Vec3 left = segment[0];
    double leftHue = hueOf(left);
    Vec3 right = segment[1];
    for (int axis = 0; axis < 3; axis++) {
        if (left[axis] == right[axis]) {
            continue;
        }
        int lPlane = -1;
        int rPlane = 255;
        if (left[axis] < right[axis]) {
            lPlane = criticalPlaneBelow(trueDelinearized(left[axis]));
            rPlane = criticalPlaneAbove(trueDelinearized(right[axis]));
        } else {
            lPlane = criticalPlaneAbove(trueDelinearized(left[axis]));
            rPlane = criticalPlaneBelow(trueDelinearized(right[axis]));
        }
        // The widest gap, from -1 to 255, is 256 steps, and eight halvings reduce it to 1.
        for (int i = 0; i < 8; i++) {
            if (std::abs(rPlane - lPlane) <= 1) {
                break;
            }
            // The gap is at least 2 here, so the floored middle lies strictly between the planes.
            // The index therefore stays within 0 to 254 even when an end is -1 or 255.
            const int mPlane = static_cast<int>(std::floor((lPlane + rPlane) / 2.0));
            const Vec3 mid = setCoordinate(left, CRITICAL_PLANES[mPlane], right, axis);
            const double midHue = hueOf(mid);
            if (areInCyclicOrder(leftHue, targetHue, midHue)) {
                right = mid;
                rPlane = mPlane;
            } else {
                left = mid;
                leftHue = midHue;
                lPlane = mPlane;
            }
        }
    }
    return midpoint(left, right);
}

// Solves x = 400 * a / (a + 27.13) for a, then undoes the 0.42 power. A magnitude above 400 makes
// the quotient negative; the max turns it into 0 so that std::pow does not return NaN.
double inverseChromaticAdaptation(double adapted) {
    const double adaptedAbs = std::abs(adapted);
    const double base = std::max(0.0, 27.13 * adaptedAbs / (400.0 - adaptedAbs));
    return math_utils::signum(adapted) * std::pow(base, 1.0 / 0.42);
}

// The colour of that hue, chroma and Y found by Newton steps on J; 0 when none is in gamut.
QRgb findResultByJ(double hueRadians, double chroma, double y) {
    // First guess, close enough for a few steps: y = 100 starts at 110, y = 25 at 55.
    double j = std::sqrt(y) * 11.0;
    const ViewingConditions& vc = ViewingConditions::standard();
    const double tInnerCoeff = 1 / std::pow(1.64 - std::pow(0.29, vc.n), 0.73);
    const double eHue = 0.25 * (std::cos(hueRadians + 2.0) + 3.8);
    const double p1 = eHue * (50000.0 / 13.0) * vc.nc * vc.ncb;
    const double hSin = std::sin(hueRadians);
    const double hCos = std::cos(hueRadians);
    for (int iterationRound = 0; iterationRound < 5; iterationRound++) {
        const double jNormalized = j / 100.0;
        // Runs the chroma formula of fromInt backwards, from chroma to alpha to t. The test avoids
        // dividing by zero when j is 0.
        const double alpha = chroma == 0.0 || j == 0.0 ? 0.0 : chroma / std::sqrt(jNormalized);
        const double t = std::pow(alpha * tInnerCoeff, 1.0 / 0.9);
        const double ac = vc.aw * std::pow(jNormalized, 1.0 / vc.c / vc.z);
        const double p2 = ac / vc.nbb;
        const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11 * t * hCos + 108.0 * t * hSin);
        const double a = gamma * hCos;
        const double b = gamma * hSin;
        // Inverts the p2, a and b equations of fromInt. For a grey, a and b are 0 and each
        // response is 460 * p2 / 1403, or p2 / 3.05, matching the forward sum of 61/20 times one
        // response.
        const double rA = (460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0;
        const double gA = (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0;
        const double bA = (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0;
        const Vec3 scaled = {inverseChromaticAdaptation(rA), inverseChromaticAdaptation(gA), inverseChromaticAdaptation(bA)};
        const Vec3 linrgb = matrixMultiply(scaled, LINRGB_FROM_SCALED_DISCOUNT);
        // A negative channel ends the search. The 0 cannot be confused with a colour, because
        // argbFromRgb always sets alpha to 255, so even black is non-zero.
        if (linrgb[0] < 0 || linrgb[1] < 0 || linrgb[2] < 0) {
            return 0;
        }
        const double fnj = Y_FROM_LINRGB[0] * linrgb[0] + Y_FROM_LINRGB[1] * linrgb[1] + Y_FROM_LINRGB[2] * linrgb[2];
        // Also protects the Newton step below, which divides by fnj.
        if (fnj <= 0) {
            return 0;
        }
        // Accepts the result once Y is within 0.002 of the target, or in the fifth round whatever
        // the remaining error. The upper limit of 100.01 tolerates small overshoots, which
        // delinearized clamps to 255.
        if (iterationRound == 4 || std::abs(fnj - y) < 0.002) {
            if (linrgb[0] > 100.01 || linrgb[1] > 100.01 || linrgb[2] > 100.01) {
                return 0;
            }
            return color_utils::argbFromLinrgb(linrgb);
        }
        // Treats Y as proportional to j squared, so the slope is 2 * fnj / j. With j = 50, fnj =
        // 20 and y = 18, the next j is 50 - 2 * 50 / 40 = 47.5.
        j = j - (fnj - y) * j / (2 * fnj);
    }
    return 0;
}

}  // namespace

// Returns the colour with the requested tone and hue, lowering the chroma when the gamut cannot
// hold it. Near-zero chroma and tones at either end leave only grey, black or white, so they skip
// the search; this also keeps y off the extremes in the code below.
QRgb solveToInt(double hueDegrees, double chroma, double lstar) {
    if (chroma < 0.0001 || lstar < 0.0001 || lstar > 99.9999) {
        return color_utils::argbFromLstar(lstar);
    }
    hueDegrees = math_utils::sanitizeDegreesDouble(hueDegrees);
    const double hueRadians = hueDegrees / 180 * PI;
    const double y = color_utils::yFromLstar(lstar);
    const QRgb exactAnswer = findResultByJ(hueRadians, chroma, y);
    if (exactAnswer != 0) {
        return exactAnswer;
    }
    // Reached when no colour with the full chroma fits. Chroma is not passed on, because the point
    // on the cube's surface is determined by Y and hue alone.
    return color_utils::argbFromLinrgb(bisectToLimit(y, hueRadians));
}

}  // namespace hct_solver

}  // namespace material
