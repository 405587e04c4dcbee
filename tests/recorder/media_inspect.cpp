/*
 * Reads media files back through FFmpeg so that tests can check stream facts, packet timing,
 * decoded pixels and samples, and how a tone lines up with a change of picture. InspectMedia looks
 * at packets without decoding them; the other file readers open one stream through Decoder, which
 * hands each frame to a callback. MeasureStep combines them: the probed frames bracket the moment
 * the picture turns red, and ToneLevel searches the decoded sound for the tone. Every call opens
 * the file anew, and failures come back in the result, not as exceptions.
 */
#include "media_inspect.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <climits>
#include <cmath>

namespace zorva::recorder::test {

MediaInfo InspectMedia(const std::string &path)
{
    MediaInfo info;
    AVFormatContext *fmt = nullptr;
    // A failed open leaves fmt null with nothing to close; from here on each exit has to close it.
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) {
        info.error = "cannot open";
        return info;
    }
    if (avformat_find_stream_info(fmt, nullptr) < 0) {
        avformat_close_input(&fmt);
        info.error = "no stream info";
        return info;
    }
    info.opened = true;
    // The extreme values mark a stream without a timestamped packet; the loop after the reading
    // skips it. Minimum and maximum are needed because packets come in decoding order, where pts
    // can step back.
    std::vector<int64_t> first(fmt->nb_streams, INT64_MAX), last(fmt->nb_streams, INT64_MIN);
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream *st = fmt->streams[i];
        StreamInfo s;
        s.codec = avcodec_get_name(st->codecpar->codec_id);
        s.video = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        s.width = st->codecpar->width;
        s.height = st->codecpar->height;
        // A zero denominator means the rate is unknown; it is reported as 0 instead of being
        // divided by.
        s.rFrameRate = st->r_frame_rate.den ? av_q2d(st->r_frame_rate) : 0;
        s.avgFrameRate = st->avg_frame_rate.den ? av_q2d(st->avg_frame_rate) : 0;
        s.sampleRate = st->codecpar->sample_rate;
        s.channels = st->codecpar->ch_layout.nb_channels;
        info.streams.push_back(s);
    }
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(fmt, packet) >= 0) {
        const int i = packet->stream_index;
        info.streams[size_t(i)].packets++;
        if (packet->pts != AV_NOPTS_VALUE) {
            first[size_t(i)] = std::min(first[size_t(i)], packet->pts);
            // The end includes the last packet's own duration: packets at 0, 512 and 1024, each
            // 512 long, end at 1536, which is 0.1 s in a time base of 1/15360.
            last[size_t(i)] = std::max(last[size_t(i)], packet->pts + packet->duration);
        }
        av_packet_unref(packet);
    }
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        if (first[i] != INT64_MAX) {
            info.streams[i].start = double(first[i]) * av_q2d(fmt->streams[i]->time_base);
            info.streams[i].seconds = double(last[i] - first[i]) * av_q2d(fmt->streams[i]->time_base);
        }
    av_packet_free(&packet);
    avformat_close_input(&fmt);
    return info;
}

namespace {

// An open decoder of the best stream of type in path; everything is freed by the destructor.
struct Decoder
{
    AVFormatContext *fmt = nullptr;
    AVCodecContext *dec = nullptr;
    AVFrame *frame = av_frame_alloc();
    AVPacket *packet = av_packet_alloc();
    // Stays -1 until the decoder is fully open, so callers must check it before using run or
    // seconds.
    int index = -1;

