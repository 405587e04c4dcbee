/*
 * Flips the shared theme mode on a click. The click handler does not touch the button's look;
 * refresh redoes the icon and texts from the notifier's value when the theme changes.
 */
#include "theme_toggle.h"
#include "helpers.h"
#include "icons.h"
#include "theme.h"

namespace zorva {

ThemeToggle::ThemeToggle(const QString &key, QWidget *parent) : QToolButton(parent)
{
    setObjectName(key);
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setIconSize(QSize(22, 22));
    connect(this, &QToolButton::clicked, this, [] {
        auto &mode = themeNotifier();
        mode.setValue(mode.value() == ThemeMode::Dark ? ThemeMode::Light : ThemeMode::Dark);
    });
    onThemeChanged(this, [this] { refresh(); });
}

void ThemeToggle::refresh()
{
    // Icon and tip show the mode a click leads to, not the current one: dark mode shows
    // light_mode.
    const bool dark = themeNotifier().value() == ThemeMode::Dark;
    const QString tip = dark ? QStringLiteral("Switch to light mode") : QStringLiteral("Switch to dark mode");
    setIcon(materialIcon(dark ? QStringLiteral("light_mode") : QStringLiteral("dark_mode"), inkOf(this), 22));
    setToolTip(tip);
    setAccessibleName(tip);
}

} // namespace zorva
