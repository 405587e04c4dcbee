// Media work on stored MP4 files with the FFmpeg libraries: probing, thumbnails, cutting and finding
// silent stretches of the audio. Every failure is a MediaError with a readable message.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zorva::media {

class MediaError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct MediaInfo
{
    int64_t duration_ms = 0;
    int width = 0;
    int height = 0;
    bool has_video = false;
    bool has_audio = false;
};

struct Stretch
{
    int64_t start_ms = 0;
    int64_t end_ms = 0;
};

// Quiets FFmpeg's own logging down to errors (call once at start).
void quiet_logs();

MediaInfo probe(const std::string &path);

// Writes a JPEG picture of one frame (about a third into the video, at most one second in), scaled to at
// most max_width pixels wide.
void make_thumbnail(const std::string &video_path, const std::string &jpeg_path, int max_width = 640);

// Copies the part [start_ms, end_ms) of the input into a new MP4 without re-encoding. The video starts at
// the key frame before start_ms; an edit list hides the frames before start_ms from players.
void cut(const std::string &in_path, const std::string &out_path, int64_t start_ms, int64_t end_ms);

// Copies a whole MP4 without re-encoding into a progressive one: a single index, in front of the
// media. Recordings arrive fragmented (safe against a crash while recording), but their index then
// holds no length, and players that stream them over HTTP see only the first fragment's.
void make_progressive(const std::string &in_path, const std::string &out_path);

// Whether the MP4 holds movie fragments.
bool is_fragmented(const std::string &path);

// Writes a new MP4 holding only the given parts of the input, in order, re-encoded (H.264 and AAC) so that
// the cuts fall exactly where asked. Parts must be sorted and must not overlap.
void keep_parts(const std::string &in_path, const std::string &out_path, const std::vector<Stretch> &parts);

// The parts of a recording of duration_ms to keep when the given silent stretches are cut out. Each cut
// leaves margin_ms of silence next to sound (not at the very start or end); cuts shorter than 300 ms after
// that are not made.
std::vector<Stretch> parts_without_silence(const std::vector<Stretch> &silences, int64_t duration_ms,
                                           int64_t margin_ms = 100);

// Stretches of at least min_ms whose audio level stays under threshold_db (dBFS, RMS over 20 ms windows).
// Throws MediaError when the file has no audio stream.
std::vector<Stretch> find_silences(const std::string &path, double threshold_db = -45.0,
                                   int64_t min_ms = 700);

} // namespace zorva::media
