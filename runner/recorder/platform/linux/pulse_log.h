// The logging category of the PulseAudio backends.
#pragma once

#include <QLoggingCategory>

namespace zorva::recorder::linux_backend {
Q_DECLARE_LOGGING_CATEGORY(lcPulse)
} // namespace zorva::recorder::linux_backend
