// The two themes, derived from the seed colour, and the process-wide theme mode.
#pragma once

#include <QColor>
#include <QObject>

namespace zorva {

enum class ThemeMode { Light, Dark };

// Colours of one tone (CIE L*, 0 black to 100 white) at the hue and chroma of a palette.
struct TonalPalette
{
    double hue = 0;    // CIE LCh hue in degrees
    double chroma = 0; // CIE LCh chroma asked for; lowered per tone to stay inside sRGB
    QColor tone(double lstar) const;
};

// Hue and chroma of a colour in CIE LCh (D65).
struct Lch
{
    double l, c, h;
};
Lch lchOf(const QColor &color);

// The tonal colour roles the screens read.
struct ColorScheme
{
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary;
    QColor error, onError;
    QColor background, onBackground;
    QColor surface, onSurface, surfaceVariant, onSurfaceVariant;
    QColor surfaceContainer, surfaceContainerHigh;
    QColor outline, outlineVariant;
    QColor inverseSurface, onInverseSurface;
};

// Tonal scheme from a seed: key palettes at the seed's hue, roles at fixed tones per brightness.
ColorScheme schemeFromSeed(const QColor &seed, ThemeMode brightness);

struct QuarnTheme
{
    ThemeMode brightness;
    ColorScheme scheme;
    QColor canvas;
};

QuarnTheme buildTheme(ThemeMode brightness);
const QuarnTheme &quarnLightTheme();
const QuarnTheme &quarnDarkTheme();

// Holds the theme mode. Every launch starts light; nothing is stored.
class ThemeNotifier : public QObject
{
    Q_OBJECT
public:
    ThemeMode value() const { return m_value; }
    void setValue(ThemeMode mode);

signals:
    void changed(zorva::ThemeMode mode);

private:
    ThemeMode m_value = ThemeMode::Light;
};

ThemeNotifier &themeNotifier();

// The theme of the current mode.
const QuarnTheme &currentTheme();

} // namespace zorva