    Decoder(const std::string &path, AVMediaType type)
    {
        if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0 ||
            avformat_find_stream_info(fmt, nullptr) < 0)
            return;
        const int best = av_find_best_stream(fmt, type, -1, -1, nullptr, 0);
        if (best < 0)
            return;
        const AVCodec *codec = avcodec_find_decoder(fmt->streams[best]->codecpar->codec_id);
        dec = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (dec && avcodec_parameters_to_context(dec, fmt->streams[best]->codecpar) >= 0 &&
            avcodec_open2(dec, codec, nullptr) >= 0)
            index = best;
    }
    // Also runs after a constructor that returned early; the FFmpeg free functions accept the
    // pointers that are still null.
    ~Decoder()
    {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&dec);
        avformat_close_input(&fmt);
    }
    // A copy would free the same FFmpeg objects twice.
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    double seconds(int64_t pts) const { return double(pts) * av_q2d(fmt->streams[index]->time_base); }

    // Calls take for every decoded frame, in order.
    template <typename Take> void run(Take take)
    {
        // One packet can give no frame or several, so frames are taken until the decoder has none
        // ready. The frame is reused and its buffers are released after take, which must copy what
        // it wants to keep.
        const auto drain = [&] {
            while (avcodec_receive_frame(dec, frame) >= 0) {
                take(frame);
                av_frame_unref(frame);
            }
        };
        while (av_read_frame(fmt, packet) >= 0) {
            if (packet->stream_index == index && avcodec_send_packet(dec, packet) >= 0)
                drain();
            av_packet_unref(packet);
        }
        // The null packet makes the decoder give out frames it held back for reordering; without
        // it the last ones could be lost. No packets can follow, so run works once per Decoder.
        avcodec_send_packet(dec, nullptr);
        drain();
    }
};

} // namespace

// Returns the number of decoded frames, or -1 when no video stream opens. keep counts from 0, and
// a negative keep leaves the last frame in out. With 30 frames, 29 and -1 give the same picture,
// while 30 leaves out untouched.
int DecodeVideo(const std::string &path, int keep, RgbFrame *out)
{
    Decoder decoder(path, AVMEDIA_TYPE_VIDEO);
    if (decoder.index < 0)
        return -1;
    int decoded = 0;
    SwsContext *sws = nullptr;
    decoder.run([&](const AVFrame *frame) {
        if (keep < 0 || decoded == keep) {
            out->width = frame->width;
            out->height = frame->height;
            out->rgb.assign(size_t(frame->width) * size_t(frame->height) * 3, 0);
            // Source and target sizes are equal, so only the pixel format is converted. The
            // context is reused until size or format changes, when the call replaces it; hence the
            // assignment back to sws.
            sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format),
                                       frame->width, frame->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr,
                                       nullptr, nullptr);
            uint8_t *dst[1] = {out->rgb.data()};
            const int stride[1] = {frame->width * 3};
            sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
        }
        decoded++;
    });
    sws_freeContext(sws);
    return decoded;
}

// Gives the colour at one pixel for each usable frame. Frames in another pixel format, or too
// small to contain the point, are left out, so the result can be shorter than the frame count.
std::vector<FrameProbe> ProbeVideoFrames(const std::string &path, int x, int y)
{
    std::vector<FrameProbe> probes;
    Decoder decoder(path, AVMEDIA_TYPE_VIDEO);
    if (decoder.index < 0)
        return probes;
    decoder.run([&](const AVFrame *f) {
        if (f->format != AV_PIX_FMT_YUV420P || x >= f->width || y >= f->height)
            return;
        // BT.601 limited range, as the encoder was given it.
        const double Y = f->data[0][y * f->linesize[0] + x] - 16.0;
        // The chroma planes have half the width and height: pixel (5, 3) takes its chroma from
        // column 2 of row 1.
        const double U = f->data[1][(y / 2) * f->linesize[1] + x / 2] - 128.0;
        const double V = f->data[2][(y / 2) * f->linesize[2] + x / 2] - 128.0;
        const auto clip = [](double v) { return int(std::clamp(v, 0.0, 255.0)); };
        FrameProbe probe;
        probe.time = decoder.seconds(f->best_effort_timestamp);
        // Y 81, U 90, V 240 become 65, -38 and 112 after the offsets, giving r 254.4, g -0.5 and b
        // -1.0, clipped to 254, 0, 0.
        probe.r = clip(1.164 * Y + 1.596 * V);
        probe.g = clip(1.164 * Y - 0.392 * U - 0.813 * V);
        probe.b = clip(1.164 * Y + 2.017 * U);
        probes.push_back(probe);
    });
    return probes;
}

