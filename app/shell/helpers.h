// Helpers every screen shares, so toasts, buttons and colours look and behave alike everywhere.
#pragma once

#include "palette.h"

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class QWidget;

namespace zorva {

// Shows text at the bottom of the window of context for 2 seconds, replacing any toast shown.
void _toast(QWidget *context, const QString &text, const QColor &bg = deepAccent);

// Filled, fully rounded button style: background bg, text and icon fg.
void _pill(QAbstractButton *button, const QColor &bg = accent, const QColor &fg = Qt::white);

// A label with its own pixel size and weight (colour from the style in force).
QLabel *textLabel(const QString &text, int pixelSize, QFont::Weight weight, QWidget *parent);

// Colour roles of the current theme. The context is the widget asking; all widgets of the app
// share one theme.
QColor mutedOf(const QWidget *context);
QColor inkOf(const QWidget *context);
QColor surfaceOf(const QWidget *context);
QColor borderOf(const QWidget *context);
QColor canvasOf(const QWidget *context);

// Runs apply now and again after every theme change, for as long as context lives. Widgets that
// set colours themselves use this to follow the theme.
void onThemeChanged(QWidget *context, std::function<void()> apply);

// "just now", "5m ago", "3h ago", "2d ago", "57w ago"; "" for an absent or unreadable time.
QString relativeTime(const QString &iso8601);
QString relativeTime(const QString &iso8601, const QDateTime &now);

// A lenient integer: integers as they are, other numbers truncated, anything else parsed from its
// text form (decimal, or hexadecimal after "0x"), 0 when that fails.
qint64 _asInt(const QJsonValue &value);

// The records of a JSON list: its objects, in order. Items that are not objects are skipped, not
// read as empty records; a value that is no list gives none.
QList<QJsonObject> _records(const QJsonValue &list);

// A text field of a service record; fallback when the key is missing or not text.
QString _textOf(const QJsonObject &record, const char *key, const QString &fallback = {});

// The AI title of an aiSuggest reply: the first of "title", "suggested_title" and "suggestion" that
// is present and not null, as trimmed text; empty without a reply.
QString suggestedTitle(const std::optional<QJsonObject> &reply);

// A new random 32-character lowercase hexadecimal key.
QString _randKey();

// Milliseconds as minutes, a colon and two-digit seconds, rounded to the nearest second
// ("1:15", "62:05", "0:00"); a negative time gives "0:00".
QString _dur(qint64 ms);

} // namespace zorva
