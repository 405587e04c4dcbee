#include "sink_writer_ffmpeg.h"

#include "picture_convert.h"
#include "status_linux.h"

#include "runner/recorder/clock.h"
#include "runner/recorder/lent_buffers.h"

#include <QLoggingCategory>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace zorva::recorder::linux_backend {

namespace {

Q_LOGGING_CATEGORY(lcWriter, "zorva.recorder.ffmpeg", QtWarningMsg)

using linux_status::FromAverror;

// How long the muxer may hold packets back to interleave the streams, in AV_TIME_BASE units.
constexpr int64_t kMaxInterleaveDelta = AV_TIME_BASE;
// Video timestamps: 90 kHz, fine enough for measured grab times.
constexpr AVRational kVideoTimeBase{1, 90'000};
constexpr AVRational kHnsTimeBase{1, int(kHnsPerSecond)};
// Audio blocks that may wait for the encoder, over all audio streams.
constexpr size_t kAudioJobs = 1024;
// Pictures that may wait to be converted: as many as a grabber lends out (more would only be copies
// of pictures given without a hold, a frame's size each).
constexpr size_t kPicturesWaiting = kLentFrameBuffers;
// A gap in the audio's sample times longer than 1 / this of a second is filled with silence.
constexpr int kAudioGapTolerance = 100;

// What the encoding thread has to do next.
struct Job
{
    uint32_t stream = 0;
    int slot = -1;    // video: the frame it is converted into
    size_t bytes = 0; // audio: PCM bytes at the front of the stream's ring
    int64_t timeHns = 0;
    // Video: the picture's top row, the step to the row below, and what keeps the picture there until
    // it is converted (the grabber's lent buffer, or nothing when it was copied into the slot's own).
    const uint8_t *top = nullptr;
    ptrdiff_t down = 0;
    std::shared_ptr<const void> hold = nullptr;
};

struct Stream
{
    bool video = true;
    AVStream *st = nullptr;
    AVCodecContext *enc = nullptr;
    bool inputSet = false;
    bool flushed = false;

    // Video.
    PictureConverter converter; // the grabbed picture into the encoder's 4:2:0
    int bytesPerPixel = 4;
    std::vector<AVFrame *> pool;
    int64_t lastPts = INT64_MIN;
    int64_t frameDuration = 0; // in kVideoTimeBase

    // Audio.
    AudioInputFormat audioIn;
    SwrContext *swr = nullptr;
    AVAudioFifo *fifo = nullptr;
    AVFrame *aacFrame = nullptr;
    uint8_t **planar = nullptr; // converted samples of one job
    int planarCapacity = 0;     // in samples per channel
    std::vector<uint8_t> ring;  // queued PCM
    size_t ringHead = 0, ringSize = 0;
    std::vector<uint8_t> scratch; // one job's PCM, taken out of the ring
    int64_t nextPts = -1;         // in samples
};

class FfmpegSinkWriter final : public SinkWriter
{
public:
    FfmpegSinkWriter(const FfmpegWriterOptions &options, std::string path)
        : m_options(options), m_path(std::move(path))
    {}
    ~FfmpegSinkWriter() override;

    Hresult open();

    Hresult addVideoStream(const VideoStreamFormat &format, uint32_t *streamIndex) override;
    Hresult setVideoInput(uint32_t streamIndex, const VideoInputFormat &format) override;
    Hresult addAudioStream(const AudioStreamFormat &format, uint32_t *streamIndex) override;
    Hresult setAudioInput(uint32_t streamIndex, const AudioInputFormat &format) override;
    Hresult beginWriting() override;
    Hresult writeSample(uint32_t streamIndex, const MediaSample &sample) override;
    Hresult finalize() override;
    int64_t queuedSamples(uint32_t streamIndex) const override;

private:
    enum class State { Configuring, Writing, Finished };

    Hresult writeVideo(Stream &s, uint32_t index, const MediaSample &sample);
    Hresult writeAudio(Stream &s, uint32_t index, const MediaSample &sample);
    bool pushJob(Job job); // under m_mutex
    std::shared_ptr<const void> copyOf(const uint8_t *top, ptrdiff_t down, ptrdiff_t row, int height);
    void convertLoop();
    Hresult convertJob(Job &job);
    void encodeLoop();
    Hresult encodeJob(Job &job);
    Hresult encodeAudioJob(Stream &s, const Job &job);
    Hresult sendAacFrames(Stream &s, bool flush);
    Hresult fillSilence(Stream &s, int64_t samples);
    Hresult sendFrame(Stream &s, AVFrame *frame);
    void noteError(Hresult hr, const char *what);
    Hresult error() const;
    void stopThreads();
    void release();

    const FfmpegWriterOptions m_options;
    const std::string m_path;
    State m_state = State::Configuring;
    AVFormatContext *m_fmt = nullptr;
    bool m_headerWritten = false;
    AVPacket *m_packet = nullptr;
    std::vector<Stream> m_streams;

    std::mutex m_produce;                // one producer at a time per writer
    mutable std::mutex m_mutex;          // the queues, the free slots and copies, the rings, the error
    std::condition_variable m_wake;      // the encoding thread: a job, or the end
    std::condition_variable m_toConvert; // the converting thread: a picture, or the end
    std::condition_variable m_slotFree;  // the converting thread: a converted frame is free again
    std::deque<Job> m_pictures;          // video waiting to be converted; at most kPicturesWaiting
    std::vector<Job> m_jobs;             // a ring of fixed capacity: converted video and audio to encode
    size_t m_jobHead = 0, m_jobCount = 0;
    std::vector<std::vector<int>> m_freeSlots; // per stream: converted frames nobody uses
    std::vector<std::unique_ptr<std::vector<uint8_t>>> m_spareCopies; // for pictures given without a hold
    size_t m_audioJobs = 0;   // audio's share of the queue is bounded, so video always finds room
    bool m_finishing = false; // the encoding thread ends once its queue is empty
    bool m_converted = false; // the converting thread ends once its queue is empty
    size_t m_converting = 0;  // 1 while the front picture is converted into a slot it already holds
    Hresult m_error = kOk;
    std::thread m_converter;
    std::thread m_encoder;
    Hresult m_finalStatus = kOk;
};

FfmpegSinkWriter::~FfmpegSinkWriter()
{
    stopThreads();
    release();
}

Hresult FfmpegSinkWriter::open()
{
    const AVOutputFormat *container = av_guess_format(nullptr, m_path.c_str(), nullptr);
    if (!container)
        return linux_status::kUnsupportedContainer;
    int rc = avformat_alloc_output_context2(&m_fmt, container, nullptr, m_path.c_str());
    if (rc < 0 || !m_fmt)
        return rc < 0 ? FromAverror(rc) : linux_status::kUnsupportedContainer;
    // Every packet leaves the process as soon as the muxer has it: with fragments, a crash loses
    // only the fragment being built.
    m_fmt->flush_packets = 1;
    // The muxer holds packets back until every stream has reached their time, 10 s by default: a
    // stalled audio source would hold the video too, and a crash would find nothing written. A
    // second at most.
    m_fmt->max_interleave_delta = kMaxInterleaveDelta;
    rc = avio_open(&m_fmt->pb, m_path.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0)
        return FromAverror(rc);
    m_packet = av_packet_alloc();
    return m_packet ? kOk : kOutOfMemory;
}

Hresult FfmpegSinkWriter::addVideoStream(const VideoStreamFormat &format, uint32_t *streamIndex)
{
    if (m_state != State::Configuring)
        return kInvalidRequest;
    if (format.width <= 0 || format.height <= 0 || (format.width | format.height) & 1 ||
        format.frameRateNum <= 0 || format.frameRateDen <= 0 || format.bitrate <= 0)
        return kInvalidArg;
    const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        return kCodecNotFound;
    Stream s;
    s.video = true;
    s.st = avformat_new_stream(m_fmt, nullptr);
    s.enc = avcodec_alloc_context3(codec);
    if (!s.st || !s.enc) {
        avcodec_free_context(&s.enc);
        return kOutOfMemory;
    }
    s.enc->width = format.width;
    s.enc->height = format.height;
    s.enc->pix_fmt = AV_PIX_FMT_YUV420P;
    s.enc->time_base = kVideoTimeBase;
    s.enc->framerate = AVRational{format.frameRateNum, format.frameRateDen};
    s.enc->sample_aspect_ratio = AVRational{1, 1};
    s.enc->bit_rate = format.bitrate;
    s.enc->gop_size = std::max(1, m_options.keyframeSeconds * format.frameRateNum / format.frameRateDen);
    if (m_fmt->oformat->flags & AVFMT_GLOBALHEADER)
        s.enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    s.frameDuration = av_rescale_q(int64_t(format.frameRateDen) * kHnsPerSecond / format.frameRateNum,
                                   kHnsTimeBase, kVideoTimeBase);
    s.st->time_base = kVideoTimeBase;
    s.st->avg_frame_rate = s.enc->framerate;
    s.st->sample_aspect_ratio = s.enc->sample_aspect_ratio;
    *streamIndex = uint32_t(m_streams.size());
    m_streams.push_back(std::move(s));
    return kOk;
}

Hresult FfmpegSinkWriter::setVideoInput(uint32_t index, const VideoInputFormat &format)
{
    if (m_state != State::Configuring)
        return kInvalidRequest;
    if (index >= m_streams.size() || !m_streams[index].video)
        return kInvalidStream;
    Stream &s = m_streams[index];
    if (s.inputSet)
        return kInvalidRequest;
    // The encoder takes the frames at their own size and rate; no scaling, no rate conversion.
    if (format.width != s.enc->width || format.height != s.enc->height ||
        format.frameRateNum != s.enc->framerate.num || format.frameRateDen != s.enc->framerate.den)
        return kInvalidMediaType;

    AVDictionary *options = nullptr;
    if (av_dict_set(&options, "preset", m_options.preset.c_str(), 0) < 0 ||
        (!m_options.tune.empty() && av_dict_set(&options, "tune", m_options.tune.c_str(), 0) < 0)) {
        av_dict_free(&options);
        return kOutOfMemory;
    }
    const int rc = avcodec_open2(s.enc, s.enc->codec, &options);
    av_dict_free(&options);
    if (rc < 0)
        return FromAverror(rc);
    int prc = avcodec_parameters_from_context(s.st->codecpar, s.enc);
    if (prc < 0)
        return FromAverror(prc);

    // The screen's own layout; unused bits (the fourth byte of BGRx) are not looked at.
    if (const Hresult opened = s.converter.open(format.pixelFormat, format.width, format.height);
        Failed(opened))
        return opened;
    s.bytesPerPixel = BytesPerPixel(format.pixelFormat);
    const int poolSize = std::max(1, m_options.videoQueueFrames);
    for (int i = 0; i < poolSize; ++i) {
        AVFrame *frame = av_frame_alloc();
        if (!frame)
            return kOutOfMemory;
        s.pool.push_back(frame);
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = format.width;
        frame->height = format.height;
        if (av_frame_get_buffer(frame, 0) < 0)
            return kOutOfMemory;
    }
    s.inputSet = true;
    return kOk;
}

Hresult FfmpegSinkWriter::addAudioStream(const AudioStreamFormat &format, uint32_t *streamIndex)
{
    if (m_state != State::Configuring)
        return kInvalidRequest;
    if (format.sampleRate <= 0 || format.channels < 1 || format.channels > 2 || format.bitrate <= 0)
        return kInvalidArg;
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec)
        return kCodecNotFound;
    Stream s;
    s.video = false;
    // The container stream is made once the input is accepted: a stream whose input is refused is
    // left out of the file, and the recording goes on without it.
    s.enc = avcodec_alloc_context3(codec);
    if (!s.enc)
        return kOutOfMemory;
    s.enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    s.enc->sample_rate = format.sampleRate;
    av_channel_layout_default(&s.enc->ch_layout, format.channels);
    s.enc->bit_rate = format.bitrate;
    s.enc->time_base = AVRational{1, format.sampleRate};
    if (m_fmt->oformat->flags & AVFMT_GLOBALHEADER)
        s.enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    *streamIndex = uint32_t(m_streams.size());
    m_streams.push_back(std::move(s));
    return kOk;
}

Hresult FfmpegSinkWriter::setAudioInput(uint32_t index, const AudioInputFormat &format)
{
    if (m_state != State::Configuring)
        return kInvalidRequest;
    if (index >= m_streams.size() || m_streams[index].video)
        return kInvalidStream;
    Stream &s = m_streams[index];
    if (s.inputSet)
        return kInvalidRequest;
    // The AAC stream has the input's own rate and channels.
    if (format.bitsPerSample != 16 || format.sampleRate != s.enc->sample_rate ||
        format.channels != s.enc->ch_layout.nb_channels)
        return kInvalidMediaType;
    int rc = avcodec_open2(s.enc, s.enc->codec, nullptr);
    if (rc < 0)
        return FromAverror(rc);
    rc = swr_alloc_set_opts2(&s.swr, &s.enc->ch_layout, AV_SAMPLE_FMT_FLTP, format.sampleRate,
                             &s.enc->ch_layout, AV_SAMPLE_FMT_S16, format.sampleRate, 0, nullptr);
    if (rc < 0)
        return FromAverror(rc);
    rc = swr_init(s.swr);
    if (rc < 0)
        return FromAverror(rc);

    const int frameSize = s.enc->frame_size > 0 ? s.enc->frame_size : 1024;
    const size_t blockAlign = size_t(format.channels) * 2;
    s.audioIn = format;
    s.ring.assign(size_t(std::max(1, m_options.audioQueueSeconds)) * size_t(format.sampleRate) * blockAlign,
                  0);
    s.scratch.assign(s.ring.size(), 0);
    s.planarCapacity = std::max(1, m_options.audioQueueSeconds) * format.sampleRate;
    if (av_samples_alloc_array_and_samples(&s.planar, nullptr, format.channels, s.planarCapacity,
                                           AV_SAMPLE_FMT_FLTP, 0) < 0)
        return kOutOfMemory;
    s.fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, format.channels, s.planarCapacity + frameSize);
    s.aacFrame = av_frame_alloc();
    if (!s.fifo || !s.aacFrame)
        return kOutOfMemory;
    s.aacFrame->format = AV_SAMPLE_FMT_FLTP;
    s.aacFrame->sample_rate = format.sampleRate;
    s.aacFrame->nb_samples = frameSize;
    if (av_channel_layout_copy(&s.aacFrame->ch_layout, &s.enc->ch_layout) < 0 ||
        av_frame_get_buffer(s.aacFrame, 0) < 0)
        return kOutOfMemory;
    s.st = avformat_new_stream(m_fmt, nullptr);
    if (!s.st)
        return kOutOfMemory;
    s.st->time_base = s.enc->time_base;
    rc = avcodec_parameters_from_context(s.st->codecpar, s.enc);
    if (rc < 0)
        return FromAverror(rc);
    s.inputSet = true;
    return kOk;
}

