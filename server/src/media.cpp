/*
 * Probes MP4 files, takes thumbnails from them, copies time ranges, finds silence and re-encodes
 * chosen parts, using the FFmpeg C libraries. FFmpeg contexts, frames and packets sit in
 * unique_ptr aliases with small deleters, so a throw at nearly any step still releases them. Two
 * routes lead to a new MP4: copy_range moves compressed packets across with shifted timestamps,
 * while keep_parts decodes, maps times through TimeMap and encodes again. The result of
 * find_silences is meant to go through parts_without_silence, whose output fits what keep_parts
 * demands. Functions share no state apart from FFmpeg's log level, so calls on different files
 * need no order.
 */
#include "media.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>

namespace zorva::media {

namespace {

// Turns an FFmpeg error code into text. The buffer is local, so the return copies it into a string
// before it goes out of scope.
std::string av_error(int code)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

// The FFmpeg close functions take the address of a pointer so they can null it. The deleters here
// pass the address of their own parameter, and unique_ptr drops its copy itself.
struct InputCloser
{
    void operator()(AVFormatContext *c) const { avformat_close_input(&c); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;

struct CodecCloser
{
    void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
using Codec = std::unique_ptr<AVCodecContext, CodecCloser>;

struct FrameFree
{
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
using Frame = std::unique_ptr<AVFrame, FrameFree>;

struct PacketFree
{
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};
using Packet = std::unique_ptr<AVPacket, PacketFree>;

struct OutputCloser
{
    void operator()(AVFormatContext *c) const
    {
        // Freeing the context does not close its file, so the file is closed first. pb is still
        // null when a throw came before avio_open, and formats marked AVFMT_NOFILE do their own
        // I/O.
        if (c->pb && !(c->oformat->flags & AVFMT_NOFILE)) {
            avio_closep(&c->pb);
        }
        avformat_free_context(c);
    }
};
using Output = std::unique_ptr<AVFormatContext, OutputCloser>;

// Opens the container and reads a little of it, because codec parameters and durations may be
// missing from the header alone.
Input open_input(const std::string &path)
{
    AVFormatContext *raw = nullptr;
    int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    if (rc < 0) {
        throw MediaError("cannot open media: " + av_error(rc));
    }
    // Ownership starts here and not earlier: avformat_open_input frees the context itself when it
    // fails, so there is nothing to release on the throw above.
    Input in(raw);
    rc = avformat_find_stream_info(in.get(), nullptr);
    if (rc < 0) {
        throw MediaError("cannot read stream info: " + av_error(rc));
    }
    return in;
}

// Builds a ready decoder for one stream. The stream's parameters, such as size and codec setup
// data, must be in the context before avcodec_open2, since decoders read them while opening.
Codec open_decoder(const AVStream *st)
{
    const AVCodec *dec = avcodec_find_decoder(st->codecpar->codec_id);
    if (dec == nullptr) {
        throw MediaError("no decoder for the stream");
    }
    Codec ctx(avcodec_alloc_context3(dec));
    if (!ctx || avcodec_parameters_to_context(ctx.get(), st->codecpar) < 0) {
        throw MediaError("cannot set up the decoder");
    }
    int rc = avcodec_open2(ctx.get(), dec, nullptr);
    if (rc < 0) {
        throw MediaError("cannot open the decoder: " + av_error(rc));
    }
    return ctx;
}

Frame new_frame()
{
    Frame f(av_frame_alloc());
    if (!f) {
        throw MediaError("out of memory");
    }
    return f;
}

Packet new_packet()
{
    Packet p(av_packet_alloc());
    if (!p) {
        throw MediaError("out of memory");
    }
    return p;
}

// Converts a timestamp from the stream's own time base to milliseconds: with a base of 1/15360,
// 7680 becomes 500. Callers test for AV_NOPTS_VALUE first, because that marker would otherwise be
// scaled like a number.
int64_t stream_ms(const AVStream *st, int64_t ts)
{
    return av_rescale_q(ts, st->time_base, AVRational{1, 1000});
}

} // namespace

void quiet_logs()
{
    // The level is global to the process, so it also governs messages from work running in other
    // threads.
    av_log_set_level(AV_LOG_ERROR);
}

// Reads the facts from the container and stream headers without opening a decoder. A file with
// audio alone is refused by the check at the end, so a returned MediaInfo has has_video set.
MediaInfo probe(const std::string &path)
{
    Input in = open_input(path);
    MediaInfo info;
    int64_t longest = 0;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVStream *st = in->streams[i];
        // The first video stream decides the size; a later one fails this test and leaves width
        // and height as they are.
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !info.has_video) {
            info.has_video = true;
            info.width = st->codecpar->width;
            info.height = st->codecpar->height;
        } else if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            info.has_audio = true;
        }
        // Stream durations are in the stream's own time base and are kept as a fallback for a
        // container that states no length.
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
            longest = std::max(longest, stream_ms(st, st->duration));
        }
    }
    if (in->duration != AV_NOPTS_VALUE && in->duration > 0) {
        // The container's duration is in microseconds (AV_TIME_BASE), hence the division: 2500000
        // becomes 2500 ms.
        info.duration_ms = in->duration / 1000;
    } else {
        info.duration_ms = longest;
    }
    if (!info.has_video) {
        throw MediaError("the file holds no video stream");
    }
    return info;
}

// Seeks near the wanted moment, decodes until a late enough frame appears, scales it, encodes it
// as one MJPEG packet and writes that packet as the file. Nothing is created on disk until the
// encoded picture is complete in memory.
void make_thumbnail(const std::string &video_path, const std::string &jpeg_path, int max_width)
{
    Input in = open_input(video_path);
    int vs = av_find_best_stream(in.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (vs < 0) {
        throw MediaError("the file holds no video stream");
    }
    AVStream *st = in->streams[vs];
    Codec dec = open_decoder(st);

    int64_t duration_ms = in->duration != AV_NOPTS_VALUE ? in->duration / 1000 : 0;
    // A 9 s video gives min(1000, 3000) = 1000 ms, a 1.5 s one gives 500 ms. An unknown duration
    // counts as 0, which skips the seek and takes the first frame.
    int64_t target_ms = std::min<int64_t>(1000, duration_ms / 3);
    if (target_ms > 0) {
        // Decoding has to begin at a key frame, so the seek lands at or before the target and the
        // loop below discards the frames in between. The time is in the stream's time base because
        // a stream index is passed.
        av_seek_frame(in.get(), vs, av_rescale_q(target_ms, AVRational{1, 1000}, st->time_base),
                      AVSEEK_FLAG_BACKWARD);
    }

    Packet pkt = new_packet();
    Frame frame = new_frame();
    Frame picked;
    bool flushing = false;
    // Each round feeds at most one packet and then takes out the frames the decoder has ready.
    // When reading ends, for whatever reason, a null packet switches the decoder to draining,
    // since it may hold back frames for reordering.
    while (!picked) {
        if (!flushing) {
            int rc = av_read_frame(in.get(), pkt.get());
            if (rc < 0) {
                flushing = true;
                avcodec_send_packet(dec.get(), nullptr);
            } else {
                if (pkt->stream_index == vs) {
                    avcodec_send_packet(dec.get(), pkt.get());
                }
                av_packet_unref(pkt.get());
            }
        }
        while (true) {
            int rc = avcodec_receive_frame(dec.get(), frame.get());
            if (rc == AVERROR(EAGAIN)) {
                break;
            }
            // Before draining, a decode error just ends this round and the next packet is tried.
            // While draining, it means no more frames will come, and throwing is what ends the
            // outer loop.
            if (rc < 0) {
                if (flushing) {
                    throw MediaError("no frame could be decoded");
                }
                break;
            }
            int64_t pts = frame->best_effort_timestamp;
            // A frame without a timestamp cannot be compared with the target, so it is accepted.
            // While draining, the first frame will do even if it is early, because nothing later
            // may follow.
            bool late_enough = pts == AV_NOPTS_VALUE || stream_ms(st, pts) >= target_ms;
            if (late_enough || flushing) {
                picked = new_frame();
                // Moves the picture's buffers without copying pixels and leaves frame blank.
                av_frame_move_ref(picked.get(), frame.get());
                break;
            }
            av_frame_unref(frame.get());
        }
    }

    int w = picked->width;
    int h = picked->height;
    if (w <= 0 || h <= 0) {
        throw MediaError("decoded frame has no size");
    }
    // Shrinks to max_width but does not enlarge. For 1920x1080 and 640 the result is 640x360. The
    // product is taken in 64 bits so that large sizes cannot overflow an int.
    int out_w = std::min(w, max_width);
    int out_h = static_cast<int>(static_cast<int64_t>(h) * out_w / w);
    // 4:2:0 colour stores one chroma sample for each 2x2 block, so both sides are rounded down to
    // even: 854x480 at 640 gives a height of 359, then 358. If either side ends below 2, both
    // become 2.
    out_w &= ~1;
    out_h &= ~1;
    if (out_w < 2 || out_h < 2) {
        out_w = 2;
        out_h = 2;
    }

    const AVCodec *enc_codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (enc_codec == nullptr) {
        throw MediaError("no JPEG encoder");
    }
    Codec enc(avcodec_alloc_context3(enc_codec));
    enc->width = out_w;
    enc->height = out_h;
    enc->pix_fmt = AV_PIX_FMT_YUVJ420P;
    enc->time_base = AVRational{1, 25};
    // Asks for constant quality instead of a bit rate. FF_QP2LAMBDA converts the quantizer 4 to
    // the lambda units global_quality uses, and the frame carries the same value further down.
    enc->flags |= AV_CODEC_FLAG_QSCALE;
    enc->global_quality = FF_QP2LAMBDA * 4;
    int rc = avcodec_open2(enc.get(), enc_codec, nullptr);
    if (rc < 0) {
        throw MediaError("cannot open the JPEG encoder: " + av_error(rc));
    }

    Frame scaled = new_frame();
    scaled->format = AV_PIX_FMT_YUVJ420P;
    scaled->width = out_w;
    scaled->height = out_h;
    // The buffer size is worked out from format, width and height, so those three must be set
    // before this call.
    if (av_frame_get_buffer(scaled.get(), 0) < 0) {
        throw MediaError("out of memory");
    }
    SwsContext *sws = sws_getContext(w, h, static_cast<AVPixelFormat>(picked->format), out_w, out_h,
                                     AV_PIX_FMT_YUVJ420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (sws == nullptr) {
        throw MediaError("cannot convert the frame's pixel format");
    }
    sws_scale(sws, picked->data, picked->linesize, 0, h, scaled->data, scaled->linesize);
    sws_freeContext(sws);
    scaled->pts = 0;
    scaled->quality = enc->global_quality;

    // The null frame after the picture tells the encoder that no more input follows, so it must
    // hand over what it holds. That single packet is already a complete JPEG file.
    if (avcodec_send_frame(enc.get(), scaled.get()) < 0 || avcodec_send_frame(enc.get(), nullptr) < 0) {
        throw MediaError("JPEG encoding failed");
    }
    Packet out = new_packet();
    if (avcodec_receive_packet(enc.get(), out.get()) < 0) {
        throw MediaError("JPEG encoding gave nothing");
    }
    std::FILE *f = std::fopen(jpeg_path.c_str(), "wb");
    if (f == nullptr) {
        throw MediaError("cannot write the thumbnail");
    }
    size_t written = std::fwrite(out->data, 1, static_cast<size_t>(out->size), f);
    // fclose stands first so the file is closed even after a short write. Its result counts too,
    // because buffered bytes may reach the disk only then and a full disk can show up here.
    bool ok = std::fclose(f) == 0 && written == static_cast<size_t>(out->size);
    if (!ok) {
        // Removes the partial file so that its presence is not taken for a finished thumbnail.
        std::remove(jpeg_path.c_str());
        throw MediaError("cannot write the thumbnail");
    }
}

namespace {

// Copies the packets of [start_ms, end_ms) into a new progressive MP4 (the index in front, so players
// that read it over HTTP know the whole length at once).
void copy_range(const std::string &in_path, const std::string &out_path, int64_t start_ms, int64_t end_ms)
{
    Input in = open_input(in_path);
    AVFormatContext *raw_out = nullptr;
    int rc = avformat_alloc_output_context2(&raw_out, nullptr, "mp4", out_path.c_str());
    if (rc < 0 || raw_out == nullptr) {
        throw MediaError("cannot create the output: " + av_error(rc));
    }
    Output out(raw_out);

    // Input stream index to output stream index. Streams other than video and audio keep -1, and
    // the packet loop drops what belongs to them.
    std::vector<int> map(in->nb_streams, -1);
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVCodecParameters *par = in->streams[i]->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO) {
            continue;
        }
        AVStream *os = avformat_new_stream(out.get(), nullptr);
        if (os == nullptr || avcodec_parameters_copy(os->codecpar, par) < 0) {
            throw MediaError("cannot copy a stream");
        }
        // The tag may belong to the input's container. Zero lets the MP4 muxer pick one that it
        // accepts for the codec.
        os->codecpar->codec_tag = 0;
        // This is only a wish: the muxer may choose another time base while writing the header.
        // Packets are therefore rescaled to the value read from the output stream afterwards.
        os->time_base = in->streams[i]->time_base;
        map[i] = os->index;
    }
    rc = avio_open(&out->pb, out_path.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) {
        throw MediaError("cannot open the output file: " + av_error(rc));
    }
    AVDictionary *options = nullptr;
    // With faststart the muxer moves the index to the front while finishing the file, so the
    // trailer step rewrites the media data and takes longer for large files.
    av_dict_set(&options, "movflags", "+faststart", 0);
    rc = avformat_write_header(out.get(), &options);
    // avformat_write_header leaves unused entries in the dictionary. It is freed before the result
    // is checked so that the throw does not leak it.
    av_dict_free(&options);
    if (rc < 0) {
        throw MediaError("cannot write the output header: " + av_error(rc));
    }

    if (start_ms > 0) {
        // Stream index -1 means the time is given in AV_TIME_BASE units. Seeking backward reaches
        // a key frame, without which the first copied video frames could not be decoded.
        av_seek_frame(in.get(), -1, av_rescale_q(start_ms, AVRational{1, 1000}, AV_TIME_BASE_Q),
                      AVSEEK_FLAG_BACKWARD);
    }
    Packet pkt = new_packet();
    size_t in_range = 0; // packets at or after start_ms; the key-frame lead-in before it does not count
    while (av_read_frame(in.get(), pkt.get()) >= 0) {
        int si = pkt->stream_index;
        if (si < 0 || static_cast<size_t>(si) >= map.size() || map[static_cast<size_t>(si)] < 0 ||
            pkt->pts == AV_NOPTS_VALUE) {
            av_packet_unref(pkt.get());
            continue;
        }
        const AVStream *ist = in->streams[si];
        int64_t pts_ms = stream_ms(ist, pkt->pts);
        bool is_audio = ist->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
        // Video from before start_ms stays, because later frames are decoded from it; audio has no
        // such need and is dropped. Packets past the end are skipped without stopping the loop,
        // since streams are interleaved and reordered frames do not arrive in pts order.
        if (pts_ms >= end_ms || (is_audio && pts_ms < start_ms)) {
            av_packet_unref(pkt.get());
            continue;
        }
        if (pts_ms >= start_ms) {
            ++in_range;
        }
        // Makes start_ms the new zero. With start_ms = 2000 and a base of 1/15360 the shift is
        // 30720, so a key frame at 23040 (1500 ms) moves to -7680. Subtracting the same amount
        // from dts keeps the decode order and its distance to pts.
        int64_t shift = av_rescale_q(start_ms, AVRational{1, 1000}, ist->time_base);
        pkt->pts -= shift;
        if (pkt->dts != AV_NOPTS_VALUE) {
            pkt->dts -= shift;
        }
        AVStream *ost = out->streams[map[static_cast<size_t>(si)]];
        pkt->stream_index = ost->index;
        av_packet_rescale_ts(pkt.get(), ist->time_base, ost->time_base);
        // The byte position refers to the input file and means nothing in the output; -1 marks it
        // as unknown.
        pkt->pos = -1;
        // The muxer holds packets back until it can order them across streams by dts. It takes
        // over the packet's reference, so the unref after it is a no-op kept for uniformity with
        // the other paths.
        rc = av_interleaved_write_frame(out.get(), pkt.get());
        av_packet_unref(pkt.get());
        if (rc < 0) {
            throw MediaError("cannot write a packet: " + av_error(rc));
        }
    }
    // A range beyond the end of the media can still copy lead-in video from the last key frame, so
    // counting written packets would not reveal it.
    if (in_range == 0) {
        throw MediaError("nothing lies inside the requested range");
    }
    // Writes out the packets still queued and then the index, without which the file cannot be
    // played.
    rc = av_write_trailer(out.get());
    if (rc < 0) {
        throw MediaError("cannot finish the output: " + av_error(rc));
    }
}

} // namespace

void cut(const std::string &in_path, const std::string &out_path, int64_t start_ms, int64_t end_ms)
{
    // Checked before the output is opened, so a bad range does not touch an existing file.
    // copy_range relies on this and does not test the order itself.
    if (start_ms < 0 || end_ms <= start_ms) {
        throw MediaError("the end must come after the start");
    }
    copy_range(in_path, out_path, start_ms, end_ms);
}

void make_progressive(const std::string &in_path, const std::string &out_path)
{
    // A start of 0 means no seek and a shift of 0, and the largest int64 as the end keeps the end
    // test from dropping real timestamps.
    copy_range(in_path, out_path, 0, std::numeric_limits<int64_t>::max());
}

// Reads box headers and skips their contents, so even a large file costs few reads. A file that
// cannot be opened or ends early gives false, not an exception, and so does one with no fragment
// box among its first 64.
bool is_fragmented(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    // Walk the top-level boxes: a movie fragment means the file was written in pieces.
    for (int boxes = 0; in && boxes < 64; ++boxes) {
        unsigned char header[16];
        if (!in.read(reinterpret_cast<char *>(header), 8)) {
            return false;
        }
        // A box starts with a big-endian 32-bit size and a four-character type. The size includes
        // the header: bytes 00 00 00 18 mean 24, which leaves 16 bytes to skip.
        uint64_t size = (uint64_t{header[0]} << 24) | (uint64_t{header[1]} << 16) |
                        (uint64_t{header[2]} << 8) | uint64_t{header[3]};
        const std::string type(reinterpret_cast<const char *>(header) + 4, 4);
        if (type == "moof" || type == "mfra") {
            return true;
        }
        uint64_t header_size = 8;
        // Size 1 announces a 64-bit size right after the type. The header is then 16 bytes long,
        // which the skip below has to account for.
        if (size == 1) {
            if (!in.read(reinterpret_cast<char *>(header) + 8, 8)) {
                return false;
            }
            size = 0;
            for (int i = 8; i < 16; ++i) {
                size = (size << 8) | header[i];
            }
            header_size = 16;
        }
        // This test also keeps the unsigned subtraction below from wrapping round and guarantees
        // that the walk does not stand still on a size of 0.
        if (size == 0 || size < header_size) {
            return false; // runs to the end of the file, or broken
        }
        in.seekg(static_cast<std::streamoff>(size - header_size), std::ios::cur);
    }
    return false;
}

namespace {

// Mean square of one 20 ms window's samples, the loudest channel counting.
double sample_at(const AVFrame *f, int ch, int i)
{
    // Returns the sample at index i of channel ch, scaled so that full scale is about 1.0 whatever
    // the storage format.
    auto fmt = static_cast<AVSampleFormat>(f->format);
    int channels = f->ch_layout.nb_channels;
    bool planar = av_sample_fmt_is_planar(fmt) != 0;
    int plane = planar ? ch : 0;
    // Planar audio has one array per channel; packed audio interleaves them, so sample 5 of
    // channel 1 in stereo is at 5 * 2 + 1 = 11.
    int idx = planar ? i : i * channels + ch;
    // extended_data also covers channels beyond the fixed number of pointers that data can hold.
    const uint8_t *d = f->extended_data[plane];
    switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_FLT:
        return reinterpret_cast<const float *>(d)[idx];
    case AV_SAMPLE_FMT_DBL:
        return reinterpret_cast<const double *>(d)[idx];
    case AV_SAMPLE_FMT_S16:
        return reinterpret_cast<const int16_t *>(d)[idx] / 32768.0;
    case AV_SAMPLE_FMT_S32:
        return reinterpret_cast<const int32_t *>(d)[idx] / 2147483648.0;
    case AV_SAMPLE_FMT_U8:
        // Unsigned 8-bit audio has its zero at 128, so 64 becomes -0.5, as -16384 does in the
        // 16-bit case.
        return (d[idx] - 128) / 128.0;
    default:
        // Formats not listed above read as silence.
        return 0.0;
    }
}

} // namespace

