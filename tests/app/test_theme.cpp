/*
 * Checks the colours made from the accent and the toggle between light and dark. Palette and
 * scheme colours are turned back into lightness and hue with lchOf() and held to ranges, while the
 * canvases, black and white are compared exactly. The mode lives in themeNotifier(), outside the
 * toggle, so the toggle test needs Light at its start and leaves Light behind.
 */
#include "app/shell/helpers.h"
#include "app/shell/theme.h"
#include "app/shell/theme_toggle.h"

#include <QTest>

using namespace zorva;

class TestTheme : public QObject
{
    Q_OBJECT
private slots:
    void tonesHaveTheirLightnessAndTheSeedsHue()
    {
        const Lch seed = lchOf(accent);
        const TonalPalette palette{seed.h, seed.c};
        for (double tone : {10.0, 20.0, 40.0, 80.0, 90.0}) {
            const Lch got = lchOf(palette.tone(tone));
            // Rounding to whole channel values moves the result a little, so tone 40 may come back
            // as anything between 39 and 41.
            QVERIFY2(std::abs(got.l - tone) < 1.0,
                     qPrintable(QString("tone %1 has L* %2").arg(tone).arg(got.l)));
            QVERIFY2(std::abs(got.h - seed.h) < 6.0,
                     qPrintable(QString("tone %1 has hue %2").arg(tone).arg(got.h)));
        }
        // The ends of the scale are checked apart, as white and black have no hue to compare.
        QCOMPARE(palette.tone(100), QColor(Qt::white));
        QCOMPARE(palette.tone(0), QColor(Qt::black));
    }

    void schemesReadWellInBothModes()
    {
        const auto light = schemeFromSeed(accent, ThemeMode::Light);
        const auto dark = schemeFromSeed(accent, ThemeMode::Dark);
        // Text roles are far from their backgrounds in lightness.
        QVERIFY(lchOf(light.onSurface).l < 20 && lchOf(light.surface).l > 90);
        QVERIFY(lchOf(dark.onSurface).l > 85 && lchOf(dark.surface).l < 15);
        // The sign turns with the mode: text on the primary colour is lighter than it in light
        // mode and darker in dark mode.
        QVERIFY(lchOf(light.onPrimary).l - lchOf(light.primary).l > 50);
        QVERIFY(lchOf(dark.primary).l - lchOf(dark.onPrimary).l > 50);
        // Muted text sits between ink and surface.
        QVERIFY(lchOf(light.onSurfaceVariant).l > lchOf(light.onSurface).l);
    }

    void canvasColours()
    {
        QCOMPARE(quarnLightTheme().canvas.rgba(), 0xFFF8F8F8u);
        QCOMPARE(quarnDarkTheme().canvas.rgba(), 0xFF0E1013u);
    }

    void toggleSwitchesModeAndBack()
    {
        QCOMPARE(themeNotifier().value(), ThemeMode::Light); // every launch starts light
        ThemeToggle toggle(QStringLiteral("libraryThemeToggle"));
        QCOMPARE(toggle.toolTip(), QStringLiteral("Switch to dark mode"));
        QCOMPARE(canvasOf(&toggle), lightCanvas);

        toggle.click();
        QCOMPARE(themeNotifier().value(), ThemeMode::Dark);
        QCOMPARE(toggle.toolTip(), QStringLiteral("Switch to light mode"));
        QCOMPARE(canvasOf(&toggle), darkCanvas);
        QCOMPARE(inkOf(&toggle), quarnDarkTheme().scheme.onSurface);

        toggle.click();
        QCOMPARE(themeNotifier().value(), ThemeMode::Light);
        QCOMPARE(toggle.toolTip(), QStringLiteral("Switch to dark mode"));
        QCOMPARE(toggle.accessibleName(), toggle.toolTip());
    }
};

QTEST_MAIN(TestTheme)
#include "test_theme.moc"
