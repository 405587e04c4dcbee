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
    if (std::abs(ms) >= kLimit || std::abs(double(hours)) * 3600000.0 >= kLimit ||
        std::abs(double(minutes)) * 60000.0 >= kLimit)
        return 0;
    return hours * 3600000 + minutes * 60000 + std::llround(ms); // halves away from zero
}

QList<Cue> _parseVtt(const QString &vtt)
{
    QList<Cue> cues;
    if (vtt.trimmed().isEmpty())
        return cues;
    QString text = vtt;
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
            if (next.isEmpty() || next.contains(kArrow))
                break; // a timing line starts the next cue
            texts.append(next);
            ++i;
        }
        const QString joined = texts.join(u' ').trimmed();
        if (!joined.isEmpty())
            cues.append({startMs, joined});
    }
    return cues;
}

} // namespace zorva