// Decodes the whole audio stream, measures it in 20 ms windows and joins neighbouring quiet
// windows into stretches. Times come from counting decoded samples, not from frame timestamps, so
// 0 is the first decoded sample.
std::vector<Stretch> find_silences(const std::string &path, double threshold_db, int64_t min_ms)
{
    Input in = open_input(path);
    int as = av_find_best_stream(in.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (as < 0) {
        throw MediaError("the file holds no audio");
    }
    AVStream *st = in->streams[as];
    Codec dec = open_decoder(st);
    // Decibels to amplitude: -40 dB gives 0.01. The comparison uses the square, 0.0001, which
    // saves taking a root for each window.
    const double threshold = std::pow(10.0, threshold_db / 20.0);
    const double threshold_sq = threshold * threshold;

    std::vector<Stretch> out;
    // Windows run across frame borders, so this state lives outside the decode loop and is reset
    // by close_window.
    int64_t window_samples = 0;
    int64_t total_samples = 0;
    double window_energy = 0; // sum of squares of the loudest channel's samples so far in the window
    int64_t silent_since = -1;
    int rate = 0;

    // Judges a finished window and tracks the current quiet run through silent_since, where -1
    // means none. If quiet began at 1000 and a loud window starts at 1800, the run lasts 800 ms
    // and is stored when min_ms is 700; a shorter run is forgotten.
    auto close_window = [&](int64_t window_start_ms, int64_t window_end_ms) {
        double mean_sq = window_samples > 0 ? window_energy / static_cast<double>(window_samples) : 0.0;
        bool silent = mean_sq < threshold_sq;
        if (silent && silent_since < 0) {
            silent_since = window_start_ms;
        } else if (!silent && silent_since >= 0) {
            if (window_start_ms - silent_since >= min_ms) {
                out.push_back({silent_since, window_start_ms});
            }
            silent_since = -1;
        }
        (void)window_end_ms;
        window_samples = 0;
        window_energy = 0;
    };

    Packet pkt = new_packet();
    Frame frame = new_frame();
    bool flushing = false;
    while (true) {
        if (!flushing) {
            int rc = av_read_frame(in.get(), pkt.get());
            if (rc < 0) {
                flushing = true;
                avcodec_send_packet(dec.get(), nullptr);
            } else {
                if (pkt->stream_index == as) {
                    avcodec_send_packet(dec.get(), pkt.get());
                }
                av_packet_unref(pkt.get());
            }
        }
        int rc = 0;
        while ((rc = avcodec_receive_frame(dec.get(), frame.get())) >= 0) {
            rate = frame->sample_rate > 0 ? frame->sample_rate : 48000;
            // At 48000 Hz this is 960 samples, or 20 ms. The lower bound of 1 keeps very low rates
            // from producing a window that never fills.
            const int64_t per_window = std::max(1, rate / 50);
            const int channels = std::max(1, frame->ch_layout.nb_channels);
            for (int i = 0; i < frame->nb_samples; ++i) {
                // The loudest channel is chosen afresh for each sample, so sound on one side is
                // not averaged away by a quiet other side.
                double loudest = 0;
                for (int ch = 0; ch < channels; ++ch) {
                    double v = sample_at(frame.get(), ch, i);
                    loudest = std::max(loudest, v * v);
                }
                window_energy += loudest;
                ++window_samples;
                ++total_samples;
                if (window_samples == per_window) {
                    // The end is computed from the running total, so rounding errors do not add
                    // up: 96000 samples at 48000 Hz give 2000, and the window started at 1980.
                    int64_t end = total_samples * 1000 / rate;
                    close_window(end - 20, end);
                }
            }
            av_frame_unref(frame.get());
        }
        if (flushing) {
            break; // the decoder has given everything it held
        }
    }
    // A rate of 0 means that no frame was decoded, and the result stays empty. Otherwise the
    // leftover samples form a shorter last window, judged by its own length.
    if (rate > 0) {
        int64_t end = total_samples * 1000 / rate;
        if (window_samples > 0) {
            close_window(end - window_samples * 1000 / rate, end);
        }
        // Runs are normally stored when a loud window follows. Silence that lasts to the end has
        // none, so it is stored here.
        if (silent_since >= 0 && end - silent_since >= min_ms) {
            out.push_back({silent_since, end});
        }
    }
    return out;
}

} // namespace zorva::media