Hresult FfmpegSinkWriter::beginWriting()
{
    if (m_state != State::Configuring)
        return kInvalidRequest;
    if (m_streams.empty())
        return kInvalidRequest;
    // A video stream needs its input; an audio stream without one is not in the file.
    for (const Stream &s : m_streams)
        if (s.video && !s.inputSet)
            return kInvalidMediaType;

    AVDictionary *options = nullptr;
    // Fragmented MP4: an empty moov first, then a moof + mdat per key frame. A file cut short by a
    // crash plays up to its last complete fragment.
    if (av_dict_set(&options, "movflags", "+frag_keyframe+empty_moov+delay_moov+default_base_moof", 0) < 0)
        return kOutOfMemory;
    const int rc = avformat_write_header(m_fmt, &options);
    av_dict_free(&options);
    if (rc < 0)
        return FromAverror(rc);
    m_headerWritten = true;

    size_t capacity = 0;
    m_freeSlots.resize(m_streams.size());
    for (size_t i = 0; i < m_streams.size(); ++i) {
        Stream &s = m_streams[i];
        if (!s.inputSet)
            continue;
        if (s.video) {
            for (int slot = int(s.pool.size()) - 1; slot >= 0; --slot)
                m_freeSlots[i].push_back(slot);
            capacity += s.pool.size();
        } else {
            capacity += kAudioJobs;
        }
    }
    m_jobs.assign(capacity, Job{});
    try {
        m_encoder = std::thread([this] { encodeLoop(); });
        m_converter = std::thread([this] { convertLoop(); });
    } catch (const std::system_error &) {
        stopThreads();
        return kOutOfMemory;
    }
    m_state = State::Writing;
    qCInfo(lcWriter, "writing %s: %zu stream(s), preset %s", m_path.c_str(), m_streams.size(),
           m_options.preset.c_str());
    return kOk;
}

