/*
 * Turns WebVTT text into cues in one forward pass over its lines. A line with an arrow opens a
 * cue: the part before the arrow goes through the timestamp reader, and the lines after it become
 * the text. Neither function keeps state or reports errors.
 */
#include "vtt.h"

#include <QStringList>

#include <cmath>
#include <limits>

namespace zorva {

namespace {
const QString kArrow = QStringLiteral("-->");
} // namespace

qint64 _vttTs(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return 0;
    QStringList parts = trimmed.split(u':');
    if (parts.size() > 3)
        parts = {parts.first()}; // read as seconds alone
    bool ok = true;
    qint64 hours = 0, minutes = 0;
    // Parts leave from the front, so three become two and the minutes step below runs as well:
    // "01:02:03.456" gives 3600000 + 120000 + 3456 = 3723456.
    if (parts.size() == 3)
        hours = parts.takeFirst().toLongLong(&ok);
    if (ok && parts.size() == 2)
        minutes = parts.takeFirst().toLongLong(&ok);
    if (!ok)
        return 0;
    QString secondsText = parts.first();
    secondsText.replace(u',', u'.');
    const double seconds = secondsText.toDouble(&ok);
    if (!ok || !std::isfinite(seconds))
        return 0;
    const double ms = seconds * 1000.0;
    constexpr double kLimit = double(std::numeric_limits<qint64>::max() / 2);
    // Checked before llround(), whose result is unspecified outside the 64-bit range.
    if (std::abs(ms) >= kLimit)
        return 0;
    // Any part or sum past the 64-bit range is a time that cannot be read: 0.
    qint64 total = 0, hoursMs = 0, minutesMs = 0;
    if (__builtin_mul_overflow(hours, qint64(3600000), &hoursMs) ||
        __builtin_mul_overflow(minutes, qint64(60000), &minutesMs) ||
        __builtin_add_overflow(hoursMs, minutesMs, &total) ||
        __builtin_add_overflow(total, qint64(std::llround(ms)), &total)) // halves away from zero
        return 0;
    return total;
}

QList<Cue> _parseVtt(const QString &vtt)
{
    QList<Cue> cues;
    if (vtt.trimmed().isEmpty())
        return cues;
    QString text = vtt;
    // Pairs go first: otherwise each "\r\n" would become two breaks, and the blank line between
    // would end a cue after its first text line.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    const QStringList lines = text.split(u'\n');

    qsizetype i = 0;
    while (i < lines.size()) {
        const QString &line = lines.at(i++);
        const qsizetype arrow = line.indexOf(kArrow);
        if (arrow < 0)
            continue; // header, cue identifiers, blank lines, notes
        const qint64 startMs = _vttTs(line.left(arrow));
        QStringList texts;
        while (i < lines.size()) {
            const QString next = lines.at(i).trimmed();
            // Leaves i on this line, so the outer loop reads it as a timing line.
            if (next.isEmpty() || next.contains(kArrow))
                break; // a timing line starts the next cue
            texts.append(next);
            ++i;
        }
        const QString joined = texts.join(u' ').trimmed();
        // A timing line without text gives no cue.
        if (!joined.isEmpty())
            cues.append({startMs, joined});
    }
    return cues;
}

} // namespace zorva
