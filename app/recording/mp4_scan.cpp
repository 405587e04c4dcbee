/*
 * Walks the top-level boxes of a fragmented MP4 and reports how much of it is whole, with the
 * picture size, sample count and duration of its first video track. A moov gives the list of
 * tracks; each moof is parsed into pending runs, which are added to those tracks only when the
 * mdat right after it fits in the file. The walk stops at the first box that is torn, unreadable
 * or out of order and keeps what was counted up to there. Media is stepped over by its size, while
 * index boxes are read into memory and parsed with bounds-checked reads.
 */
#include "mp4_scan.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>

#include <algorithm>
#include <limits>
#include <optional>

namespace zorva {

namespace {

// An index box larger than this is no index the recorder wrote: the scan stops there.
constexpr qint64 kIndexLimit = 16 * 1024 * 1024;

// The first letter goes into the top byte, as in a big-endian read, so a type read by u32 can be
// compared as a number: "moov" is 0x6D6F6F76. The casts to quint8 stop a negative char from
// spilling ones into the higher bytes.
constexpr quint32 fourcc(const char (&s)[5])
{
    return quint32(quint8(s[0])) << 24 | quint32(quint8(s[1])) << 16 | quint32(quint8(s[2])) << 8 |
           quint32(quint8(s[3]));
}

// Sums stick at the largest value instead of wrapping round to a small, believable one. The test
// subtracts first, so it cannot overflow itself.
quint64 saturatingAdd(quint64 a, quint64 b)
{
    return a > std::numeric_limits<quint64>::max() - b ? std::numeric_limits<quint64>::max() : a + b;
}

quint64 saturatingMul(quint64 a, quint64 b)
{
    return b != 0 && a > std::numeric_limits<quint64>::max() / b ? std::numeric_limits<quint64>::max()
                                                                 : a * b;
}

// Big-endian reads inside one box's bytes; a read past the end marks the reader bad and gives 0.
class Reader
{
public:
    Reader(const QByteArray &data, qint64 from, qint64 to) : m_data(data), m_at(from), m_end(to) {}

    bool ok() const { return m_ok; }
    qint64 at() const { return m_at; }
    qint64 left() const { return m_end - m_at; }