Hresult FfmpegSinkWriter::writeSample(uint32_t index, const MediaSample &sample)
{
    if (m_state != State::Writing)
        return kInvalidRequest;
    if (index >= m_streams.size())
        return kInvalidStream;
    const Hresult failed = error();
    if (Failed(failed))
        return failed;
    std::lock_guard produce(m_produce);
    Stream &s = m_streams[index];
    if (!s.inputSet)
        return kInvalidStream;
    return s.video ? writeVideo(s, index, sample) : writeAudio(s, index, sample);
}

int64_t FfmpegSinkWriter::queuedSamples(uint32_t index) const
{
    std::lock_guard lock(m_mutex);
    if (index >= m_streams.size() || index >= m_freeSlots.size())
        return -1;
    const Stream &s = m_streams[index];
    if (s.video)
        return int64_t(m_pictures.size() - m_converting) + int64_t(s.pool.size()) -
               int64_t(m_freeSlots[index].size());
    int64_t jobs = 0;
    for (size_t i = 0; i < m_jobCount; ++i)
        jobs += m_jobs[(m_jobHead + i) % m_jobs.size()].stream == index ? 1 : 0;
    return jobs;
}

bool FfmpegSinkWriter::pushJob(Job job)
{
    if (m_jobCount == m_jobs.size())
        return false;
    m_jobs[(m_jobHead + m_jobCount) % m_jobs.size()] = std::move(job);
    m_jobCount++;
    return true;
}

