// Logging categories of the native recorder.
#pragma once

#include <QLoggingCategory>

namespace zorva::recorder {
Q_DECLARE_LOGGING_CATEGORY(lcRecorder)
} // namespace zorva::recorder
