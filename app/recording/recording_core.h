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

// probe nothing: the probe has not answered yet.
QString captureStatusLine(const std::optional<CaptureProbe> &probe);
QString computerAudioStatusLine(const std::optional<CaptureProbe> &probe);

// Whole minutes and seconds, two digits each at least: "00:59", "60:00", "100:00".
QString _mmss(qint64 seconds);

} // namespace zorva