Hresult FfmpegSinkWriter::writeVideo(Stream &s, uint32_t index, const MediaSample &sample)
{
    const int width = s.enc->width, height = s.enc->height;
    const ptrdiff_t row = ptrdiff_t(width) * s.bytesPerPixel;
    if (!sample.data || sample.size != size_t(row) * size_t(height))
        return kInvalidArg;
    // The rows are given bottom-up; the encoder wants them from the top, so the conversion starts at
    // the top row and steps the other way.
    const ptrdiff_t up = sample.stride ? sample.stride : row;
    if (up > INT_MAX || up < -INT_MAX || (up < 0 ? -up : up) < row)
        return kInvalidArg;
    Job job{index, -1, 0, sample.timeHns, sample.data + ptrdiff_t(height - 1) * up, -up, sample.hold};
    {
        std::lock_guard lock(m_mutex);
        if (m_pictures.size() >= kPicturesWaiting)
            return kNotAccepting;
    }
    if (!job.hold) {
        // The picture is the caller's only until this returns: it is copied, as it is (a grabber that
        // lends its buffers saves this copy).
        job.hold = copyOf(job.top, job.down, row, height);
        if (!job.hold)
            return kOutOfMemory;
        job.top = static_cast<const uint8_t *>(job.hold.get());
        job.down = row;
    }
    bool queued = false;
    {
        std::lock_guard lock(m_mutex);
        try {
            m_pictures.push_back(std::move(job)); // only this producer adds: the room checked is still there
            queued = true;
        } catch (const std::bad_alloc &) {
            // The job, and with it a copy's hold, goes after the lock: that hold's release takes it.
        }
    }
    if (!queued)
        return kOutOfMemory;
    m_toConvert.notify_one();
    return kOk;
}

