// WebVTT transcripts as a list of timed lines.
#pragma once

#include <QList>
#include <QString>

namespace zorva {

// One cue: where it starts and its text on one line (never empty). The end is not kept.
struct Cue
{
    qint64 startMs = 0;
    QString text;

    bool operator==(const Cue &) const = default;
};

// The cues of a WebVTT text, in the order of the text. Never fails: what cannot be read gives
// fewer cues (text without a timing line is dropped) or a start of 0.
QList<Cue> _parseVtt(const QString &vtt);

// One timestamp ("01:02:03.456", "02:03.5", "7", "00:00:01,250") in milliseconds; 0 for anything
// that cannot be read.
qint64 _vttTs(const QString &text);

} // namespace zorva