namespace zorva::media {

namespace {

struct FifoFree
{
    void operator()(AVAudioFifo *f) const { av_audio_fifo_free(f); }
};

struct SwsFree
{
    void operator()(SwsContext *s) const { sws_freeContext(s); }
};

// Where a moment of the input lands in the output, or -1 when it is cut away.
class TimeMap
{
public:
    // The parts must be sorted and must not overlap; keep_parts checks this before it builds the
    // map.
    explicit TimeMap(std::vector<Stretch> parts) : parts_(std::move(parts)) {}

    // Adds up the lengths of the parts already passed. With parts 0-1000 and 3000-5000 ms, 3.5 s
    // lands at 1.0 + 0.5 = 1.5 s. Both 2 s and exactly 1 s give -1, as ends are exclusive.
    int64_t map_us(int64_t t_us) const
    {
        int64_t before = 0;
        for (const auto &p : parts_) {
            const int64_t start = p.start_ms * 1000;
            const int64_t end = p.end_ms * 1000;
            // The moment lies in a gap before this part. Stopping here is correct because the
            // parts are sorted.
            if (t_us < start) {
                return -1;
            }
            if (t_us < end) {
                return before + (t_us - start);
            }
            before += end - start;
        }
        return -1;
    }

private:
    std::vector<Stretch> parts_;
};

// Encodes frames (or flushes with nullptr) and writes every packet the encoder gives.
void encode_and_write(AVCodecContext *enc, AVFrame *frame, AVFormatContext *out, AVStream *st, AVPacket *pkt)
{
    int rc = avcodec_send_frame(enc, frame);
    // AVERROR_EOF means the encoder was already flushed; that is let through, and the loop below
    // then finds nothing to write.
    if (rc < 0 && rc != AVERROR_EOF) {
        throw MediaError("encoding failed: " + av_error(rc));
    }
    while ((rc = avcodec_receive_packet(enc, pkt)) >= 0) {
        // Encoder and output stream count time in different units, and the muxer may have changed
        // the stream's unit while writing the header.
        av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
        pkt->stream_index = st->index;
        rc = av_interleaved_write_frame(out, pkt);
        if (rc < 0) {
            throw MediaError("cannot write a packet: " + av_error(rc));
        }
    }
    // EAGAIN means the encoder wants more input and EOF that it is fully flushed. Both are normal
    // ends of the loop; other codes are failures.
    if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) {
        throw MediaError("encoding failed: " + av_error(rc));
    }
}

} // namespace