std::shared_ptr<const void> FfmpegSinkWriter::copyOf(const uint8_t *top, ptrdiff_t down, ptrdiff_t row,
                                                     int height)
{
    std::unique_ptr<std::vector<uint8_t>> copy;
    {
        std::lock_guard lock(m_mutex);
        if (!m_spareCopies.empty()) {
            copy = std::move(m_spareCopies.back());
            m_spareCopies.pop_back();
        }
    }
    try {
        if (!copy)
            copy = std::make_unique<std::vector<uint8_t>>();
        copy->resize(size_t(row) * size_t(height));
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    for (int y = 0; y < height; ++y)
        std::memcpy(copy->data() + ptrdiff_t(y) * row, top + ptrdiff_t(y) * down, size_t(row));
    // Back to the spares once converted (the writer outlives every job).
    std::vector<uint8_t> *raw = copy.release();
    return std::shared_ptr<const void>(raw->data(), [this, raw](const void *) {
        std::lock_guard lock(m_mutex);
        m_spareCopies.emplace_back(raw);
    });
}

Hresult FfmpegSinkWriter::writeAudio(Stream &s, uint32_t index, const MediaSample &sample)
{
    const size_t blockAlign = size_t(s.audioIn.channels) * 2;
    if (!sample.data || sample.size == 0 || sample.size % blockAlign != 0)
        return kInvalidArg;
    {
        std::lock_guard lock(m_mutex);
        if (sample.size > s.ring.size() - s.ringSize || m_audioJobs >= kAudioJobs)
            return kNotAccepting;
        size_t tail = (s.ringHead + s.ringSize) % s.ring.size();
        const size_t first = std::min(sample.size, s.ring.size() - tail);
        std::memcpy(s.ring.data() + tail, sample.data, first);
        std::memcpy(s.ring.data(), sample.data + first, sample.size - first);
        s.ringSize += sample.size;
        pushJob(Job{index, -1, sample.size, sample.timeHns});
        m_audioJobs++;
    }
    m_wake.notify_one();
    return kOk;
}

// The converting thread: each picture into a free frame of 4:2:0, then to the encoding thread. The
// grabber's buffer is free again as soon as its picture is converted, while the encoder may still
// be busy with the frames before.
void FfmpegSinkWriter::convertLoop()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_toConvert.wait(lock, [this] { return !m_pictures.empty() || m_converted; });
            if (m_pictures.empty())
                return; // finishing, and every picture is converted
            job = std::move(m_pictures.front());
        }
        const Hresult hr = Failed(error()) ? error() : convertJob(job);
        if (Failed(hr))
            noteError(hr, "converting");
        job.hold.reset();
        {
            std::lock_guard lock(m_mutex);
            m_pictures.pop_front(); // only now: the room it took stays taken until it is converted
            m_converting = 0;
            if (Failed(hr)) {
                if (job.slot >= 0)
                    m_freeSlots[job.stream].push_back(job.slot);
                continue;
            }
            pushJob(std::move(job)); // the slot it holds guarantees room in the queue
        }
        m_wake.notify_one();
    }
}

