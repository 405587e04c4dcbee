// The sentences of the recording flow: what the probe found, why a recording is unusable, and
// what a recorder error means.
#pragma once

#include "native_recorder.h"

#include <QString>

#include <optional>

namespace zorva {

// The first reason the result is unusable, or nothing for a usable recording.
std::optional<QString> validateRecording(const RecordingResult &result);

QString recorderErrorMessage(const QString &code, const std::optional<QString> &message);

// What a failed stop tells the user about the file it leaves: where what was recorded is kept.
QString partialFileSentence(const QString &path);

// What the user is told when a source ended before the stop (the screen or the sound went
// away), or nothing when both ran to the end.
std::optional<QString> endedEarlyNotice(const RecordingResult &result);

// probe nothing: the probe has not answered yet.
QString captureStatusLine(const std::optional<CaptureProbe> &probe);
QString computerAudioStatusLine(const std::optional<CaptureProbe> &probe);

// Whole minutes and seconds, two digits each at least: "00:59", "60:00", "100:00".
QString _mmss(qint64 seconds);

} // namespace zorva