// Walks the silences in time order and keeps what lies between the cuts. For 10000 ms, silence
// 2000-4000 and margin 100, the cut is 2100-3900 and the result is 0-2100 and 3900-10000. Silence
// over the whole length gives an empty list, which keep_parts refuses.
std::vector<Stretch> parts_without_silence(const std::vector<Stretch> &silences, int64_t duration_ms,
                                           int64_t margin_ms)
{
    std::vector<Stretch> kept;
    int64_t from = 0;
    for (const auto &s : silences) {
        int64_t cut_start = std::max<int64_t>(0, s.start_ms);
        int64_t cut_end = std::min(duration_ms, s.end_ms);
        // Margins apply only where sound adjoins. Silence 0-1000 becomes the cut 0-900, so no
        // pause is left at the very start.
        if (cut_start > 0) {
            cut_start += margin_ms;
        }
        if (cut_end < duration_ms) {
            cut_end -= margin_ms;
        }
        // Silence 5000-5450 shrinks to 5100-5350, which is 250 ms and stays in the recording. A
        // cut that starts before the previous one ended is skipped, which keeps the result sorted
        // and apart.
        if (cut_end - cut_start < 300 || cut_start < from) {
            continue;
        }
        if (cut_start > from) {
            kept.push_back({from, cut_start});
        }
        from = cut_end;
    }
    if (from < duration_ms) {
        kept.push_back({from, duration_ms});
    }
    return kept;
}

