// The recording file written with the FFmpeg libraries: H.264 (libx264) from BGRA bottom-up frames,
// AAC from 16-bit PCM, in a fragmented MP4 so that a recording cut short stays playable up to its
// last complete fragment.
#pragma once

#include "runner/recorder/sink_writer.h"

#include <functional>
#include <string>

namespace zorva::recorder::linux_backend {

struct FfmpegWriterOptions
{
    // Converted frames waiting to be encoded. Before them, up to kLentFrameBuffers pictures wait to
    // be converted; a write that finds those all taken fails with kNotAccepting (the screen loop
    // counts a dropped frame).
    int videoQueueFrames = 8;
    // PCM waiting for the encoder, in seconds of the input format.
    int audioQueueSeconds = 4;
    // libx264's preset and tune. "zerolatency" keeps no look-ahead, so the stop does not wait for a
    // backlog inside the encoder.
    std::string preset = "veryfast";
    std::string tune = "zerolatency";
    // A key frame, and so a new fragment, at least this often.
    int keyframeSeconds = 2;
    // For tests: runs on the encoding thread before each queued sample is encoded, and on the
    // converting thread before each picture is converted.
    std::function<void()> beforeEncode;
    std::function<void()> beforeConvert;
};

// Keeps the FFmpeg libraries' own messages to warnings and errors (they are process-wide; libx264
// otherwise prints its statistics after every recording).
void QuietFfmpegLogs();

class FfmpegSinkWriterFactory final : public SinkWriterFactory
{
public:
    explicit FfmpegSinkWriterFactory(FfmpegWriterOptions options = {});
    // Opens path for writing at once, so a missing folder fails here; the container comes from the
    // extension (".mp4").
    Hresult create(const std::string &path, std::unique_ptr<SinkWriter> *writer) override;
    // It fills audio gaps, leaves out refused audio streams and bounds its queue itself.
    SinkWriterAbilities abilities() const override { return {true, true, true}; }

private:
    FfmpegWriterOptions m_options;
};

} // namespace zorva::recorder::linux_backend
