#include "icons.h"

#include "accessibility.h"
#include "plain_text.h"

#include <QFontDatabase>
#include <QLabel>
#include <QLoggingCategory>
#include <QPainter>
#include <QPixmap>
#include <QResource>

#include <algorithm>
#include <cstring>
#include <iterator>

Q_LOGGING_CATEGORY(lcIcons, "zorva.icons", QtWarningMsg)

namespace zorva {

namespace {

struct IconEntry
{
    const char *name;
    char32_t codePoint;
};

const IconEntry kIcons[] = {
#include "material_icons.inc"
};

const QString &iconFamily()
{
    static const QString family = QStringLiteral("ZORVA Icons"); // the bundled icon font, renamed
    return family;
}

} // namespace

void loadAppFonts()
{
    static const bool loaded = [] {
        // The fonts ship with the app; a desktop that has the same family and style already gives
        // them (registering a copy cost a twentieth of the start). The icon font's family is the
        // app's own, so it is always this copy.
        struct BundledFont
        {
            const char *file, *family, *style;
        };
        const BundledFont fonts[] = {{":/fonts/ZorvaIcons-Regular.ttf", "ZORVA Icons", "Regular"},
                                     {":/fonts/Roboto-Regular.ttf", "Roboto", "Regular"},
                                     {":/fonts/Roboto-Medium.ttf", "Roboto", "Medium"},
                                     {":/fonts/Roboto-Bold.ttf", "Roboto", "Bold"},
                                     {":/fonts/Roboto-Black.ttf", "Roboto", "Black"}};
        for (const BundledFont &font : fonts) {
            if (QFontDatabase::styles(QLatin1String(font.family)).contains(QLatin1String(font.style)))
                continue;
            // Read in place from the library's resources (it stays loaded for the life of the
            // process): a copy touched every page of the file, 2 ms at each start for the icon font.
            const QResource resource(QString::fromLatin1(font.file));
            const QByteArray data =
                resource.compressionAlgorithm() == QResource::NoCompression
                    ? QByteArray::fromRawData(reinterpret_cast<const char *>(resource.data()),
                                              qsizetype(resource.size()))
                    : resource.uncompressedData();
            if (QFontDatabase::addApplicationFontFromData(data) < 0)
                qCWarning(lcIcons) << "could not load font" << font.file;
        }
        return true;
    }();
    Q_UNUSED(loaded);
}

char32_t iconCodePoint(const QString &name)
{
    // The table is sorted by name (the generator sorts it), so a lookup builds nothing.
    const QByteArray key = name.toLatin1();
    const auto *end = std::end(kIcons);
    const auto *found = std::lower_bound(
        std::begin(kIcons), end, key.constData(),
        [](const IconEntry &entry, const char *wanted) { return std::strcmp(entry.name, wanted) < 0; });
    return found != end && key == found->name ? found->codePoint : 0;
}

QFont iconFont(int pixelSize)
{
    loadAppFonts();
    QFont font(iconFamily());
    font.setPixelSize(pixelSize);
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

QString iconText(const QString &name)
{
    const char32_t cp = iconCodePoint(name);
    if (!cp) {
        qCWarning(lcIcons) << "unknown icon" << name;
        return {};
    }
    return QString::fromUcs4(&cp, 1);
}

QIcon materialIcon(const QString &name, const QColor &color, int pixelSize)
{
    const qreal dpr = 2.0; // sharp on high-density screens too
    QPixmap pixmap(QSize(pixelSize, pixelSize) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(iconFont(pixelSize));
    painter.setPen(color);
    painter.drawText(QRectF(0, 0, pixelSize, pixelSize), Qt::AlignCenter, iconText(name));
    painter.end();
    return QIcon(pixmap);
}

QLabel *iconLabel(const QString &name, const QColor &color, int pixelSize, QWidget *parent)
{
    auto *label = new PlainLabel(iconText(name), parent);
    label->setFont(iconFont(pixelSize));
    label->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(color.name(QColor::HexArgb)));
    label->setAlignment(Qt::AlignCenter);
    label->setFixedSize(pixelSize, pixelSize);
    markDecorative(label);
    return label;
}

} // namespace zorva