// Decodes the whole input in file order, drops what TimeMap cuts away and encodes the rest. Video
// frames take their new time from the map; audio is filtered sample by sample and timed by
// counting the samples kept, so the gaps close up.
void keep_parts(const std::string &in_path, const std::string &out_path, const std::vector<Stretch> &parts)
{
    if (parts.empty()) {
        throw MediaError("nothing to keep");
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].start_ms < 0 || parts[i].end_ms <= parts[i].start_ms ||
            (i > 0 && parts[i].start_ms < parts[i - 1].end_ms)) {
            throw MediaError("the parts to keep must be sorted, apart and not empty");
        }
    }
    const TimeMap map(parts);
    Input in = open_input(in_path);
    const int vs = av_find_best_stream(in.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int as = av_find_best_stream(in.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (vs < 0) {
        throw MediaError("the file holds no video stream");
    }
    AVStream *ivs = in->streams[vs];
    Codec vdec = open_decoder(ivs);
    // Stays null when the input has no audio; later steps test it to decide whether to do any
    // audio work.
    Codec adec;
    if (as >= 0) {
        adec = open_decoder(in->streams[as]);
    }

    AVFormatContext *raw_out = nullptr;
    int rc = avformat_alloc_output_context2(&raw_out, nullptr, "mp4", out_path.c_str());
    if (rc < 0 || raw_out == nullptr) {
        throw MediaError("cannot create the output: " + av_error(rc));
    }
    Output out(raw_out);
    // MP4 stores codec setup data once in its header. The encoders must be told before they are
    // opened, or they would put that data into the stream instead.
    const bool global_header = (out->oformat->flags & AVFMT_GLOBALHEADER) != 0;

    // Video: H.264 at the input's size, timed in microseconds.
    const AVCodec *venc_codec = avcodec_find_encoder_by_name("libx264");
    if (venc_codec == nullptr) {
        venc_codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    }
    if (venc_codec == nullptr) {
        throw MediaError("no H.264 encoder");
    }
    Codec venc(avcodec_alloc_context3(venc_codec));
    // 4:2:0 video needs even sides, so a width of 853 becomes 852; the scaler makes up the
    // difference.
    venc->width = vdec->width & ~1;
    venc->height = vdec->height & ~1;
    venc->pix_fmt = AV_PIX_FMT_YUV420P;
    // With microseconds as the unit, the value from TimeMap can be used as pts directly, and
    // uneven frame spacing survives.
    venc->time_base = AVRational{1, 1000000};
    venc->framerate = av_guess_frame_rate(in.get(), ivs, nullptr);
    if (global_header) {
        venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    AVDictionary *vopts = nullptr;
    // These options belong to libx264. Entries that another encoder does not know stay in the
    // dictionary and are freed with it.
    av_dict_set(&vopts, "preset", "superfast", 0);
    av_dict_set(&vopts, "crf", "23", 0);
    rc = avcodec_open2(venc.get(), venc_codec, &vopts);
    av_dict_free(&vopts);
    if (rc < 0) {
        throw MediaError("cannot open the H.264 encoder: " + av_error(rc));
    }
    AVStream *ovs = avformat_new_stream(out.get(), nullptr);
    // Copied after opening, because the encoder produces its setup data only then.
    if (ovs == nullptr || avcodec_parameters_from_context(ovs->codecpar, venc.get()) < 0) {
        throw MediaError("cannot add the video stream");
    }
    // A fine unit for the track: one frame at 30 fps is exactly 512 ticks.
    ovs->time_base = AVRational{1, 15360};

    // Audio: AAC at the input's rate and channels.
    Codec aenc;
    AVStream *oas = nullptr;
    std::unique_ptr<AVAudioFifo, FifoFree> fifo;
    if (adec) {
        const AVCodec *aenc_codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (aenc_codec == nullptr) {
            throw MediaError("no AAC encoder");
        }
        aenc.reset(avcodec_alloc_context3(aenc_codec));
        aenc->sample_fmt = AV_SAMPLE_FMT_FLTP;
        aenc->sample_rate = adec->sample_rate > 0 ? adec->sample_rate : 48000;
        // Falls back to stereo when the decoder reports no channels, since the encoder cannot open
        // without a layout.
        if (av_channel_layout_copy(&aenc->ch_layout, &adec->ch_layout) < 0 ||
            aenc->ch_layout.nb_channels < 1) {
            av_channel_layout_default(&aenc->ch_layout, 2);
        }
        aenc->bit_rate = 128000;
        // One tick per sample, so the pts of an audio frame is simply the number of samples sent
        // before it.
        aenc->time_base = AVRational{1, aenc->sample_rate};
        if (global_header) {
            aenc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        rc = avcodec_open2(aenc.get(), aenc_codec, nullptr);
        if (rc < 0) {
            throw MediaError("cannot open the AAC encoder: " + av_error(rc));
        }
        oas = avformat_new_stream(out.get(), nullptr);
        if (oas == nullptr || avcodec_parameters_from_context(oas->codecpar, aenc.get()) < 0) {
            throw MediaError("cannot add the audio stream");
        }
        oas->time_base = aenc->time_base;
        // Decoded frames, above all after cutting, have arbitrary lengths, while the AAC encoder
        // takes blocks of a fixed size. The FIFO sits between them and grows when more than 4096
        // samples wait.
        fifo.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, aenc->ch_layout.nb_channels, 4096));
        if (!fifo) {
            throw MediaError("out of memory");
        }
    }

    rc = avio_open(&out->pb, out_path.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) {
        throw MediaError("cannot open the output file: " + av_error(rc));
    }
    // The streams must be complete by now, as none can be added once the header is written.
    rc = avformat_write_header(out.get(), nullptr);
    if (rc < 0) {
        throw MediaError("cannot write the output header: " + av_error(rc));
    }

    Packet pkt = new_packet();
    Packet opkt = new_packet();
    Frame frame = new_frame();
    Frame converted = new_frame();
    converted->format = AV_PIX_FMT_YUV420P;
    converted->width = venc->width;
    converted->height = venc->height;
    if (av_frame_get_buffer(converted.get(), 0) < 0) {
        throw MediaError("out of memory");
    }
    std::unique_ptr<SwsContext, SwsFree> sws;
    // Keeps video times strictly rising and, still -1 at the end, shows that no frame was kept.
    int64_t last_video_us = -1;
    int64_t audio_written = 0; // samples given to the AAC encoder
    const int channels = aenc ? aenc->ch_layout.nb_channels : 0;
    std::vector<std::vector<float>> planes(static_cast<size_t>(channels));

    auto on_video_frame = [&](AVFrame *f) {
        int64_t ts = f->best_effort_timestamp;
        if (ts == AV_NOPTS_VALUE) {
            return;
        }
        int64_t out_us = map.map_us(av_rescale_q(ts, ivs->time_base, AVRational{1, 1000000}));
        // A negative time lies in a cut. A time not later than the last is dropped as well,
        // because the encoder needs rising timestamps.
        if (out_us < 0 || out_us <= last_video_us) {
            return;
        }
        last_video_us = out_us;
        // Created with the first kept frame, when the real size and pixel format of decoded
        // pictures are known, and reused after that.
        if (!sws) {
            sws.reset(sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), venc->width,
                                     venc->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr,
                                     nullptr));
            if (!sws) {
                throw MediaError("cannot convert the video frames");
            }
        }
        // The encoder may still hold a reference to the previous picture for lookahead. This gives
        // converted a buffer of its own in that case, so that picture is not overwritten.
        if (av_frame_make_writable(converted.get()) < 0) {
            throw MediaError("out of memory");
        }
        sws_scale(sws.get(), f->data, f->linesize, 0, f->height, converted->data, converted->linesize);
        converted->pts = out_us;
        encode_and_write(venc.get(), converted.get(), out.get(), ovs, opkt.get());
    };

    // Sends full blocks to the encoder and leaves the rest waiting. With 2500 samples and a block
    // of 1024, two blocks go out and 452 samples remain; final sends those as a short block, which
    // is acceptable only as the last one.
    auto drain_fifo = [&](bool final) {
        const int frame_size = aenc->frame_size > 0 ? aenc->frame_size : 1024;
        while (av_audio_fifo_size(fifo.get()) >= frame_size ||
               (final && av_audio_fifo_size(fifo.get()) > 0)) {
            const int n = std::min(frame_size, av_audio_fifo_size(fifo.get()));
            Frame af = new_frame();
            af->nb_samples = n;
            af->format = AV_SAMPLE_FMT_FLTP;
            af->sample_rate = aenc->sample_rate;
            // The buffer is sized from sample count, format and channel layout, so they are set
            // before av_frame_get_buffer.
            if (av_channel_layout_copy(&af->ch_layout, &aenc->ch_layout) < 0 ||
                av_frame_get_buffer(af.get(), 0) < 0) {
                throw MediaError("out of memory");
            }
            if (av_audio_fifo_read(fifo.get(), reinterpret_cast<void **>(af->data), n) != n) {
                throw MediaError("audio buffer failed");
            }
            af->pts = audio_written;
            audio_written += n;
            encode_and_write(aenc.get(), af.get(), out.get(), oas, opkt.get());
        }
    };

    auto on_audio_frame = [&](AVFrame *f) {
        int64_t ts = f->best_effort_timestamp;
        if (ts == AV_NOPTS_VALUE || f->sample_rate <= 0) {
            return;
        }
        const AVStream *ias = in->streams[as];
        const int64_t first_us = av_rescale_q(ts, ias->time_base, AVRational{1, 1000000});
        const int in_channels = std::max(1, f->ch_layout.nb_channels);
        for (auto &p : planes) {
            p.clear();
        }
        for (int i = 0; i < f->nb_samples; ++i) {
            // Each sample gets its own time, so a cut can fall inside a frame: at 48000 Hz sample
            // 480 lies 10000 us after the frame's start. The 64-bit product avoids overflow.
            const int64_t t_us = first_us + static_cast<int64_t>(i) * 1000000 / f->sample_rate;
            if (map.map_us(t_us) < 0) {
                continue;
            }
            for (int ch = 0; ch < channels; ++ch) {
                // If a frame has fewer channels than the encoder, its last channel is repeated, so
                // mono fills both sides of stereo.
                planes[static_cast<size_t>(ch)].push_back(
                    static_cast<float>(sample_at(f, std::min(ch, in_channels - 1), i)));
            }
        }
        // The planes grow together, so the first one's size stands for the others. The channel
        // count is tested first because planes may be empty.
        if (channels == 0 || planes[0].empty()) {
            return;
        }
        // Pointers are collected after the planes are filled, as push_back may move their storage.
        std::vector<void *> data;
        for (auto &p : planes) {
            data.push_back(p.data());
        }
        if (av_audio_fifo_write(fifo.get(), data.data(), static_cast<int>(planes[0].size())) < 0) {
            throw MediaError("audio buffer failed");
        }
        drain_fifo(false);
    };

    // Takes out the frames that are ready after a packet or a flush. Any negative code, including
    // a decode error, ends the loop, and the caller carries on with the next packet.
    auto receive_all = [&](AVCodecContext *dec, bool video) {
        while (avcodec_receive_frame(dec, frame.get()) >= 0) {
            if (video) {
                on_video_frame(frame.get());
            } else {
                on_audio_frame(frame.get());
            }
            av_frame_unref(frame.get());
        }
    };

    while (av_read_frame(in.get(), pkt.get()) >= 0) {
        if (pkt->stream_index == vs) {
            avcodec_send_packet(vdec.get(), pkt.get());
            receive_all(vdec.get(), true);
        } else if (adec && pkt->stream_index == as) {
            avcodec_send_packet(adec.get(), pkt.get());
            receive_all(adec.get(), false);
        }
        av_packet_unref(pkt.get());
    }
    // Flushing goes from front to back: the decoder's held frames first, then the encoder, which
    // accepts no more frames once it has been given null.
    avcodec_send_packet(vdec.get(), nullptr);
    receive_all(vdec.get(), true);
    encode_and_write(venc.get(), nullptr, out.get(), ovs, opkt.get());
    if (adec) {
        avcodec_send_packet(adec.get(), nullptr);
        receive_all(adec.get(), false);
        // The short last block must go out after the decoder is empty and before the encoder is
        // flushed, or the final samples would be lost.
        drain_fifo(true);
        encode_and_write(aenc.get(), nullptr, out.get(), oas, opkt.get());
    }
    if (last_video_us < 0) {
        throw MediaError("no video frame lies inside the parts to keep");
    }
    rc = av_write_trailer(out.get());
    if (rc < 0) {
        throw MediaError("cannot finish the output: " + av_error(rc));
    }
}

} // namespace zorva::media