// Succeeds only if at least one frame was decoded and all of them were planar float.
bool DecodeAudio(const std::string &path, DecodedAudio *audio)
{
    *audio = {};
    Decoder decoder(path, AVMEDIA_TYPE_AUDIO);
    if (decoder.index < 0)
        return false;
    bool first = true;
    bool planar = true;
    decoder.run([&](const AVFrame *f) {
        if (f->format != AV_SAMPLE_FMT_FLTP) {
            planar = false;
            return;
        }
        if (first) {
            audio->sampleRate = f->sample_rate;
            audio->channels = f->ch_layout.nb_channels;
            audio->start = decoder.seconds(f->best_effort_timestamp);
            first = false;
        }
        const auto *l = reinterpret_cast<const float *>(f->data[0]);
        // Mono sound is copied to both sides; channels beyond the second are ignored.
        const auto *r = reinterpret_cast<const float *>(f->data[f->ch_layout.nb_channels > 1 ? 1 : 0]);
        audio->left.insert(audio->left.end(), l, l + f->nb_samples);
        audio->right.insert(audio->right.end(), r, r + f->nb_samples);
    });
    return !first && planar;
}

// Goertzel filter: the amplitude of one frequency within a stretch of samples. A sine of amplitude
// 0.5 at 1000 Hz, measured over 480 samples at 48000 Hz, gives about 0.5. A start past the end
// gives 0, and a stretch that overruns is shortened.
double ToneLevel(const std::vector<float> &samples, size_t from, size_t count, double frequency,
                 int sampleRate)
{
    if (from >= samples.size() || count == 0)
        return 0;
    count = std::min(count, samples.size() - from);
    const double coefficient = 2 * std::cos(2 * M_PI * frequency / sampleRate);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < count; ++i) {
        const double s0 = samples[from + i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    // Rounding can push the power just below zero, and its square root would be NaN.
    return 2 * std::sqrt(std::max(0.0, power)) / double(count);
}

StepReport MeasureStep(const std::string &path, int x, int y, double toneFrequency, double toneDelaySeconds)
{
    StepReport report;
    const std::vector<FrameProbe> frames = ProbeVideoFrames(path, x, y);
    if (frames.size() < 2) {
        report.error = "no frames";
        return report;
    }
    size_t red = 0;
    while (red < frames.size() && !(frames[red].r > 150 && frames[red].g < 80))
        ++red;
    // The change needs a frame on each side: red - 1 is used as an index below.
    if (red == 0 || red == frames.size()) {
        report.error = "no red frame after a frame without red";
        return report;
    }
    // The picture changed somewhere between these two frames, so the tone is expected within the
    // same interval, shifted by its delay.
    report.earliest = frames[red - 1].time + toneDelaySeconds;
    report.latest = frames[red].time + toneDelaySeconds;
    report.videoStart = frames.front().time;
    report.videoEnd = frames.back().time + 1.0 / 15;

    DecodedAudio audio;
    if (!DecodeAudio(path, &audio)) {
        report.error = "no sound";
        return report;
    }
    const int rate = audio.sampleRate;
    report.audioStart = audio.start;
    report.audioEnd = audio.start + double(audio.left.size()) / rate;
    // The search starts one second before the last frame without red, or at the start of the
    // sound. With that frame at 3.0 s, sound from 0 and 48000 Hz, from is 96000; the steady level
    // is then measured from 4.0 to 4.5 s.
    const size_t from = size_t(std::max(0.0, (frames[red - 1].time - 1.0 - audio.start) * rate));
    if (from + size_t(2 * rate) + size_t(rate / 2) > audio.left.size()) {
        report.error = "the sound ends before the tone could be measured";
        return report;
    }
    const double steady =
        ToneLevel(audio.left, from + size_t(2 * rate), size_t(rate / 2), toneFrequency, rate);
    // Half of a near-zero level would be reached by noise, so a faint tone is reported and not
    // searched for.
    if (steady < 0.05) {
        report.error = "no steady tone: " + std::to_string(steady);
        return report;
    }
    const size_t window = size_t(rate / 100), hop = size_t(rate / 1000);
    size_t onset = from;
    while (onset + window < audio.left.size() &&
           ToneLevel(audio.left, onset, window, toneFrequency, rate) < steady / 2)
        onset += hop;
    // A window half filled with tone reads about half the steady level, so the onset lies at its
    // middle. At 48000 Hz the window is 480 samples: a tone from sample 150000 stops the search
    // near 149760, and adding 240 gives 3.125 s.
    report.toneAt = audio.start + double(onset + window / 2) / rate;
    report.measured = true;
    return report;
}

} // namespace zorva::recorder::test