Hresult FfmpegSinkWriter::convertJob(Job &job)
{
    Stream &s = m_streams[job.stream];
    {
        std::unique_lock lock(m_mutex);
        m_slotFree.wait(lock, [&] { return !m_freeSlots[job.stream].empty(); });
        job.slot = m_freeSlots[job.stream].back();
        m_freeSlots[job.stream].pop_back();
        m_converting = 1;
    }
    if (m_options.beforeConvert)
        m_options.beforeConvert();
    AVFrame *frame = s.pool[size_t(job.slot)];
    // Normally a no-op: only an encoder that kept a reference to the frame makes it copy.
    if (av_frame_make_writable(frame) < 0)
        return kOutOfMemory;
    if (!s.converter.convert(job.top, job.down, frame))
        return kFail;
    job.hold.reset(); // converted: the grabber may grab into its buffer again
    return kOk;
}

void FfmpegSinkWriter::encodeLoop()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_jobCount > 0 || m_finishing; });
            if (m_jobCount == 0)
                return; // finishing, and everything queued is done
            job = std::move(m_jobs[m_jobHead]);
            m_jobHead = (m_jobHead + 1) % m_jobs.size();
            m_jobCount--;
            if (job.slot < 0)
                m_audioJobs--;
        }
        if (m_options.beforeEncode)
            m_options.beforeEncode();
        // After a failure the jobs are still taken off the queue, so the writers see the failure
        // instead of a full queue.
        const Hresult hr = Failed(error()) ? error() : encodeJob(job);
        if (Failed(hr))
            noteError(hr, "encoding");
        if (job.slot >= 0) {
            {
                std::lock_guard lock(m_mutex);
                m_freeSlots[job.stream].push_back(job.slot);
            }
            m_slotFree.notify_one();
        }
    }
}

