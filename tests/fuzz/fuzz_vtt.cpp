// Transcripts come from the service as WebVTT text: any text gives cues (or none), never a crash,
// an overflow or an empty cue.
#include "app/viewer/vtt.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const zorva::Cue &cue : zorva::_parseVtt(text)) {
        if (cue.text.isEmpty() || cue.text != cue.text.trimmed())
            std::abort(); // a cue's text is never empty and has no blanks around it
    }
    zorva::_vttTs(text);
    return 0;
}
