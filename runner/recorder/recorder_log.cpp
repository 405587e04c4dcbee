/*
 * Defines the recorder's logging category; by default warnings show, info and debug do not.
 */
#include "recorder_log.h"

namespace zorva::recorder {
Q_LOGGING_CATEGORY(lcRecorder, "zorva.recorder", QtWarningMsg)
} // namespace zorva::recorder
