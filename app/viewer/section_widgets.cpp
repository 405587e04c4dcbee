/*
 * Supplies the parts from which the viewer's sections are put together: a button that can show it
 * is busy, a clickable timed row, and functions for status lines, progress bars, section layout
 * and JSON values. Both button classes paint their own hover and pressed background, while theme
 * handlers recolour the label texts. sectionTop gives a section its layout first; the column it
 * returns can then go to addRowsBox. The widgets made here get a parent, which owns them.
 */
#include "section_widgets.h"

#include "app/shell/helpers.h"
#include "app/shell/icons.h"
#include "app/shell/plain_text.h"
#include "app/shell/spinner.h"
#include "section_header.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

#include <cmath>

namespace zorva {

namespace {
constexpr int kIcon = 18;
constexpr int kPadding = 8;
} // namespace

SectionAction::SectionAction(QString icon, const QString &label, const QString &key, QWidget *parent)
    : QAbstractButton(parent), m_icon(std::move(icon)), m_spinner(new Spinner(kIcon - 2, 2, accent, this))
{
    setObjectName(key);
    setText(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    QFont f = font();
    f.setPixelSize(13);
    f.setWeight(QFont::DemiBold);
    setFont(f);
    m_spinner->hide();
}

// Disabling the button is what stops a second click while an action runs. setBusy(false) enables
// it whatever its state was before, so a button disabled for another reason has to be disabled
// again afterwards.
void SectionAction::setBusy(bool busy)
{
    m_busy = busy;
    setEnabled(!busy);
    m_spinner->setVisible(busy);
    update();
}

QSize SectionAction::sizeHint() const
{
    // Mirrors the positions in paintEvent: 8 + 18 + 6 puts the text at x = 32, and 12 follow it. A
    // label 60 px wide gives 104 x 34. Change both methods together.
    return {kPadding + kIcon + 6 + fontMetrics().horizontalAdvance(text()) + kPadding + 4, 34};
}

void SectionAction::resizeEvent(QResizeEvent *)
{
    // The spinner is 2 px smaller than the icon, so the extra 1 centres it in the icon's place.
    m_spinner->move(kPadding + 1, (height() - m_spinner->height()) / 2);
}

void SectionAction::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor ink = isEnabled() ? accent : mutedOf(this);
    if (isEnabled() && (underMouse() || isDown())) {
        QColor hover = accent;
        hover.setAlpha(isDown() ? 40 : 22);
        p.setPen(Qt::NoPen);
        p.setBrush(hover);
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    }
    // The spinner child occupies this spot while busy; painting the icon as well would show it
    // underneath.
    if (!m_busy)
        materialIcon(m_icon, ink, kIcon).paint(&p, QRect(kPadding, (height() - kIcon) / 2, kIcon, kIcon));
    p.setPen(ink);
    p.setFont(font());
    p.drawText(rect().adjusted(kPadding + kIcon + 6, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
}

// The button has no painted content of its own: the layout of child labels gives it its size, and
// paintEvent adds just the background. The accessible name joins time and text, because a screen
// reader would otherwise find a button without a name.
SeekRow::SeekRow(qint64 ms, const QString &icon, const QString &text, QWidget *parent)
    : QAbstractButton(parent), m_ms(ms)
{
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setAccessibleName(_dur(ms) + u' ' + text);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(10);
    auto *chip = new PlainLabel(_dur(ms), this);
    chip->setObjectName(QStringLiteral("timeChip"));
    QFont chipFont = chip->font();
    chipFont.setPixelSize(12);
    chipFont.setBold(true);
    chipFont.setStyleHint(QFont::Monospace); // figures of equal width
    chipFont.setFamilies(
        {QStringLiteral("Roboto Mono"), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
    chip->setFont(chipFont);
    QColor tint = accent;
    tint.setAlpha(30);
    chip->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 8px; padding: 2px 8px;")
                            .arg(deepAccent.name(), tint.name(QColor::HexArgb)));
    // Aligned to the top, so that the chip stays beside the first line when the text wraps.
    row->addWidget(chip, 0, Qt::AlignTop);
    if (!icon.isEmpty())
        row->addWidget(iconLabel(icon, deepAccent, 16, this), 0, Qt::AlignTop);
    m_text = new PlainLabel(text, this);
    m_text->setObjectName(QStringLiteral("rowText"));
    // Markup in the text appears as typed characters instead of being interpreted.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    QFont textFont = m_text->font();
    textFont.setPixelSize(14);
    m_text->setFont(textFont);
    row->addWidget(m_text, 1);
    onThemeChanged(m_text,
                   [this] { m_text->setStyleSheet(QStringLiteral("color: %1;").arg(inkOf(this).name())); });
}

// Hides the base class's text(), which is not set for this row; the label holds the string.
QString SeekRow::text() const
{
    return m_text->text();
}

void SeekRow::paintEvent(QPaintEvent *)
{
    if (!underMouse() && !isDown())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor hover = inkOf(this);
    hover.setAlphaF(isDown() ? 0.10f : 0.05f);
    p.setPen(Qt::NoPen);
    p.setBrush(hover);
    p.drawRoundedRect(QRectF(rect()), 10, 10);
}

QString textFormOf(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // Whole numbers are written without exponent or fraction: 5.0 gives "5". The limit lies
        // below 2^53, where a double still holds each integer exactly, and keeps the cast to
        // qint64 in range. Infinity fails the limit and NaN fails the comparison, so neither
        // reaches the cast.
        if (std::trunc(d) == d && std::abs(d) < 9e15)
            return QString::number(qint64(d));
        // 17 significant digits are enough to read the same double back, at the price of forms
        // such as "0.10000000000000001" for 0.1.
        return QString::number(d, 'g', 17);
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return {};
}

QLabel *mutedLine(const QString &text, const QString &key, QWidget *parent)
{
    auto *line = new PlainLabel(text, parent);
    line->setObjectName(key);
    QFont f = line->font();
    f.setPixelSize(13);
    line->setFont(f);
    onThemeChanged(line,
                   [line] { line->setStyleSheet(QStringLiteral("color: %1;").arg(mutedOf(line).name())); });
    return line;
}

QProgressBar *thinProgress(QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    // An equal minimum and maximum of 0 puts QProgressBar in its busy state, so no value needs to
    // be set.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(3);
    QColor track = accent;
    track.setAlpha(40);
    bar->setStyleSheet(QStringLiteral("QProgressBar { border: none; background: %1; border-radius: 1px; }"
                                      "QProgressBar::chunk { background: %2; }")
                           .arg(track.name(QColor::HexArgb), accent.name()));
    return bar;
}

// The section must not have a layout yet, since a widget takes only one. The progress bar is not
// hidden here; the caller decides when it goes.
SectionTop sectionTop(QWidget *section, const QString &title, QWidget *action)
{
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(_sectionHeader(title, action, section));
    QProgressBar *progress = thinProgress(section);
    column->addWidget(progress);
    return {column, progress};
}

// The rows get a widget and layout of their own, so a caller can empty or refill them without
// touching the heading and progress bar in column.
QVBoxLayout *addRowsBox(QVBoxLayout *column, QWidget *section)
{
    auto *box = new QWidget(section);
    auto *rows = new QVBoxLayout(box);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    column->addWidget(box);
    return rows;
}

} // namespace zorva