    quint64 uint(int bytes)
    {
        // A failure sticks: later reads give 0 and the position stays put. Callers can therefore
        // read several fields in a row and test ok() once at the end.
        if (!m_ok || left() < bytes) {
            m_ok = false;
            return 0;
        }
        quint64 v = 0;
        // Each byte pushes the earlier ones up by eight bits: 00 00 03 E8 gives 1000.
        for (int i = 0; i < bytes; ++i)
            v = v << 8 | quint8(m_data[m_at + i]);
        m_at += bytes;
        return v;
    }
    quint32 u32() { return quint32(uint(4)); }
    quint64 u64() { return uint(8); }
    void skip(qint64 bytes)
    {
        if (!m_ok || bytes < 0 || left() < bytes) {
            m_ok = false;
            return;
        }
        m_at += bytes;
    }

private:
    // Held by reference, so the bytes must outlive the reader. Reads are checked against m_end,
    // not against the array's size, so the range given must lie inside the array.
    const QByteArray &m_data;
    qint64 m_at;
    qint64 m_end;
    bool m_ok = true;
};

// Offsets count from the start of the byte array that was scanned, not from the parent box or the
// file.
struct Child
{
    quint32 type = 0;
    qint64 body = 0; // first byte after the header
    qint64 end = 0;
};

// The child boxes of the bytes [from, to); false at a child that does not fit.
bool children(const QByteArray &data, qint64 from, qint64 to, QList<Child> *out)
{
    qint64 at = from;
    while (to - at >= 8) {
        Reader r(data, at, to);
        quint64 size = r.u32();
        const quint32 type = r.u32();
        // A size of 1 means that the real size follows the type as 64 bits; 0 means that the box
        // runs to the end of its parent.
        if (size == 1)
            size = r.u64();
        else if (size == 0)
            size = quint64(to - at);
        // The size includes the header, so it must cover at least the bytes just read. A smaller
        // one, say 4, would put the end before the body. The upper bound keeps the child inside
        // its parent and makes the conversion to qint64 lossless.
        if (!r.ok() || size < quint64(r.at() - at) || size > quint64(to - at))
            return false;
        out->append({type, r.at(), at + qint64(size)});
        at += qint64(size);
    }
    // One to seven bytes left over are too few for a header and fail the parse: a range of 20
    // holding one child of 16 gives false. An empty range is fine and has no children.
    return at == to;
}

// Filled in two stages: readMoov sets the fields down to defaultDuration, and scanMp4 moves the
// rest forward with each complete fragment. Decode times count in units of timescale per second.
struct Track
{
    quint32 id = 0;
    bool video = false;
    quint32 timescale = 0;
    qint64 width = 0, height = 0;
    quint32 defaultDuration = 0;        // from the movie's track extends
    std::optional<quint64> decodeStart; // of the first complete fragment
    quint64 decodeEnd = 0;              // end of the last sample of the complete fragments
    qint64 samples = 0;
};

// version and flags of a full box
quint32 fullBox(Reader &r, int *version)
{
    // The top byte is the version and the other three are flags: 0x01000007 gives version 1 and
    // flags 7.
    const quint32 vf = r.u32();
    *version = int(vf >> 24);
    return vf & 0xFFFFFF;
}

void readTkhd(Reader r, Track *t)
{
    int version = 0;
    fullBox(r, &version);
    // Version 1 stores times in 64 bits and other versions in 32, so the two times take 16 or 8
    // bytes, and the duration below 8 or 4.
    r.skip(version == 1 ? 16 : 8); // creation and modification times
    t->id = r.u32();
    r.skip(4);                                  // reserved
    r.skip(version == 1 ? 8 : 4);               // duration
    r.skip(8 + 2 + 2 + 2 + 2 + 36);             // reserved, layer, group, volume, reserved, matrix
    // The whole part is in the upper 16 bits: 0x07800000 gives 1920.
    const qint64 width = qint64(r.u32() >> 16); // 16.16 fixed point
    const qint64 height = qint64(r.u32() >> 16);
    // A box that is too short leaves the size unset but does not fail the track.
    if (r.ok()) {
        t->width = width;
        t->height = height;
    }
}

bool readTrak(const QByteArray &d, const Child &trak, Track *t)
{
    QList<Child> boxes;
    if (!children(d, trak.body, trak.end, &boxes))
        return false;
    for (const Child &b : boxes) {
        if (b.type == fourcc("tkhd")) {
            readTkhd(Reader(d, b.body, b.end), t);
        } else if (b.type == fourcc("mdia")) {
            QList<Child> media;
            if (!children(d, b.body, b.end, &media))
                return false;
            for (const Child &m : media) {
                Reader r(d, m.body, m.end);
                int version = 0;
                if (m.type == fourcc("mdhd")) {
                    fullBox(r, &version);
                    r.skip(version == 1 ? 16 : 8);
                    const quint32 timescale = r.u32();
                    if (r.ok())
                        t->timescale = timescale;
                } else if (m.type == fourcc("hdlr")) {
                    fullBox(r, &version);
                    r.skip(4); // pre_defined
                    t->video = r.u32() == fourcc("vide") && r.ok();
                }
            }
        }
    }
    return true;
}

bool readMoov(const QByteArray &d, QList<Track> *tracks)
{
    QList<Child> boxes;
    if (!children(d, 0, d.size(), &boxes))
        return false;
    for (const Child &b : boxes) {
        if (b.type == fourcc("trak")) {
            Track t;
            if (!readTrak(d, b, &t))
                return false;
            tracks->append(t);
        } else if (b.type == fourcc("mvex")) {
            QList<Child> extends;
            if (!children(d, b.body, b.end, &extends))
                return false;
            for (const Child &e : extends) {
                if (e.type != fourcc("trex"))
                    continue;
                Reader r(d, e.body, e.end);
                int version = 0;
                fullBox(r, &version);
                const quint32 id = r.u32();
                r.skip(4); // sample description index
                const quint32 duration = r.u32();
                // Matched by id against the tracks read so far, so a trak box has to come before
                // mvex to receive its default.
                for (Track &t : *tracks)
                    if (r.ok() && t.id == id)
                        t.defaultDuration = duration;
            }
        }
    }
    return true;
}

// What one fragment adds to a track once its media is known to be there.
struct FragmentRun
{
    // Index into the list of tracks, not the id in the file; -1 while no track matches.
    qsizetype track = -1;
    quint64 decodeStart = 0;
    quint64 decodeEnd = 0;
    qint64 samples = 0;
};

bool readTraf(const QByteArray &d, const Child &traf, const QList<Track> &tracks, FragmentRun *run)
{
    QList<Child> boxes;
    if (!children(d, traf.body, traf.end, &boxes))
        return false;
    quint32 defaultDuration = 0;
    bool haveDefault = false;
    std::optional<quint64> base;
    quint64 total = 0;
    qint64 samples = 0;
    for (const Child &b : boxes) {
        Reader r(d, b.body, b.end);
        int version = 0;
        if (b.type == fourcc("tfhd")) {
            const quint32 flags = fullBox(r, &version);
            const quint32 id = r.u32();
            // Optional fields are present only if their flag is set, and in this order, so each
            // must be stepped over to reach the next. With flags 0x0A, four bytes are skipped and
            // the next four are the default duration.
            if (flags & 0x01)
                r.skip(8); // base data offset
            if (flags & 0x02)
                r.skip(4); // sample description index
            if (flags & 0x08) {
                defaultDuration = r.u32();
                haveDefault = true;
            }
            if (!r.ok())
                return false;
            for (qsizetype i = 0; i < tracks.size(); ++i)
                if (tracks[i].id == id)
                    run->track = i;
        } else if (b.type == fourcc("tfdt")) {
            fullBox(r, &version);
            const quint64 t = version == 1 ? r.u64() : r.u32();
            if (!r.ok())
                return false;
            base = t;
        } else if (b.type == fourcc("trun")) {
            const quint32 flags = fullBox(r, &version);
            const quint32 count = r.u32();
            if (flags & 0x001)
                r.skip(4); // data offset
            if (flags & 0x004)
                r.skip(4); // first sample flags
            // Each of these four flags adds one 4-byte field to every sample: flags 0x300 mean 8
            // bytes a sample.
            const int perSample = 4 * (((flags & 0x100) != 0) + ((flags & 0x200) != 0) +
                                       ((flags & 0x400) != 0) + ((flags & 0x800) != 0));
            // Checked before the loop, so a damaged count cannot make it run past the box. The
            // product is formed in 64 bits, where it cannot overflow.
            if (!r.ok() || quint64(count) * quint64(perSample) > quint64(r.left()))
                return false;
            if (flags & 0x100) {
                // The duration is the first field of a sample; the skip passes over the others.
                for (quint32 i = 0; i < count; ++i) {
                    total = saturatingAdd(total, r.u32());
                    r.skip(perSample - 4);
                }
            } else {
                // The fragment's own default wins over the movie's. The track is known from tfhd,
                // so that box has to come before trun. With a default of 512, 30 samples add
                // 15360.
                if (run->track >= 0 && !haveDefault)
                    defaultDuration = tracks[run->track].defaultDuration;
                total = saturatingAdd(total, saturatingMul(count, defaultDuration));
            }
            samples += count;
        }
    }
    if (run->track < 0)
        return true; // a track the movie does not name: nothing to count
    // Without a tfdt the fragment carries on where the track's last complete one ended: from
    // 15360, a total of 15360 gives an end of 30720.
    run->decodeStart = base.value_or(tracks[run->track].decodeEnd);
    run->decodeEnd = saturatingAdd(run->decodeStart, total);
    run->samples = samples;
    return true;
}

bool readMoof(const QByteArray &d, const QList<Track> &tracks, QList<FragmentRun> *runs)
{
    QList<Child> boxes;
    if (!children(d, 0, d.size(), &boxes))
        return false;
    for (const Child &b : boxes) {
        if (b.type != fourcc("traf"))
            continue;
        FragmentRun run;
        // One unreadable traf rejects the whole moof. Runs already appended do no harm, as the
        // caller stops the scan without applying them.
        if (!readTraf(d, b, tracks, &run))
            return false;
        if (run.track >= 0)
            runs->append(run);
    }
    return true;
}

} // namespace

Mp4Scan scanMp4(QIODevice &device)
{
    Mp4Scan scan;
    scan.size = device.size();
    QList<Track> tracks;
    QList<FragmentRun> pending; // of a moof whose mdat has not been seen yet
    // True from a moof that was read until its mdat. While it is set, the only box that lets the
    // scan go on is an mdat.
    bool moofOpen = false;
    qint64 at = 0;
    while (scan.size - at >= 8) {
        if (!device.seek(at))
            break;
        // Sixteen bytes cover the longest header, the one with a 64-bit size. Near the end of the
        // file fewer may come back, and 8 are enough for the short form.
        const QByteArray head = device.read(16);
        if (head.size() < 8)
            break;
        Reader r(head, 0, head.size());
        quint64 size = r.u32();
        const quint32 type = r.u32();
        if (size == 1)
            size = r.u64();
        else if (size == 0)
            size = quint64(scan.size - at);
        const qint64 header = r.at();
        if (!r.ok() || size < quint64(header) || size > quint64(scan.size - at))
            break; // torn: the box does not fit in what reached the disk
        const qint64 end = at + qint64(size);

        if (type == fourcc("moov") || type == fourcc("moof")) {
            if (moofOpen || qint64(size) > kIndexLimit)
                break; // an index without its media before it, or no index the recorder wrote
            if (!device.seek(at + header))
                break;
            // The limit tested above also bounds how much is read into memory here.
            const QByteArray body = device.read(qint64(size) - header);
            if (body.size() != qint64(size) - header)
                break;
            if (type == fourcc("moov")) {
                // Read into a list of its own, so a header that fails halfway leaves the tracks
                // known so far untouched.
                QList<Track> read;
                if (!readMoov(body, &read))
                    break; // a header that cannot be read counts for nothing
                tracks = read;
                scan.movie = true;
            } else {
                pending.clear();
                if (!scan.movie || !readMoof(body, tracks, &pending))
                    break;
                moofOpen = true;
            }
        } else if (type == fourcc("mdat")) {
            // An mdat with no moof before it is stepped over and not counted as a fragment.
            if (moofOpen) {
                for (const FragmentRun &run : pending) {
                    // The start is kept from the track's first complete fragment, while the end is
                    // overwritten by each one.
                    if (!tracks[run.track].decodeStart)
                        tracks[run.track].decodeStart = run.decodeStart;
                    tracks[run.track].decodeEnd = run.decodeEnd;
                    tracks[run.track].samples += run.samples;
                }
                pending.clear();
                moofOpen = false;
                ++scan.fragments;
            }
        } else if (moofOpen) {
            break; // a fragment's index followed by something other than its media
        }
        at = end;
        // Not moved after a moof, so it never points between an index and its media. If the moov
        // ends at 1000, a moof at 1400 and the mdat is torn, it stays at 1000.
        if (!moofOpen)
            scan.completeEnd = at;
    }

    // The first video track supplies the results; the break below leaves out the others.
    for (const Track &t : tracks) {
        if (!t.video)
            continue;
        scan.width = t.width;
        scan.height = t.height;
        scan.videoSamples = t.samples;
        // Without a timescale the division has no meaning, and without samples there is nothing to
        // time, so the duration keeps its initial value. From 90000 to 270000 at a timescale of
        // 90000 gives 2000 ms.
        if (t.timescale > 0 && t.samples > 0 && t.decodeStart) {
            // The samples' durations added up: what the fragments play, wherever the first began.
            const double ms = (double(t.decodeEnd) - double(*t.decodeStart)) * 1000.0 / double(t.timescale);
            // An end before the start gives 0, and the upper bound keeps saturated times within
            // what qint64 can hold.
            scan.durationMs = qint64(std::clamp(ms, 0.0, 1e15));
        }
        break;
    }
    return scan;
}

} // namespace zorva
