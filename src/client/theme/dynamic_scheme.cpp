/*
 * Turns a seed colour into the tones and ARGB values of a full set of interface roles. The
 * constructor derives six palettes from the seed and the variant; a static table gives each role
 * its palette, starting tone, background and contrast curve. A query looks the role up, works out
 * the tone of its background by the same route, and shifts the starting tone until the contrast
 * and any distance to a paired role hold. The palette then turns that tone into a colour. Dark
 * mode and contrast level affect the tones, not the palettes.
 */
#include "theme/dynamic_scheme.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

namespace material {

namespace {

using V = DynamicSchemeVariant;
using ToneFn = std::function<double(const DynamicScheme&)>;
using PaletteFn = const TonalPalette& (DynamicScheme::*)() const;

// The palette of the error roles, whatever the seed.
constexpr double ERROR_HUE = 25.0;
constexpr double ERROR_CHROMA = 84.0;

// How a role's minimum contrast grows from reduced (-1) through standard (0) to high (1).
struct ContrastCurve {
    double low;
    double normal;
    double medium;
    double high;

    // Interpolates between the four stops at -1, 0, 0.5 and 1 and holds the end values beyond
    // them. The curve 3, 4.5, 7, 7 gives 3.75 at level -0.5 and 5.75 at level 0.25.
    double get(double contrastLevel) const {
        if (contrastLevel <= -1.0) {
            return low;
        }
        if (contrastLevel < 0.0) {
            return math_utils::lerp(low, normal, (contrastLevel - (-1)) / 1);
        }
        if (contrastLevel < 0.5) {
            return math_utils::lerp(normal, medium, (contrastLevel - 0) / 0.5);
        }
        if (contrastLevel < 1.0) {
            return math_utils::lerp(medium, high, (contrastLevel - 0.5) / 0.5);
        }
        return high;
    }
};

// Says how roleA relates to roleB: closer to the background in either mode, or the lighter or
// darker of the two. In the last two cases the mode decides which one is closer.
enum class Polarity { nearer, lighter, darker };

// Two roles kept at least `delta` tones apart (a container and its accent, say).
struct ToneDeltaPair {
    // The order matters, as the polarity is stated from this role's side.
    Role roleA;
    Role roleB;
    double delta;
    Polarity polarity;
    // When the farther tone falls in the avoided band from 50 to 59, true moves both roles out of
    // it and false only the farther one.
    bool stayTogether;
};

// The recipe for one role. Without a background or a contrast curve the starting tone is final;
// with a pair the tone is settled together with the partner's.
struct DynamicColor {
    PaletteFn palette = nullptr;
    ToneFn tone;
    bool isBackground = false;
    // A function and not a plain role, because the background can depend on the mode; it may also
    // answer none.
    std::function<std::optional<Role>(const DynamicScheme&)> background;
    // For a foreground that has to be readable on two backgrounds; consulted only for roles
    // without a pair.
    std::optional<Role> secondBackground;
    std::optional<ContrastCurve> contrastCurve;
    std::optional<ToneDeltaPair> toneDeltaPair;
};

bool isFidelity(const DynamicScheme& s) { return s.variant() == V::fidelity || s.variant() == V::content; }
bool isMonochrome(const DynamicScheme& s) { return s.variant() == V::monochrome; }

// The surface whose tone lies nearest to the foregrounds, so at standard contrast it is the
// hardest case: 24 against the plain surface's 6 in dark mode, 87 against 98 in light mode.
std::optional<Role> highestSurface(const DynamicScheme& s) { return s.isDark() ? Role::surfaceBright : Role::surfaceDim; }

// The role is a template argument, so each instance is an ordinary function that fits the
// background field without a capture.
template <Role R>
std::optional<Role> fixedBackground(const DynamicScheme&) {
    return R;
}

ToneFn byDark(double dark, double light) {
    return [dark, light](const DynamicScheme& s) { return s.isDark() ? dark : light; };
}
// The curves hold tones here, not contrast ratios. A plain tone counts only where its curve is
// missing, so the zeros passed next to a curve in the table have no effect.
ToneFn curveByDark(std::optional<ContrastCurve> dark, double darkTone, std::optional<ContrastCurve> light, double lightTone) {
    return [=](const DynamicScheme& s) {
        if (s.isDark()) {
            return dark ? dark->get(s.contrastLevel()) : darkTone;
        }
        return light ? light->get(s.contrastLevel()) : lightTone;
    };
}
// Takes the tone from the palette's own key colour, so it is the same in light and dark mode.
ToneFn keyTone(PaletteFn palette) {
    return [palette](const DynamicScheme& s) { return (s.*palette)().keyColor().tone(); };
}

double foregroundTone(double bgTone, double ratio);
const DynamicColor& colorOf(Role role);

// The text on a container: the container's own contrast target in the fidelity variants,
// fixed tones otherwise.
ToneFn onContainerTone(Role container, double monoDark, double monoLight) {
    // The container is looked up when the tone is asked for, not when the table is filled. Calling
    // colorOf() during the filling would re-enter the initialisation of its static table. The
    // container's starting tone is used, before any contrast adjustment.
    return [=](const DynamicScheme& s) {
        if (isFidelity(s)) {
            return foregroundTone(colorOf(container).tone(s), 4.5);
        }
        if (isMonochrome(s)) {
            return s.isDark() ? monoDark : monoLight;
        }
        return s.isDark() ? 90.0 : 30.0;
    };
}

// Walks the tone in steps of 1 from the starting tone until the colour reaches the wanted chroma,
// since some tones cannot show it. The last tone tried is returned; if the first already has
// enough chroma, it comes back unchanged.
double findDesiredChromaByTone(double hue, double chroma, double tone, bool byDecreasingTone) {
    double answer = tone;
    Hct closestToChroma = Hct::from(hue, chroma, tone);
    if (closestToChroma.chroma() < chroma) {
        double chromaPeak = closestToChroma.chroma();
        while (closestToChroma.chroma() < chroma) {
            answer += byDecreasingTone ? -1.0 : 1.0;
            const Hct potentialSolution = Hct::from(hue, chroma, answer);
            // The chroma has begun to fall, so going on in this direction would only lead further
            // from the target.
            if (chromaPeak > potentialSolution.chroma()) {
                break;
            }
            if (std::abs(potentialSolution.chroma() - chroma) < 0.4) {
                break;
            }
            const double potentialDelta = std::abs(potentialSolution.chroma() - chroma);
            const double currentDelta = std::abs(closestToChroma.chroma() - chroma);
            // Only an improvement replaces the best colour so far, and it is that colour's chroma
            // the loop condition tests.
            if (potentialDelta < currentDelta) {
                closestToChroma = potentialSolution;
            }
            chromaPeak = std::max(chromaPeak, potentialSolution.chroma());
        }
    }
    return answer;
}

// Backgrounds that round to a tone below 60 get light text by preference.
bool tonePrefersLightForeground(double tone) { return math_utils::jsRound(tone) < 60.0; }

// Falls back to white when no lighter tone reaches the ratio, so the result may have less contrast
// than asked for.
double lighterUnsafe(double tone, double ratio) {
    const double safe = contrast::lighter(tone, ratio);
    return safe < 0.0 ? 100.0 : safe;
}

// The counterpart with black as its fallback; here too the ratio may be missed.
double darkerUnsafe(double tone, double ratio) {
    const double safe = contrast::darker(tone, ratio);
    return safe < 0.0 ? 0.0 : safe;
}

// The tone with at least `ratio` contrast against `bgTone`, lighter when the background
// prefers a light foreground.
double foregroundTone(double bgTone, double ratio) {
    const double lighterTone = lighterUnsafe(bgTone, ratio);
    const double darkerTone = darkerUnsafe(bgTone, ratio);
    const double lighterRatio = contrast::ratioOfTones(lighterTone, bgTone);
    const double darkerRatio = contrast::ratioOfTones(darkerTone, bgTone);
    // The preferred side wins if it meets the ratio or at least matches the other side. For
    // background 90 and ratio 4.5 the darker side is preferred and gives a tone of about 42.5.
    if (tonePrefersLightForeground(bgTone)) {
        // When both sides miss the ratio by nearly the same margin, the lighter one is kept, even
        // if the darker one is ahead by less than 0.1.
        const bool negligibleDifference =
            std::abs(lighterRatio - darkerRatio) < 0.1 && lighterRatio < ratio && darkerRatio < ratio;
        return lighterRatio >= ratio || lighterRatio >= darkerRatio || negligibleDifference ? lighterTone : darkerTone;
    }
    return darkerRatio >= ratio || darkerRatio >= lighterRatio ? darkerTone : lighterTone;
}

// A role of the 2021 colour system.
DynamicColor accent(PaletteFn palette, ToneFn tone, bool isBackground, ContrastCurve curve,
                    std::function<std::optional<Role>(const DynamicScheme&)> background,
                    std::optional<ToneDeltaPair> pair = std::nullopt, std::optional<Role> secondBackground = std::nullopt) {
    // Sets background and curve together, since the contrast step needs both.
    DynamicColor c;
    c.palette = palette;
    c.tone = std::move(tone);
    c.isBackground = isBackground;
    c.background = std::move(background);
    c.contrastCurve = curve;
    c.toneDeltaPair = pair;
    c.secondBackground = secondBackground;
    return c;
}

// Leaves background and curve empty, so the tone goes through unadjusted. The surfaces are made
// this way, which is also what ends the chain of background lookups.
DynamicColor plain(PaletteFn palette, ToneFn tone, bool isBackground) {
    DynamicColor c;
    c.palette = palette;
    c.tone = std::move(tone);
    c.isBackground = isBackground;
    return c;
}

// Builds the table that colorOf() keeps. The numbers in it are starting tones, which the contrast
// and pair rules may still move.
std::vector<DynamicColor> buildColors() {
    constexpr PaletteFn P = &DynamicScheme::primaryPalette;
    constexpr PaletteFn S = &DynamicScheme::secondaryPalette;
    constexpr PaletteFn T = &DynamicScheme::tertiaryPalette;
    constexpr PaletteFn N = &DynamicScheme::neutralPalette;
    constexpr PaletteFn NV = &DynamicScheme::neutralVariantPalette;
    constexpr PaletteFn E = &DynamicScheme::errorPalette;
    // The four numbers of these curves are contrast ratios at the levels -1, 0, 0.5 and 1; text
    // gets the steepest curve and containers the mildest.
    const ContrastCurve onCurve{4.5, 7, 11, 21};
    const ContrastCurve accentCurve{3, 4.5, 7, 7};
    const ContrastCurve containerCurve{1, 1, 3, 4.5};
    const ContrastCurve onContainerCurve{3, 4.5, 7, 11};
    // The container is passed first and so counts as the role nearer to the background, with the
    // accent at least 10 tones farther out.
    const auto pair = [](Role a, Role b) { return ToneDeltaPair{a, b, 10, Polarity::nearer, false}; };
    // Here the first role is the lighter one in both modes, and the two leave the avoided band
    // together.
    const auto fixedPair = [](Role a, Role b) { return ToneDeltaPair{a, b, 10, Polarity::lighter, true}; };
    // Picks among four tones by variant and mode.
    const auto mono = [](double monoDark, double monoLight, double dark, double light) -> ToneFn {
        return [=](const DynamicScheme& s) {
            if (isMonochrome(s)) {
                return s.isDark() ? monoDark : monoLight;
            }
            return s.isDark() ? dark : light;
        };
    };
    // The fixed roles do not ask for the mode, so light and dark schemes start from the same tone.
    const auto monoFixed = [](double monoTone, double tone) -> ToneFn {
        return [=](const DynamicScheme& s) { return isMonochrome(s) ? monoTone : tone; };
    };

    // Indexed by the role's number. A role that is not set below would keep a null palette and an
    // empty tone function, and asking for it would fail.
    std::vector<DynamicColor> c(ROLE_COUNT);
    const auto set = [&c](Role role, DynamicColor color) { c[static_cast<std::size_t>(role)] = std::move(color); };

    set(Role::primaryPaletteKeyColor, plain(P, keyTone(P), false));
    set(Role::secondaryPaletteKeyColor, plain(S, keyTone(S), false));
    set(Role::tertiaryPaletteKeyColor, plain(T, keyTone(T), false));
    set(Role::neutralPaletteKeyColor, plain(N, keyTone(N), false));
    set(Role::neutralVariantPaletteKeyColor, plain(NV, keyTone(NV), false));

    set(Role::background, plain(N, byDark(6, 98), true));
    set(Role::onBackground, accent(N, byDark(90, 10), false, ContrastCurve{3, 3, 4.5, 7}, fixedBackground<Role::background>));
    set(Role::surface, plain(N, byDark(6, 98), true));
    set(Role::surfaceDim, plain(N, curveByDark(std::nullopt, 6, ContrastCurve{87, 87, 80, 75}, 0), true));
    set(Role::surfaceBright, plain(N, curveByDark(ContrastCurve{24, 24, 29, 34}, 0, std::nullopt, 98), true));
    set(Role::surfaceContainerLowest, plain(N, curveByDark(ContrastCurve{4, 4, 2, 0}, 0, std::nullopt, 100), true));
    set(Role::surfaceContainerLow, plain(N, curveByDark(ContrastCurve{10, 10, 11, 12}, 0, ContrastCurve{96, 96, 96, 95}, 0), true));
    set(Role::surfaceContainer, plain(N, curveByDark(ContrastCurve{12, 12, 16, 20}, 0, ContrastCurve{94, 94, 92, 90}, 0), true));
    set(Role::surfaceContainerHigh, plain(N, curveByDark(ContrastCurve{17, 17, 21, 25}, 0, ContrastCurve{92, 92, 88, 85}, 0), true));
    set(Role::surfaceContainerHighest,
        plain(N, curveByDark(ContrastCurve{22, 22, 26, 30}, 0, ContrastCurve{90, 90, 84, 80}, 0), true));
    set(Role::onSurface, accent(N, byDark(90, 10), false, onCurve, highestSurface));
    set(Role::surfaceVariant, plain(NV, byDark(30, 90), true));
    set(Role::onSurfaceVariant, accent(NV, byDark(80, 30), false, onContainerCurve, highestSurface));
    set(Role::inverseSurface, plain(N, byDark(90, 20), true));
    set(Role::inverseOnSurface, accent(N, byDark(20, 95), false, onCurve, fixedBackground<Role::inverseSurface>));
    set(Role::outline, accent(NV, byDark(60, 50), false, ContrastCurve{1.5, 3, 4.5, 7}, highestSurface));
    set(Role::outlineVariant, accent(NV, byDark(30, 80), false, containerCurve, highestSurface));
    set(Role::shadow, plain(N, byDark(0, 0), false));
    set(Role::scrim, plain(N, byDark(0, 0), false));
    set(Role::surfaceTint, plain(P, byDark(80, 40), true));

    set(Role::primary, accent(P, mono(100, 0, 80, 40), true, accentCurve, highestSurface, pair(Role::primaryContainer, Role::primary)));
    set(Role::onPrimary, accent(P, mono(10, 90, 20, 100), false, onCurve, fixedBackground<Role::primary>));
    set(Role::primaryContainer, accent(
                                    P,
                                    [](const DynamicScheme& s) {
                                        // These variants show the seed's own tone in the
                                        // container, in light and dark mode alike.
                                        if (isFidelity(s)) {
                                            return s.sourceColor().tone();
                                        }
                                        if (isMonochrome(s)) {
                                            return s.isDark() ? 85.0 : 25.0;
                                        }
                                        return s.isDark() ? 30.0 : 90.0;
                                    },
                                    true, containerCurve, highestSurface, pair(Role::primaryContainer, Role::primary)));
    set(Role::onPrimaryContainer, accent(P, onContainerTone(Role::primaryContainer, 0, 100), false, onContainerCurve,
                                     fixedBackground<Role::primaryContainer>));
    set(Role::inversePrimary, accent(P, byDark(40, 80), false, accentCurve, fixedBackground<Role::inverseSurface>));

    set(Role::secondary, accent(S, byDark(80, 40), true, accentCurve, highestSurface, pair(Role::secondaryContainer, Role::secondary)));
    set(Role::onSecondary, accent(S, mono(10, 100, 20, 100), false, onCurve, fixedBackground<Role::secondary>));
    set(Role::secondaryContainer,
        accent(
            S,
            [](const DynamicScheme& s) {
                const double initialTone = s.isDark() ? 30 : 90;
                if (isMonochrome(s)) {
                    return s.isDark() ? 30.0 : 85.0;
                }
                if (!isFidelity(s)) {
                    return initialTone;
                }
                // The search goes down from 90 in light mode and up from 30 in dark mode, toward
                // the middle tones.
                return findDesiredChromaByTone(s.secondaryPalette().hue(), s.secondaryPalette().chroma(), initialTone, !s.isDark());
            },
            true, containerCurve, highestSurface, pair(Role::secondaryContainer, Role::secondary)));
    set(Role::onSecondaryContainer, accent(S, onContainerTone(Role::secondaryContainer, 90, 10), false, onContainerCurve,
                                     fixedBackground<Role::secondaryContainer>));

    set(Role::tertiary, accent(T, mono(90, 25, 80, 40), true, accentCurve, highestSurface, pair(Role::tertiaryContainer, Role::tertiary)));
    set(Role::onTertiary, accent(T, mono(10, 90, 20, 100), false, onCurve, fixedBackground<Role::tertiary>));
    set(Role::tertiaryContainer, accent(
                                     T,
                                     [](const DynamicScheme& s) {
                                         if (isMonochrome(s)) {
                                             return s.isDark() ? 60.0 : 49.0;
                                         }
                                         if (!isFidelity(s)) {
                                             return s.isDark() ? 30.0 : 90.0;
                                         }
                                         // Takes the tertiary hue at the seed's tone, then lets
                                         // the analyzer replace the colour; only the tone of the
                                         // outcome is used.
                                         const Hct proposed = s.tertiaryPalette().getHct(s.sourceColor().tone());
                                         return dislike_analyzer::fixIfDisliked(proposed).tone();
                                     },
                                     true, containerCurve, highestSurface, pair(Role::tertiaryContainer, Role::tertiary)));
    set(Role::onTertiaryContainer, accent(T, onContainerTone(Role::tertiaryContainer, 0, 100), false, onContainerCurve,
                                     fixedBackground<Role::tertiaryContainer>));

    set(Role::error, accent(E, byDark(80, 40), true, accentCurve, highestSurface, pair(Role::errorContainer, Role::error)));
    set(Role::onError, accent(E, byDark(20, 100), false, onCurve, fixedBackground<Role::error>));
    set(Role::errorContainer, accent(E, byDark(30, 90), true, containerCurve, highestSurface, pair(Role::errorContainer, Role::error)));
    set(Role::onErrorContainer, accent(E, mono(90, 10, 90, 30), false, onContainerCurve, fixedBackground<Role::errorContainer>));

    // The three accent families follow the same pattern and differ only in palette and monochrome
    // tones, so the loop below fills twelve roles from three rows.
    const struct {
        PaletteFn palette;
        Role fixed, fixedDim, onFixed, onFixedVariant;
        double monoFixed, monoFixedDim, monoOnFixed, monoOnFixedVariant;
    } families[] = {
        {P, Role::primaryFixed, Role::primaryFixedDim, Role::onPrimaryFixed, Role::onPrimaryFixedVariant, 40, 30, 100, 90},
        {S, Role::secondaryFixed, Role::secondaryFixedDim, Role::onSecondaryFixed, Role::onSecondaryFixedVariant, 80, 70, 10, 25},
        {T, Role::tertiaryFixed, Role::tertiaryFixedDim, Role::onTertiaryFixed, Role::onTertiaryFixedVariant, 40, 30, 100, 90},
    };
    for (const auto& f : families) {
        const ToneDeltaPair fixed = fixedPair(f.fixed, f.fixedDim);
        // Copied by value into the lambda, because the table outlives this loop and a reference to
        // the loop's data would dangle.
        const Role dim = f.fixedDim;
        // The text is matched to the dim variant first; the brighter one is passed as the second
        // background, so the text suits both.
        const auto dimBackground = [dim](const DynamicScheme&) -> std::optional<Role> { return dim; };
        set(f.fixed, accent(f.palette, monoFixed(f.monoFixed, 90), true, containerCurve, highestSurface, fixed));
        set(f.fixedDim, accent(f.palette, monoFixed(f.monoFixedDim, 80), true, containerCurve, highestSurface, fixed));
        set(f.onFixed, accent(f.palette, monoFixed(f.monoOnFixed, 10), false, onCurve, dimBackground, std::nullopt, f.fixed));
        set(f.onFixedVariant,
            accent(f.palette, monoFixed(f.monoOnFixedVariant, 30), false, onContainerCurve, dimBackground, std::nullopt, f.fixed));
    }
    return c;
}

const DynamicColor& colorOf(Role role) {
    // Built on the first call, and C++ guarantees that this happens once even with several
    // threads. The vector is const, so the references handed out stay valid.
    static const std::vector<DynamicColor> colors = buildColors();
    return colors[static_cast<std::size_t>(role)];
}

// Declared early because the tone of a role needs the tone of its background, which comes back
// here. The recursion ends at the plain surfaces; a new role must not lead its backgrounds in a
// circle.
double toneOf(const DynamicScheme& scheme, Role role);

// Settles both tones of the pair and returns the one asked for. Each partner repeats the same
// calculation from the same inputs, which is why the two answers fit together.
double pairTone(const DynamicScheme& scheme, Role role, const DynamicColor& color) {
    const ToneDeltaPair& pair = *color.toneDeltaPair;
    const bool decreasingContrast = scheme.contrastLevel() < 0;
    // A role that is always the lighter one lies nearer to the background on a light scheme and
    // farther from it on a dark one.
    const bool aIsNearer = pair.polarity == Polarity::nearer || (pair.polarity == Polarity::lighter && !scheme.isDark()) ||
                           (pair.polarity == Polarity::darker && scheme.isDark());
    const Role nearerRole = aIsNearer ? pair.roleA : pair.roleB;
    const Role fartherRole = aIsNearer ? pair.roleB : pair.roleA;
    const DynamicColor& nearer = colorOf(nearerRole);
    const DynamicColor& farther = colorOf(fartherRole);
    const bool amNearer = role == nearerRole;
    // Points away from the background: the farther role is lighter in dark mode and darker in
    // light mode.
    const double expansionDir = scheme.isDark() ? 1 : -1;
    const double delta = pair.delta;
    double nTone = nearer.tone(scheme);
    double fTone = farther.tone(scheme);

    if (color.background && nearer.contrastCurve && farther.contrastCurve) {
        if (const std::optional<Role> bg = color.background(scheme)) {
            const double bgTone = toneOf(scheme, *bg);
            const double nContrast = nearer.contrastCurve->get(scheme.contrastLevel());
            const double fContrast = farther.contrastCurve->get(scheme.contrastLevel());
            // A starting tone with enough contrast is kept; only one that falls short is
            // recomputed.
            if (contrast::ratioOfTones(bgTone, nTone) < nContrast) {
                nTone = foregroundTone(bgTone, nContrast);
            }
            if (contrast::ratioOfTones(bgTone, fTone) < fContrast) {
                fTone = foregroundTone(bgTone, fContrast);
            }
            // Below standard contrast both tones are recomputed even if they pass, because the
            // starting tones would otherwise keep more contrast than the reduced level asks for.
            if (decreasingContrast) {
                nTone = foregroundTone(bgTone, nContrast);
                fTone = foregroundTone(bgTone, fContrast);
            }
        }
    }

    // In dark mode 30 and 35 are too close, so the farther becomes 40. With 95 and 97 the farther
    // stops at 100, still only 5 away, and the nearer moves back to 90.
    if ((fTone - nTone) * expansionDir < delta) {
        fTone = math_utils::clampDouble(0, 100, nTone + delta * expansionDir);
        if ((fTone - nTone) * expansionDir < delta) {
            nTone = math_utils::clampDouble(0, 100, fTone - delta * expansionDir);
        }
    }

    // Tones 50 to 59 are avoided: they hold poor contrast with both white and black.
    const auto jumpNearer = [&] {
        if (expansionDir > 0) {
            nTone = 60;
            fTone = std::max(fTone, nTone + delta * expansionDir);
        } else {
            nTone = 49;
            fTone = std::min(fTone, nTone + delta * expansionDir);
        }
    };
    if (50 <= nTone && nTone < 60) {
        jumpNearer();
    } else if (50 <= fTone && fTone < 60) {
        if (pair.stayTogether) {
            jumpNearer();
        } else {
            // Moves away from the nearer tone, so the gap widens and the distance kept above still
            // holds.
            fTone = expansionDir > 0 ? 60 : 49;
        }
    }
    return amNearer ? nTone : fTone;
}

// Handles a role without a partner. Text with starting tone 30 on a container of tone 90 has a
// ratio of about 7.2, so at a target of 4.5 it stays at 30.
double singleTone(const DynamicScheme& scheme, const DynamicColor& color) {
    double answer = color.tone(scheme);
    if (!color.background || !color.contrastCurve) {
        return answer;
    }
    const std::optional<Role> background = color.background(scheme);
    if (!background) {
        return answer;
    }
    const bool decreasingContrast = scheme.contrastLevel() < 0;
    const double bgTone = toneOf(scheme, *background);
    const double desiredRatio = color.contrastCurve->get(scheme.contrastLevel());
    if (contrast::ratioOfTones(bgTone, answer) < desiredRatio) {
        answer = foregroundTone(bgTone, desiredRatio);
    }
    // As for pairs, a reduced level recomputes the tone even if it passes, so that the contrast
    // really drops.
    if (decreasingContrast) {
        answer = foregroundTone(bgTone, desiredRatio);
    }
    if (color.isBackground && 50 <= answer && answer < 60) {
        answer = contrast::ratioOfTones(49, bgTone) >= desiredRatio ? 49 : 60;
    }
    if (!color.secondBackground) {
        return answer;
    }
    // From here on the tone has to satisfy both backgrounds; the one found so far was matched to
    // the first alone.
    const double bgTone1 = bgTone;
    const double bgTone2 = toneOf(scheme, *color.secondBackground);
    const double upper = std::max(bgTone1, bgTone2);
    const double lower = std::min(bgTone1, bgTone2);
    if (contrast::ratioOfTones(upper, answer) >= desiredRatio && contrast::ratioOfTones(lower, answer) >= desiredRatio) {
        return answer;
    }
    // The lighter candidate is measured from the lighter background and the darker one from the
    // darker background, so a candidate that exists meets the ratio on both. -1 means there is
    // none.
    const double lightOption = contrast::lighter(upper, desiredRatio);
    const double darkOption = contrast::darker(lower, desiredRatio);
    int available = 0;
    double onlyOption = 0;
    if (lightOption != -1) {
        ++available;
        onlyOption = lightOption;
    }
    if (darkOption != -1) {
        ++available;
        onlyOption = darkOption;
    }
    // One background that prefers light text is enough to choose the light candidate, with white
    // standing in when there is none.
    if (tonePrefersLightForeground(bgTone1) || tonePrefersLightForeground(bgTone2)) {
        return lightOption < 0 ? 100 : lightOption;
    }
    if (available == 1) {
        return onlyOption;
    }
    // With both candidates available the dark one is taken, and with neither the answer is black.
    return darkOption < 0 ? 0 : darkOption;
}

// A pair takes precedence: its roles skip singleTone() and with it the second background.
double toneOf(const DynamicScheme& scheme, Role role) {
    const DynamicColor& color = colorOf(role);
    return color.toneDeltaPair ? pairTone(scheme, role, color) : singleTone(scheme, color);
}

// Finds the range that holds the seed's hue and adds that range's rotation. Ranges include their
// start and exclude their end, so there is one fewer than there are breakpoints. With the
// expressive lists a hue of 30 lies in 21 to 51 and becomes 125.
double rotatedHue(const Hct& source, const std::vector<double>& breakpoints, const std::vector<double>& rotations) {
    const std::size_t size = std::min(breakpoints.size() - 1, rotations.size());
    const double sourceHue = source.hue();
    double rotation = sourceHue;  // the reference's answer for a hue outside every range
    for (std::size_t i = 0; i < size; i++) {
        if (sourceHue >= breakpoints[i] && sourceHue < breakpoints[i + 1]) {
            rotation = math_utils::sanitizeDegreesDouble(rotations[i]);
            break;
        }
    }
    return math_utils::sanitizeDegreesDouble(sourceHue + rotation);
}

// Must stay in ascending order, since neighbouring entries form the ranges. The rotations given at
// the call match these by position.
const std::vector<double> EXPRESSIVE_HUES = {0, 21, 51, 121, 151, 191, 271, 321, 360};
const std::vector<double> VIBRANT_HUES = {0, 41, 61, 101, 131, 181, 251, 301, 360};

// Content and fidelity keep the seed's chroma; the other variants replace it with a fixed one, and
// fruitSalad and expressive turn the hue as well.
TonalPalette primaryPaletteOf(V variant, const Hct& s) {
    switch (variant) {
    case V::content:
    case V::fidelity:
        return TonalPalette::fromHueAndChroma(s.hue(), s.chroma());
    case V::fruitSalad:
        // The subtraction can go below zero, so the hue is brought back into the circle: 30
        // becomes 340.
        return TonalPalette::fromHueAndChroma(math_utils::sanitizeDegreesDouble(s.hue() - 50.0), 48.0);
    case V::monochrome:
        return TonalPalette::fromHueAndChroma(s.hue(), 0.0);
    case V::neutral:
        return TonalPalette::fromHueAndChroma(s.hue(), 12.0);
    case V::rainbow:
        return TonalPalette::fromHueAndChroma(s.hue(), 48.0);
    case V::tonalSpot:
        return TonalPalette::fromHueAndChroma(s.hue(), 36.0);
    case V::expressive:
        return TonalPalette::fromHueAndChroma(math_utils::sanitizeDegreesDouble(s.hue() + 240), 40);
    case V::vibrant:
        return TonalPalette::fromHueAndChroma(s.hue(), 200.0);
    }
    // For a value outside the enumerators, with the same numbers as tonalSpot.
    return TonalPalette::fromHueAndChroma(s.hue(), 36.0);
}

TonalPalette secondaryPaletteOf(V variant, const Hct& s) {
    switch (variant) {
    case V::content:
    case V::fidelity:
        // Takes off 32 or half the chroma, whichever removes less: 48 gives 24 and 80 gives 48.
        // The two rules meet at 64, and the result cannot go negative.
        return TonalPalette::fromHueAndChroma(s.hue(), std::max(s.chroma() - 32.0, s.chroma() * 0.5));
    case V::fruitSalad:
        return TonalPalette::fromHueAndChroma(math_utils::sanitizeDegreesDouble(s.hue() - 50.0), 36.0);
    case V::monochrome:
        return TonalPalette::fromHueAndChroma(s.hue(), 0.0);
    case V::neutral:
        return TonalPalette::fromHueAndChroma(s.hue(), 8.0);
    case V::rainbow:
    case V::tonalSpot:
        return TonalPalette::fromHueAndChroma(s.hue(), 16.0);
    case V::expressive:
        return TonalPalette::fromHueAndChroma(rotatedHue(s, EXPRESSIVE_HUES, {45, 95, 45, 20, 45, 90, 45, 45, 45}), 24.0);
    case V::vibrant:
        return TonalPalette::fromHueAndChroma(rotatedHue(s, VIBRANT_HUES, {18, 15, 10, 12, 15, 18, 15, 12, 12}), 24.0);
    }
    return TonalPalette::fromHueAndChroma(s.hue(), 16.0);
}

// The temperature-derived tertiary source of a seed: a few hundred colour conversions, the same for
// the light and the dark scheme of one seed, so the last seed's answer is kept.
Hct temperatureTertiary(V variant, const Hct& s) {
    // The variant is part of the key because content and fidelity derive different colours from
    // the same seed.
    struct Memo {
        V variant;
        QRgb seed;
        Hct tertiary;
    };
    // Each thread keeps its own answer, so no lock is needed. Only one is held, so alternating
    // between two seeds computes it anew every time.
    thread_local std::optional<Memo> last;
    if (!last || last->variant != variant || last->seed != s.toInt()) {
        TemperatureCache temperatures(s);
        // Content takes the last of three neighbouring colours, fidelity the opposite one. The
        // correction for disliked colours is applied before storing, so the kept answer is final.
        const Hct tertiary = variant == V::content ? temperatures.analogous(3, 6)[2] : temperatures.complement();
        last = Memo{variant, s.toInt(), dislike_analyzer::fixIfDisliked(tertiary)};
    }
    return last->tertiary;
}

TonalPalette tertiaryPaletteOf(V variant, const Hct& s) {
    switch (variant) {
    case V::content:
    case V::fidelity:
        return TonalPalette::fromHct(temperatureTertiary(variant, s));
    case V::fruitSalad:
        return TonalPalette::fromHueAndChroma(s.hue(), 36.0);
    case V::monochrome:
        return TonalPalette::fromHueAndChroma(s.hue(), 0.0);
    case V::neutral:
        return TonalPalette::fromHueAndChroma(s.hue(), 16.0);
    case V::rainbow:
    case V::tonalSpot:
        return TonalPalette::fromHueAndChroma(math_utils::sanitizeDegreesDouble(s.hue() + 60.0), 24.0);
    case V::expressive:
        return TonalPalette::fromHueAndChroma(rotatedHue(s, EXPRESSIVE_HUES, {120, 120, 20, 45, 20, 15, 20, 120, 120}), 32.0);
    case V::vibrant:
        return TonalPalette::fromHueAndChroma(rotatedHue(s, VIBRANT_HUES, {35, 30, 20, 25, 30, 35, 30, 25, 25}), 32.0);
    }
    return TonalPalette::fromHueAndChroma(s.hue(), 24.0);
}

// Serves both neutral palettes. The flag selects the variant one, which gets more chroma in some
// schemes; monochrome, rainbow and neutral treat the two alike.
TonalPalette neutralPaletteOf(V variant, const Hct& s, bool isVariant) {
    switch (variant) {
    case V::content:
    case V::fidelity:
        // A seed chroma of 48 gives 6 for the neutral palette and 10 for its variant.
        return TonalPalette::fromHueAndChroma(s.hue(), s.chroma() / 8.0 + (isVariant ? 4.0 : 0.0));
    case V::fruitSalad:
        return TonalPalette::fromHueAndChroma(s.hue(), isVariant ? 16.0 : 10.0);
    case V::monochrome:
    case V::rainbow:
        return TonalPalette::fromHueAndChroma(s.hue(), 0.0);
    case V::neutral:
        return TonalPalette::fromHueAndChroma(s.hue(), 2.0);
    case V::tonalSpot:
        return TonalPalette::fromHueAndChroma(s.hue(), isVariant ? 8.0 : 6.0);
    case V::expressive:
        return TonalPalette::fromHueAndChroma(math_utils::sanitizeDegreesDouble(s.hue() + 15), isVariant ? 12 : 8);
    case V::vibrant:
        return TonalPalette::fromHueAndChroma(s.hue(), isVariant ? 12 : 10);
    }
    return TonalPalette::fromHueAndChroma(s.hue(), 6.0);
}

// Looked up by the role's number, so the order must be that of the Role enumerators.
constexpr std::string_view ROLE_NAMES[] = {
    "primaryPaletteKeyColor",  "secondaryPaletteKeyColor", "tertiaryPaletteKeyColor", "neutralPaletteKeyColor",
    "neutralVariantPaletteKeyColor", "background",         "onBackground",            "surface",
    "surfaceDim",              "surfaceBright",            "surfaceContainerLowest",  "surfaceContainerLow",
    "surfaceContainer",        "surfaceContainerHigh",     "surfaceContainerHighest", "onSurface",
    "surfaceVariant",          "onSurfaceVariant",         "inverseSurface",          "inverseOnSurface",
    "outline",                 "outlineVariant",           "shadow",                  "scrim",
    "surfaceTint",             "primary",                  "onPrimary",               "primaryContainer",
    "onPrimaryContainer",      "inversePrimary",           "primaryFixed",            "primaryFixedDim",
    "onPrimaryFixed",          "onPrimaryFixedVariant",    "secondary",               "onSecondary",
    "secondaryContainer",      "onSecondaryContainer",     "secondaryFixed",          "secondaryFixedDim",
    "onSecondaryFixed",        "onSecondaryFixedVariant",  "tertiary",                "onTertiary",
    "tertiaryContainer",       "onTertiaryContainer",      "tertiaryFixed",           "tertiaryFixedDim",
    "onTertiaryFixed",         "onTertiaryFixedVariant",   "error",                   "onError",
    "errorContainer",          "onErrorContainer",
};
// Catches a missing or surplus name, but not two that are swapped.
static_assert(std::size(ROLE_NAMES) == ROLE_COUNT);

}  // namespace

std::string_view roleName(Role role) { return ROLE_NAMES[static_cast<std::size_t>(role)]; }

namespace contrast {

namespace {
// Works on luminances from 0 to 100 and accepts them in either order. Equal values give 1, and
// white on black gives 105 / 5 = 21.
double ratioOfYs(double y1, double y2) {
    const double lighterY = y1 > y2 ? y1 : y2;
    const double darkerY = lighterY == y2 ? y1 : y2;
    return (lighterY + 5.0) / (darkerY + 5.0);
}
}  // namespace

double ratioOfTones(double toneA, double toneB) {
    toneA = math_utils::clampDouble(0.0, 100.0, toneA);
    toneB = math_utils::clampDouble(0.0, 100.0, toneB);
    return ratioOfYs(color_utils::yFromLstar(toneA), color_utils::yFromLstar(toneB));
}

// Solves the ratio formula for the lighter luminance and converts it back to a tone. Tone 40 at
// ratio 4.5 gives about 86.5; tone 50 would need more than white, so the answer is -1, which
// callers must test for.
double lighter(double tone, double ratio) {
    if (tone < 0.0 || tone > 100.0) {
        return -1.0;
    }
    const double darkY = color_utils::yFromLstar(tone);
    const double lightY = ratio * (darkY + 5.0) - 5.0;
    const double realContrast = ratioOfYs(lightY, darkY);
    const double delta = std::abs(realContrast - ratio);
    if (realContrast < ratio && delta > 0.04) {
        return -1;
    }
    // The 0.4 moves the result away from the given tone, leaving a little more contrast than asked
    // for. Near white it can push the tone past 100, which then counts as not found.
    const double returnValue = color_utils::lstarFromY(lightY) + 0.4;
    if (returnValue < 0 || returnValue > 100) {
        return -1;
    }
    return returnValue;
}

// The mirror image of lighter(), solved for the darker luminance, with the same -1 when no such
// tone exists.
double darker(double tone, double ratio) {
    if (tone < 0.0 || tone > 100.0) {
        return -1.0;
    }
    const double lightY = color_utils::yFromLstar(tone);
    const double darkY = ((lightY + 5.0) / ratio) - 5.0;
    const double realContrast = ratioOfYs(lightY, darkY);
    const double delta = std::abs(realContrast - ratio);
    if (realContrast < ratio && delta > 0.04) {
        return -1;
    }
    // Moves away from the given tone again, downward this time, so a result just above black can
    // drop below 0 and be refused.
    const double returnValue = color_utils::lstarFromY(darkY) - 0.4;
    if (returnValue < 0 || returnValue > 100) {
        return -1;
    }
    return returnValue;
}

}  // namespace contrast

// The palettes need only the seed and the variant, so a light and a dark scheme of one seed have
// equal ones. The initialisers read the parameters and not other members, so they do not depend on
// the order of declaration.
DynamicScheme::DynamicScheme(const Hct& sourceColor, DynamicSchemeVariant variant, bool isDark, double contrastLevel)
    : _source(sourceColor),
      _variant(variant),
      _isDark(isDark),
      _contrastLevel(contrastLevel),
      _primary(primaryPaletteOf(variant, sourceColor)),
      _secondary(secondaryPaletteOf(variant, sourceColor)),
      _tertiary(tertiaryPaletteOf(variant, sourceColor)),
      _neutral(neutralPaletteOf(variant, sourceColor, false)),
      _neutralVariant(neutralPaletteOf(variant, sourceColor, true)),
      _error(TonalPalette::fromHueAndChroma(ERROR_HUE, ERROR_CHROMA)) {}

// Worked out anew on every call, along with the tones of the backgrounds it depends on; nothing is
// kept in the scheme.
double DynamicScheme::tone(Role role) const { return toneOf(*this, role); }

// The table stores a pointer to the palette getter, which is called on this scheme; the palette
// then gives the colour at the role's final tone.
QRgb DynamicScheme::argb(Role role) const { return (this->*colorOf(role).palette)().tone(tone(role)); }

}  // namespace material
