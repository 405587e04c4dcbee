/*
 * Builds the labels, button styles, colours and toasts that screens share, and turns service
 * values into integers, texts, records and times. Colours are read from the current theme at each
 * call, so a widget that stores one has to fetch it again, which onThemeChanged arranges. The JSON
 * readers report no errors: unusable input becomes 0, an empty result or the caller's fallback,
 * and a caller cannot tell such a 0 from a real one.
 */
#include "helpers.h"
#include "plain_text.h"
#include "theme.h"
#include "toast_host.h"

#include <QAbstractButton>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimeZone>
#include <QVariant>
#include <QWidget>

#include <cctype>

namespace zorva {

QLabel *textLabel(const QString &text, int pixelSize, QFont::Weight weight, QWidget *parent)
{
    auto *label = new PlainLabel(text, parent);
    // Starts from the label's own font so that only size and weight change and the family stays.
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    return label;
}

void _toast(QWidget *context, const QString &text, const QColor &bg)
{
    // Without a host for the context the message is dropped silently.
    if (auto *host = ToastHost::of(context))
        host->showToast(text, bg);
}

void _pill(QAbstractButton *button, const QColor &bg, const QColor &fg)
{
    // Same colour at alpha 110 of 255, about 43 percent. The sheet has to use HexArgb names, since
    // the plain form of name() leaves the alpha out.
    const QColor disabledBg = QColor(bg.red(), bg.green(), bg.blue(), 110);
    button->setStyleSheet(QStringLiteral("QAbstractButton { background: %1; color: %2; border: none;"
                                         " border-radius: 20px; padding: 10px 22px; font-weight: 500; }"
                                         "QAbstractButton:hover { background: %3; }"
                                         "QAbstractButton:pressed { background: %4; }"
                                         "QAbstractButton:disabled { background: %5; color: %6; }")
                              .arg(bg.name(QColor::HexArgb), fg.name(QColor::HexArgb),
                                   bg.lighter(108).name(QColor::HexArgb),
                                   bg.darker(110).name(QColor::HexArgb), disabledBg.name(QColor::HexArgb),
                                   fg.name(QColor::HexArgb)));
    button->setCursor(Qt::PointingHandCursor);
}

QColor mutedOf(const QWidget *)
{
    const auto &s = currentTheme().scheme;
    // A scheme may leave this role unset, which shows as an invalid colour; the normal text colour
    // then stands in.
    return s.onSurfaceVariant.isValid() ? s.onSurfaceVariant : s.onSurface;
}

QColor inkOf(const QWidget *)
{
    return currentTheme().scheme.onSurface;
}

QColor surfaceOf(const QWidget *)
{
    return currentTheme().scheme.surface;
}

QColor borderOf(const QWidget *)
{
    const auto &s = currentTheme().scheme;
    return s.outlineVariant.isValid() ? s.outlineVariant : s.onBackground;
}

QColor canvasOf(const QWidget *)
{
    return currentTheme().canvas;
}

void onThemeChanged(QWidget *context, std::function<void()> apply)
{
    // Has to run before the move below, which would leave apply empty. Each call adds one more
    // connection, so call this once per widget and not from inside apply. Passing context as
    // receiver ends the connection when it is destroyed.
    apply();
    QObject::connect(&themeNotifier(), &ThemeNotifier::changed, context,
                     [apply = std::move(apply)] { apply(); });
}

QString relativeTime(const QString &iso8601)
{
    return relativeTime(iso8601, QDateTime::currentDateTime());
}

QString relativeTime(const QString &iso8601, const QDateTime &now)
{
    if (iso8601.isEmpty())
        return {};
    QDateTime then = QDateTime::fromString(iso8601, Qt::ISODateWithMs);
    if (!then.isValid()) {
        const QDate date = QDate::fromString(iso8601, Qt::ISODate);
        if (!date.isValid())
            return {};
        then = date.startOfDay(); // a date alone is midnight, local time
    }
    then = then.toLocalTime();
    const qint64 d = then.msecsTo(now.toLocalTime()) * 1000; // microseconds
    // A time in the future, as when the other clock runs ahead, also counts as just now.
    if (d < 0 || d / 1'000'000 < 45)
        return QStringLiteral("just now");
    if (d / 60'000'000 < 60)
        return QStringLiteral("%1m ago").arg(d / 60'000'000);
    if (d / 3'600'000'000LL < 24)
        return QStringLiteral("%1h ago").arg(d / 3'600'000'000LL);
    const qint64 days = d / 86'400'000'000LL;
    if (days <= 6)
        return QStringLiteral("%1d ago").arg(days);
    // Units are cut off, not rounded: 119 minutes give "1h ago" and 13 days "1w ago". Weeks are
    // the largest unit, so 400 days give "57w ago".
    return QStringLiteral("%1w ago").arg(days / 7);
}

qint64 _asInt(const QJsonValue &value)
{
    if (value.isDouble()) {
        // An integer the JSON reader kept as one stays exact, also past 2^53 where a double cannot.
        if (const QVariant number = value.toVariant(); number.typeId() == QMetaType::LongLong)
            return number.toLongLong();
        const double d = value.toDouble();
        // The bounds lie just inside the 64-bit range, because converting a double beyond it is
        // undefined. NaN fails both comparisons and gives 0.
        if (d >= -9.2e18 && d <= 9.2e18)
            return qint64(d); // truncates toward zero
        return 0;
    }
    QString text;
    switch (value.type()) {
    case QJsonValue::String:
        text = value.toString();
        break;
    // The texts made from a bool, a list or an object start with a letter or a bracket, so they
    // all end as 0.
    case QJsonValue::Bool:
        text = value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        break;
    case QJsonValue::Array:
        text = QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
        break;
    case QJsonValue::Object:
        text = QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
        break;
    default:
        return 0; // null and missing values read as "null", which is no integer
    }
    text = text.trimmed();
    // The sign comes off first so that it can stand before a prefix: "-0x1F" gives -31. A second
    // sign is not a digit, so "--5" gives 0.
    bool negative = false;
    if (text.startsWith(u'-') || text.startsWith(u'+')) {
        negative = text.startsWith(u'-');
        text.remove(0, 1);
    }
    bool ok = false;
    qint64 result = 0;
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) && text.size() > 2 &&
        isxdigit(text[2].unicode()))
        result = text.mid(2).toLongLong(&ok, 16);
    else if (!text.isEmpty() && text.front().isDigit())
        result = text.toLongLong(&ok, 10);
    // One stray character fails the whole parse: the text "12.7" gives 0, while the number 12.7
    // gives 12.
    if (!ok)
        return 0;
    return negative ? -result : result;
}

QList<QJsonObject> _records(const QJsonValue &list)
{
    QList<QJsonObject> records;
    const QJsonArray array = list.toArray();
    records.reserve(array.size());
    for (const QJsonValue &item : array) {
        if (item.isObject())
            records.append(item.toObject());
    }
    return records;
}

QString _textOf(const QJsonObject &record, const char *key, const QString &fallback)
{
    const QJsonValue v = record.value(QLatin1String(key));
    // An empty text that is present is returned as it is; the fallback does not replace it.
    return v.isString() ? v.toString() : fallback;
}

QString suggestedTitle(const std::optional<QJsonObject> &reply)
{
    if (!reply)
        return {};
    for (const char *key : {"title", "suggested_title", "suggestion"}) {
        const QJsonValue v = reply->value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            continue;
        // The first key with a value decides even if its text is blank: an empty "title" beside a
        // filled "suggestion" gives an empty title.
        return (v.isString() ? v.toString() : v.toVariant().toString()).trimmed();
    }
    return {};
}

QString _dur(qint64 ms)
{
    // A time before the start is no duration; whole seconds, halves up, without ms + 500 (which
    // would overflow near the largest value).
    const qint64 s = ms <= 0 ? 0 : ms / 1000 + (ms % 1000 >= 500 ? 1 : 0);
    // Minutes are not folded into hours: 3,725,400 ms round to 3725 s, which is 62 minutes and 5
    // seconds, "62:05".
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString _randKey()
{
    QString key;
    key.reserve(32);
    auto *rng = QRandomGenerator::global();
    // Sixteen values of 0 to 255, each padded to two digits (10 becomes "0a"); without the padding
    // the length would vary.
    for (int i = 0; i < 16; ++i)
        key += QStringLiteral("%1").arg(rng->bounded(256), 2, 16, QLatin1Char('0'));
    return key;
}

} // namespace zorva