Hresult FfmpegSinkWriter::encodeJob(Job &job)
{
    Stream &s = m_streams[job.stream];
    if (!s.video)
        return encodeAudioJob(s, job);
    AVFrame *frame = s.pool[size_t(job.slot)];
    int64_t pts = av_rescale_q(job.timeHns, kHnsTimeBase, kVideoTimeBase);
    if (pts <= s.lastPts)
        pts = s.lastPts + 1; // strictly increasing, even for two grabs in the same tick
    s.lastPts = pts;
    frame->pts = pts;
    return sendFrame(s, frame);
}

Hresult FfmpegSinkWriter::encodeAudioJob(Stream &s, const Job &job)
{
    {
        // Take the job's PCM out of the ring.
        std::lock_guard lock(m_mutex);
        const size_t first = std::min(job.bytes, s.ring.size() - s.ringHead);
        std::memcpy(s.scratch.data(), s.ring.data() + s.ringHead, first);
        std::memcpy(s.scratch.data() + first, s.ring.data(), job.bytes - first);
        s.ringHead = (s.ringHead + job.bytes) % s.ring.size();
        s.ringSize -= job.bytes;
    }
    const int64_t at = av_rescale_q(std::max<int64_t>(0, job.timeHns), kHnsTimeBase, s.enc->time_base);
    if (s.nextPts < 0) { // the first block places the stream on the recording's time line
        s.nextPts = at;
    } else {
        // A block that starts later than the stream has come (a block the writer refused, or a
        // source that skipped time) gets silence before it, so what follows keeps its place.
        const int64_t gap = at - (s.nextPts + av_audio_fifo_size(s.fifo));
        if (gap > s.enc->sample_rate / kAudioGapTolerance) {
            const Hresult hr = fillSilence(s, gap);
            if (Failed(hr))
                return hr;
        }
    }
    const int samples = int(job.bytes / (size_t(s.audioIn.channels) * 2));
    const uint8_t *in[1] = {s.scratch.data()};
    const int converted = swr_convert(s.swr, s.planar, s.planarCapacity, in, samples);
    if (converted < 0)
        return FromAverror(converted);
    if (av_audio_fifo_write(s.fifo, reinterpret_cast<void **>(s.planar), converted) < converted)
        return kOutOfMemory;
    return sendAacFrames(s, false);
}

Hresult FfmpegSinkWriter::fillSilence(Stream &s, int64_t samples)
{
    // In pieces no longer than the conversion buffer, encoding as it goes, so memory stays bounded.
    while (samples > 0) {
        const int count = int(std::min<int64_t>(samples, s.planarCapacity));
        for (int channel = 0; channel < s.audioIn.channels; ++channel)
            std::memset(s.planar[channel], 0, size_t(count) * sizeof(float));
        if (av_audio_fifo_write(s.fifo, reinterpret_cast<void **>(s.planar), count) < count)
            return kOutOfMemory;
        const Hresult hr = sendAacFrames(s, false);
        if (Failed(hr))
            return hr;
        samples -= count;
    }
    return kOk;
}

Hresult FfmpegSinkWriter::sendAacFrames(Stream &s, bool flush)
{
    const int frameSize = s.enc->frame_size > 0 ? s.enc->frame_size : 1024;
    while (av_audio_fifo_size(s.fifo) >= frameSize || (flush && av_audio_fifo_size(s.fifo) > 0)) {
        const int count = std::min(frameSize, av_audio_fifo_size(s.fifo));
        if (av_frame_make_writable(s.aacFrame) < 0)
            return kOutOfMemory;
        s.aacFrame->nb_samples = count; // only the last frame of a recording is short
        if (av_audio_fifo_read(s.fifo, reinterpret_cast<void **>(s.aacFrame->data), count) < count)
            return kFail;
        s.aacFrame->pts = s.nextPts;
        s.nextPts += count;
        const Hresult hr = sendFrame(s, s.aacFrame);
        if (Failed(hr))
            return hr;
    }
    return kOk;
}

