// Named icons from the icon font compiled into the library.
#pragma once

#include <QChar>
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

class QLabel;

namespace zorva {

// Registers the fonts in the library's resources (icon font and Roboto) once.
void loadAppFonts();

// The icon font's code point for name ("videocam", "dark_mode"), or 0 when there is no such icon.
char32_t iconCodePoint(const QString &name);

// The icon font at a pixel size; never falls back to another font for a missing glyph.
QFont iconFont(int pixelSize);

// The glyph of an icon as text for iconFont(), empty for an unknown name.
QString iconText(const QString &name);

// An icon drawn from the font, for buttons.
QIcon materialIcon(const QString &name, const QColor &color, int pixelSize = 24);

// A label that shows one icon.
QLabel *iconLabel(const QString &name, const QColor &color, int pixelSize, QWidget *parent = nullptr);

} // namespace zorva
