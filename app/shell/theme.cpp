/*
 * Turns one seed colour into the colour roles of a light and a dark theme and tracks which mode is
 * current. The seed is measured as lightness, chroma and hue, key palettes are made from it, and
 * each role samples a palette at a fixed tone, with chroma lowered where sRGB cannot show it. Both
 * themes are built on first use and handed out by reference, so a mode switch only changes which
 * one currentTheme picks. The notifier's signal announces the switch; colours copied earlier do
 * not change by themselves.
 */
#include "theme.h"
#include "palette.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zorva {

namespace {

// sRGB (D65) <-> CIE L*a*b*, the plain textbook formulas.
constexpr double kXn = 0.95047, kYn = 1.0, kZn = 1.08883;

double toLinear(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double fromLinear(double c)
{
    return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}
double labF(double t)
{
    constexpr double d = 6.0 / 29.0;
    // The two branches meet at the cutoff: for t = d^3 both give 6/29, so dark colours pass from
    // the straight part to the cube root without a jump.
    return t > d * d * d ? std::cbrt(t) : t / (3 * d * d) + 4.0 / 29.0;
}
double labFInv(double t)
{
    constexpr double d = 6.0 / 29.0;
    return t > d ? t * t * t : 3 * d * d * (t - 4.0 / 29.0);
}

struct Rgb
{
    double r, g, b; // 0..1, may fall outside when out of gamut
};

Rgb lchToRgb(double l, double c, double hDeg)
{
    const double h = hDeg * std::numbers::pi / 180.0;
    const double a = c * std::cos(h), bb = c * std::sin(h);
    // Lightness 100 gives fy = 1 and so full white; lightness 0 gives 16/116 = 4/29, which labFInv
    // maps to 0.
    const double fy = (l + 16) / 116, fx = fy + a / 500, fz = fy - bb / 200;
    const double x = kXn * labFInv(fx), y = kYn * labFInv(fy), z = kZn * labFInv(fz);
    const double rl = 3.2404542 * x - 1.5371385 * y - 0.4985314 * z;
    const double gl = -0.9692660 * x + 1.8760108 * y + 0.0415560 * z;
    const double bl = 0.0556434 * x - 0.2040259 * y + 1.0572252 * z;
    return {fromLinear(rl), fromLinear(gl), fromLinear(bl)};
}

bool inGamut(const Rgb &c)
{
    // Rounded matrix constants push white or a pure primary slightly past 0 or 1. The slack is
    // about 0.03 of an 8-bit step, so the clamp in toColor hides it.
    constexpr double eps = 1e-4;
    return c.r >= -eps && c.r <= 1 + eps && c.g >= -eps && c.g <= 1 + eps && c.b >= -eps && c.b <= 1 + eps;
}

QColor toColor(const Rgb &c)
{
    const auto ch = [](double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    return QColor(ch(c.r), ch(c.g), ch(c.b));
}

} // namespace

Lch lchOf(const QColor &color)
{
    const double r = toLinear(color.redF()), g = toLinear(color.greenF()), b = toLinear(color.blueF());
    const double x = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
    const double fx = labF(x / kXn), fy = labF(y / kYn), fz = labF(z / kZn);
    const double l = 116 * fy - 16, a = 500 * (fx - fy), bb = 200 * (fy - fz);
    double h = std::atan2(bb, a) * 180.0 / std::numbers::pi;
    // atan2 gives -180 to 180; hues are kept from 0 up, so -90 becomes 270.
    if (h < 0)
        h += 360;
    return {l, std::hypot(a, bb), h};
}

QColor TonalPalette::tone(double lstar) const
{
    // Keep the tone and the hue; give up chroma until the colour fits in sRGB.
    Rgb best = lchToRgb(lstar, 0, hue);
    if (inGamut(lchToRgb(lstar, chroma, hue)))
        return toColor(lchToRgb(lstar, chroma, hue));
    // Bisection: lo is a chroma that fits, hi one that does not, and best holds the colour at lo,
    // starting from the grey of this tone. From chroma 48 the first try is 24, and 24 halvings
    // leave a gap of about 0.000003.
    double lo = 0, hi = chroma;
    for (int i = 0; i < 24; ++i) {
        const double mid = (lo + hi) / 2;
        const Rgb c = lchToRgb(lstar, mid, hue);
        if (inGamut(c)) {
            lo = mid;
            best = c;
        } else {
            hi = mid;
        }
    }
    return toColor(best);
}

ColorScheme schemeFromSeed(const QColor &seed, ThemeMode brightness)
{
    const Lch s = lchOf(seed);
    // The floor keeps the primary colour vivid for a dull seed: chroma 30 gives 48 here, but 10
    // for the secondary and 15 for the tertiary palette, which follow the seed itself.
    const TonalPalette p{s.h, std::max(s.c, 48.0)};
    const TonalPalette sec{s.h, s.c / 3};
    // The hue wraps round the circle: 330 + 60 becomes 30.
    const TonalPalette ter{std::fmod(s.h + 60, 360), s.c / 2};
    const TonalPalette n{s.h, 4};
    const TonalPalette nv{s.h, 8};
    // Errors stay red whatever the seed is, since this hue comes from a fixed colour.
    const TonalPalette e{lchOf(QColor(0xB3, 0x26, 0x1E)).h, 70};

    ColorScheme c;
    if (brightness == ThemeMode::Light) {
        // Each role and its "on" partner lie at least 50 tones apart, in both modes, which keeps
        // text readable at any hue; move them as a pair.
        c.primary = p.tone(40), c.onPrimary = p.tone(100), c.primaryContainer = p.tone(90),
        c.onPrimaryContainer = p.tone(10);
        c.secondary = sec.tone(40), c.onSecondary = sec.tone(100), c.secondaryContainer = sec.tone(90),
        c.onSecondaryContainer = sec.tone(10);
        c.tertiary = ter.tone(40), c.onTertiary = ter.tone(100);
        c.error = e.tone(40), c.onError = e.tone(100);
        c.background = n.tone(98), c.onBackground = n.tone(10);
        c.surface = n.tone(98), c.onSurface = n.tone(10);
        c.surfaceVariant = nv.tone(90), c.onSurfaceVariant = nv.tone(30);
        c.surfaceContainer = n.tone(94), c.surfaceContainerHigh = n.tone(92);
        c.outline = nv.tone(50), c.outlineVariant = nv.tone(80);
        c.inverseSurface = n.tone(20), c.onInverseSurface = n.tone(95);
    } else {
        c.primary = p.tone(80), c.onPrimary = p.tone(20), c.primaryContainer = p.tone(30),
        c.onPrimaryContainer = p.tone(90);
        c.secondary = sec.tone(80), c.onSecondary = sec.tone(20), c.secondaryContainer = sec.tone(30),
        c.onSecondaryContainer = sec.tone(90);
        c.tertiary = ter.tone(80), c.onTertiary = ter.tone(20);
        c.error = e.tone(80), c.onError = e.tone(20);
        c.background = n.tone(6), c.onBackground = n.tone(90);
        c.surface = n.tone(6), c.onSurface = n.tone(90);
        c.surfaceVariant = nv.tone(30), c.onSurfaceVariant = nv.tone(80);
        c.surfaceContainer = n.tone(12), c.surfaceContainerHigh = n.tone(17);
        c.outline = nv.tone(60), c.outlineVariant = nv.tone(30);
        c.inverseSurface = n.tone(90), c.onInverseSurface = n.tone(20);
    }
    return c;
}

QuarnTheme buildTheme(ThemeMode brightness)
{
    // The canvas does not follow the seed; it is a constant picked by mode.
    return {brightness, schemeFromSeed(accent, brightness),
            brightness == ThemeMode::Dark ? darkCanvas : lightCanvas};
}

const QuarnTheme &quarnLightTheme()
{
    static const QuarnTheme theme = buildTheme(ThemeMode::Light);
    return theme;
}

const QuarnTheme &quarnDarkTheme()
{
    static const QuarnTheme theme = buildTheme(ThemeMode::Dark);
    return theme;
}

void ThemeNotifier::setValue(ThemeMode mode)
{
    if (mode == m_value)
        return;
    // Stored before the signal, so a slot that calls currentTheme already gets the new theme.
    m_value = mode;
    emit changed(mode);
}

ThemeNotifier &themeNotifier()
{
    static ThemeNotifier *notifier = new ThemeNotifier; // lives until the process ends
    return *notifier;
}

const QuarnTheme &currentTheme()
{
    return themeNotifier().value() == ThemeMode::Dark ? quarnDarkTheme() : quarnLightTheme();
}

} // namespace zorva