// Sends frame (or, with nullptr, the end of the stream) and writes every packet that comes out.
// Encoding thread, or the finalising thread once the encoding thread has ended.
Hresult FfmpegSinkWriter::sendFrame(Stream &s, AVFrame *frame)
{
    int rc = avcodec_send_frame(s.enc, frame);
    if (rc < 0)
        return FromAverror(rc);
    for (;;) {
        rc = avcodec_receive_packet(s.enc, m_packet);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return kOk;
        if (rc < 0)
            return FromAverror(rc);
        if (m_packet->duration <= 0)
            m_packet->duration = s.video ? s.frameDuration : 1;
        av_packet_rescale_ts(m_packet, s.enc->time_base, s.st->time_base);
        m_packet->stream_index = s.st->index;
        rc = av_interleaved_write_frame(m_fmt, m_packet); // takes the packet's data, leaves it blank
        if (rc < 0)
            return FromAverror(rc);
    }
}

void FfmpegSinkWriter::noteError(Hresult hr, const char *what)
{
    std::lock_guard lock(m_mutex);
    if (Succeeded(m_error)) {
        m_error = hr;
        qCWarning(lcWriter, "%s %s failed (%s); later samples are refused", m_path.c_str(), what,
                  HresultText(hr).c_str());
    }
}

Hresult FfmpegSinkWriter::error() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

Hresult FfmpegSinkWriter::finalize()
{
    if (m_state == State::Finished)
        return m_finalStatus;
    if (m_state != State::Writing)
        return kInvalidRequest;
    stopThreads(); // converts and encodes everything queued first
    Hresult hr = error();
    for (Stream &s : m_streams) {
        if (Failed(hr))
            break;
        if (!s.inputSet)
            continue;
        if (!s.video)
            hr = sendAacFrames(s, true);
        if (Succeeded(hr))
            hr = sendFrame(s, nullptr);
        s.flushed = true;
    }
    const int trailer = av_write_trailer(m_fmt);
    if (Succeeded(hr) && trailer < 0)
        hr = FromAverror(trailer);
    const int closed = avio_closep(&m_fmt->pb);
    if (Succeeded(hr) && closed < 0)
        hr = FromAverror(closed);
    m_state = State::Finished;
    m_finalStatus = hr;
    if (Failed(hr))
        qCWarning(lcWriter, "%s could not be completed (%s)", m_path.c_str(), HresultText(hr).c_str());
    return hr;
}

void FfmpegSinkWriter::stopThreads()
{
    // The converting thread first: what it converts goes to the encoder, which is still running.
    {
        std::lock_guard lock(m_mutex);
        m_converted = true;
    }
    m_toConvert.notify_all();
    if (m_converter.joinable())
        m_converter.join();
    {
        std::lock_guard lock(m_mutex);
        m_finishing = true;
    }
    m_wake.notify_all();
    if (m_encoder.joinable())
        m_encoder.join();
}

void FfmpegSinkWriter::release()
{
    for (Stream &s : m_streams) {
        avcodec_free_context(&s.enc);
        s.converter.close();
        for (AVFrame *&frame : s.pool)
            av_frame_free(&frame);
        swr_free(&s.swr);
        if (s.fifo)
            av_audio_fifo_free(s.fifo);
        s.fifo = nullptr;
        av_frame_free(&s.aacFrame);
        if (s.planar)
            av_freep(&s.planar[0]);
        av_freep(&s.planar);
    }
    m_streams.clear();
    av_packet_free(&m_packet);
    if (m_fmt) {
        // A writer dropped without finalize (a start that failed late) closes its file as it is.
        if (m_fmt->pb)
            avio_closep(&m_fmt->pb);
        avformat_free_context(m_fmt);
        m_fmt = nullptr;
    }
}

} // namespace

void QuietFfmpegLogs()
{
    av_log_set_level(AV_LOG_WARNING);
}

FfmpegSinkWriterFactory::FfmpegSinkWriterFactory(FfmpegWriterOptions options) : m_options(std::move(options))
{}

Hresult FfmpegSinkWriterFactory::create(const std::string &path, std::unique_ptr<SinkWriter> *writer)
{
    auto made = std::make_unique<FfmpegSinkWriter>(m_options, path);
    const Hresult hr = made->open();
    if (Failed(hr)) {
        qCWarning(lcWriter, "cannot create %s (%s)", path.c_str(), HresultText(hr).c_str());
        return hr;
    }
    *writer = std::move(made);
    return kOk;
}

} // namespace zorva::recorder::linux_backend
