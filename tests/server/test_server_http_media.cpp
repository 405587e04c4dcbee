// Tests over HTTP of the media side of zorva_server: streamed uploads with flat memory and their limits,
// completion with a thumbnail, Range requests on the stream, trimming, and a link's password, expiry and
// e-mail gate on the share page and the public routes.
#include "server_process.h"

#include <QDir>
#include <QFile>

#include <algorithm>

using namespace zorva;
using namespace zorva::testing;

// Registered at global scope because Qt's meta-type system must know std::string before
// QTest::addColumn and QFETCH can carry it in the table of streamAnswersRanges.
Q_DECLARE_METATYPE(std::string)

namespace {

// The byte at position i of the generated upload bodies.
char patternByte(size_t i)
{
    // The i * 31 part repeats every 256 bytes, so i / 4096 adds one for each 4 KiB block to tell
    // neighbouring blocks apart: byte 0 is 0, byte 4096 is 1. The whole pattern repeats after 1
    // MiB.
    return static_cast<char>((i * 31 + i / 4096) & 0xFF);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A file that can't be opened gives the same empty array as an empty file, so a caller that
    // needs the content has to check the size itself.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The top-level boxes of an MP4 in file order, and the movie header's duration in seconds.
struct Mp4Layout
{
    QStringList boxes;
    // Stays 0 when no version 0 mvhd is found, and is also 0 when the header holds no duration.
    double headerSeconds = 0;
};

// Walks the boxes from one size field to the next without entering them. Only moov is looked into,
// for its mvhd.
Mp4Layout layoutOf(const QByteArray &file)
{
    // MP4 integers are big-endian: 00 00 01 00 reads as 256. The cast through quint8 keeps a byte
    // of 0x80 or more from being sign-extended. There is no bounds check, so at + 3 must lie
    // inside the file.
    const auto u32 = [&file](qsizetype at) {
        return (quint32(quint8(file[at])) << 24) | (quint32(quint8(file[at + 1])) << 16) |
               (quint32(quint8(file[at + 2])) << 8) | quint32(quint8(file[at + 3]));
    };
    Mp4Layout out;
    // A box header takes 8 bytes, 4 for the size and 4 for the type. The condition keeps both
    // reads inside the file and ends the walk on a shorter tail.
    for (qsizetype at = 0; at + 8 <= file.size();) {
        const quint32 size = u32(at);
        const QByteArray type = file.mid(at + 4, 4);
        out.boxes << QString::fromLatin1(type);
        if (type == "moov") {
            // Here mvhd is the position of the type, so the version byte is at +4. In version 0
            // the two 32-bit dates follow at +8 and +12, the timescale at +16 and the duration at
            // +20. A timescale of 1000 with a duration of 3000 gives 3.0 seconds.
            const qsizetype mvhd = file.indexOf("mvhd", at);
            if (mvhd > 0 && file[mvhd + 4] == 0) // version 0: 32-bit times
                out.headerSeconds = double(u32(mvhd + 20)) / double(u32(mvhd + 16));
        }
        // Sizes 0 (up to the end of the file) and 1 (a 64-bit size follows) are special values in
        // MP4. The walk ends there with the box already listed. Without this, a size of 0 would
        // loop forever.
        if (size < 8)
            break;
        at += size;
    }
    return out;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration, between initTestCase and
// cleanupTestCase, against one server process that they share. Each test creates its own videos,
// so that what one does to a video can't disturb the next. The memory test comes first among them:
// it measures growth of a peak, and a peak raised by earlier large requests would hide that
// growth.
class TestServerHttpMedia : public QObject
{
    Q_OBJECT
private:
    ServerProcess m_server;
    Session m_ann;
    // Signed in like Ann but owner of none of the videos here; used where a request must come from
    // somebody other than the owner.
    Session m_bo;
    QByteArray m_mp4; // a 2 s video with a tone from 1 s on

    httplib::Client cli() { return m_server.client(); }

    // Creates only the record, with no media behind it. The reply carries the id for the owner's
    // routes and the share_slug for the public ones.
    Json newVideo(const Session &s)
    {
        auto c = cli();
        return postJson(c, "/api/videos", *Json::parse(R"({"title":"Clip","visibility":"link"})"), s.token);
    }

    // Returns the HTTP status, or -1 when no response came at all, so that a broken connection
    // can't be taken for a refusal by the server.
    int upload(const std::string &id, const QByteArray &bytes, const std::string &token,
               const std::string &type = "video/mp4")
    {
        auto c = cli();
        auto res = c.Post("/api/videos/" + id + "/upload", bearer(token), bytes.toStdString(), type);
        return res ? res->status : -1;
    }

    // A ready video (uploaded and completed) of Ann's: its id and slug.
    std::pair<std::string, std::string> readyVideo()
    {
        Json v = newVideo(m_ann);
        std::string id = *v.get_string("id");
        // On failure QCOMPARE executes a plain return, which wouldn't compile in a function that
        // returns a pair. The lambda, called on the spot, gives it a void function to leave. The
        // failure is still recorded, but readyVideo itself goes on.
        [&] { QCOMPARE(upload(id, m_mp4, m_ann.token), 200); }();
        auto c = cli();
        int status = 0;
        postJson(c, "/api/videos/" + id + "/complete",
                 *Json::parse(R"({"duration_ms":2000,"width":320,"height":240})"), m_ann.token, &status);
        [&] { QCOMPARE(status, 200); }();
        return {id, *v.get_string("share_slug")};
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.log()));
        auto c = cli();
        m_ann = signIn(c, "ann@example.com", "Ann");
        m_bo = signIn(c, "bo@example.com", "Bo");
        QString path = m_server.tempPath("clip.mp4");
        // The expression is 0 before t = 1 and a 440 Hz tone at half amplitude after it. The
        // remove-silence test relies on exactly this silent first second.
        QVERIFY(makeMp4(path, 2, "aevalsrc='if(gte(t,1),0.5*sin(2*PI*440*t),0)':s=48000:d=2"));
        m_mp4 = readFile(path);
        // Catches an empty result of readFile here, before the other tests upload these bytes and
        // compare against them.
        QVERIFY(m_mp4.size() > 1000);
    }

    void cleanupTestCase() { QCOMPARE(m_server.stop(), 0); }

    void uploadStreamsToDiskWithFlatMemory()
    {
        Json v = newVideo(m_ann);
        std::string id = *v.get_string("id");
        auto c = cli();
        c.Get("/api/videos", bearer(m_ann.token)); // warm up before taking the baseline
        const long before = m_server.peakRssKb();
        QVERIFY(before > 0);

        // 50 MiB, or 52428800 bytes: large enough that a server holding the body in memory would
        // far exceed the growth allowed below.
        const size_t total = 50u << 20;
        // A single 1 MiB buffer, refilled for each piece, so the client doesn't hold the whole
        // body either.
        std::string chunk(1 << 20, '\0');
        // With the total given, httplib declares a Content-Length and calls the provider again,
        // with the offset moved on, until that many bytes are written.
        auto res = c.Post(
            "/api/videos/" + id + "/upload", bearer(m_ann.token), total,
            [&](size_t offset, size_t length, httplib::DataSink &sink) {
                // length is what is still to be sent, which may be far more than the buffer holds;
                // writing less is allowed.
                size_t n = std::min(length, chunk.size());
                for (size_t i = 0; i < n; ++i) {
                    // Computed from the absolute offset, so the body comes out the same however it
                    // is split into pieces.
                    chunk[i] = patternByte(offset + i);
                }
                return sink.write(chunk.data(), n);
            },
            "video/mp4");
        QVERIFY(res);
        QCOMPARE(res->status, 200);
        QCOMPARE(*parsed(res).get_int("size_bytes"), int64_t(total));
        const long after = m_server.peakRssKb();
        const long growthKb = after - before;
        qInfo("server peak memory: %ld KiB before, %ld KiB after a %zu MiB upload", before, after,
              total >> 20);
        // The allowance is 12 MiB, less than a quarter of the body, which leaves room for buffers
        // but not for the upload itself.
        QVERIFY2(growthKb < 12 * 1024, qPrintable(QStringLiteral("peak grew by %1 KiB").arg(growthKb)));

        // The bytes arrived whole: compare a range in the middle through the stream.
        std::string slug = *v.get_string("share_slug");
        // An offset off every block boundary: it lies 913 bytes into 4 KiB block 7324. Both ends
        // of a Range are inclusive, so at to at + 99 is 100 bytes. They are read before completion
        // is tried, since that marks the video failed.
        const size_t at = 30'000'017;
        auto part = c.Get("/api/public/videos/" + slug + "/stream",
                          {httplib::make_range_header({{ssize_t(at), ssize_t(at + 99)}})});
        QCOMPARE(part->status, 206);
        QCOMPARE(part->body.size(), size_t{100});
        for (size_t i = 0; i < 100; ++i) {
            QCOMPARE(part->body[i], patternByte(at + i));
        }
        // Not a video: completion refuses it and marks it failed.
        int status = 0;
        postJson(c, "/api/videos/" + id + "/complete", Json::object(), m_ann.token, &status);
        QCOMPARE(status, 422);
        QCOMPARE(*parsed(c.Get("/api/videos/" + id, bearer(m_ann.token))).get_string("status"),
                 std::string("failed"));
    }

    // Each upload breaks one rule while the rest of the request is good: the content type, the
    // owner, the token, the body and the id. The status therefore shows which check refused it.
    void uploadIsChecked()
    {
        Json v = newVideo(m_ann);
        std::string id = *v.get_string("id");
        QCOMPARE(upload(id, m_mp4, m_ann.token, "application/octet-stream"), 415);
        QCOMPARE(upload(id, m_mp4, m_bo.token), 403);
        QCOMPARE(upload(id, m_mp4, "wrong"), 401);
        QCOMPARE(upload(id, QByteArray(), m_ann.token), 400);
        QCOMPARE(upload("v_0000000000000000", m_mp4, m_ann.token), 404);
        auto c = cli();
        int status = 0;
        postJson(c, "/api/videos/" + id + "/complete", Json::object(), m_ann.token, &status);
        QCOMPARE(status, 409); // nothing was stored by the refused uploads
        QCOMPARE(c.Get("/api/public/videos/" + *v.get_string("share_slug") + "/stream")->status, 404);
    }

    void uploadOverTheLimitIs413()
    {
        // A second server with its own limit leaves the shared one at its defaults. Ann signs in
        // again because a token from the other process isn't used here.
        ServerProcess small({"--max-upload-bytes", "100000"});
        QVERIFY2(small.start(), qPrintable(small.log()));
        auto c = small.client();
        Session s = signIn(c, "ann@example.com");
        Json v = postJson(c, "/api/videos", Json::object(), s.token);
        std::string id = *v.get_string("id");
        // One byte over the limit is refused and exactly 100000 bytes are accepted below, so the
        // limit is inclusive.
        auto res =
            c.Post("/api/videos/" + id + "/upload", bearer(s.token), std::string(100001, 'x'), "video/mp4");
        QVERIFY(res);
        QCOMPARE(res->status, 413);
        res = c.Post("/api/videos/" + id + "/upload", bearer(s.token), std::string(100000, 'x'), "video/mp4");
        QCOMPARE(res->status, 200);
        // Without a declared length (chunked), the count of bytes stops the upload at the limit.
        std::string piece(30000, 'y');
        // This overload takes no total, so the body goes out chunked. The client offers ten pieces
        // of 30000 bytes, and the fourth brings the count to 120000, past the limit.
        auto chunked = c.Post(
            "/api/videos/" + id + "/upload", bearer(s.token),
            [&, sent = size_t{0}](size_t, httplib::DataSink &sink) mutable {
                if (sent >= 300000) {
                    // Ends the body properly. It is reached only if the server accepts all 300000
                    // bytes, and then the check below fails.
                    sink.done();
                    return true;
                }
                sent += piece.size();
                return sink.write(piece.data(), piece.size());
            },
            "video/mp4");
        // The server may answer and close while the client is still writing, in which case the
        // client can end up with no response. Both outcomes count as a refusal.
        QVERIFY(!chunked || chunked->status == 413);
        Json stored = parsed(c.Get("/api/videos/" + id, bearer(s.token)));
        QCOMPARE(*stored.get_int("size_bytes"), int64_t{100000}); // the earlier upload is still the one kept
        QDir media(small.dataDir() + "/media");
        // The refused upload must not leave its partial file behind.
        QCOMPARE(media.entryList({"*.part"}, QDir::Files).size(), 0);
        QCOMPARE(small.stop(), 0);
    }

    void aFragmentedRecordingIsStoredWithItsWholeLength()
    {
        // What the recorder writes: fragments after an index that holds no length.
        QString path = m_server.tempPath("fragmented.mp4");
        // The fragment flags write a moov without samples, followed by moof boxes. The two checks
        // after reading the file prove that the input really has this form; otherwise the test
        // would pass without showing anything.
        QVERIFY(makeMp4(path, 3, "sine=frequency=440:sample_rate=48000:duration=3",
                        {"-movflags", "+frag_keyframe+empty_moov+delay_moov+default_base_moof"}));
        const QByteArray fragmented = readFile(path);
        QVERIFY(layoutOf(fragmented).boxes.contains("moof"));
        QCOMPARE(layoutOf(fragmented).headerSeconds, 0.0);

        Json v = newVideo(m_ann);
        std::string id = *v.get_string("id");
        QCOMPARE(upload(id, fragmented, m_ann.token), 200);
        auto c = cli();
        int status = 0;
        // The empty object gives no duration, so the one in the reply can't have come from the
        // client.
        Json done = postJson(c, "/api/videos/" + id + "/complete", Json::object(), m_ann.token, &status);
        QCOMPARE(status, 200);
        auto stream = c.Get("/api/public/videos/" + *v.get_string("share_slug") + "/stream");
        QCOMPARE(stream->status, 200);
        const QByteArray stored = QByteArray::fromStdString(stream->body);
        const Mp4Layout layout = layoutOf(stored);
        QVERIFY2(!layout.boxes.contains("moof"), qPrintable(layout.boxes.join(' ')));
        // With moov in front, a player can start before it has the whole file. A missing mdat
        // gives -1 and fails here; a missing moov would pass, but then headerSeconds stays 0 and
        // the next check fails.
        QVERIFY2(layout.boxes.indexOf("moov") < layout.boxes.indexOf("mdat"),
                 qPrintable(layout.boxes.join(' ')));
        QVERIFY2(std::abs(layout.headerSeconds - 3.0) < 0.15,
                 qPrintable(QString::number(layout.headerSeconds)));
        // The size must be that of the rewritten file, as streamed, and not of the upload.
        QCOMPARE(*done.get_int("size_bytes"), int64_t(stored.size()));
        QVERIFY(std::abs(*done.get_int("duration_ms") - 3000) <= 150);
    }

    void completeMakesTheVideoReady()
    {
        Json v = newVideo(m_ann);
        std::string id = *v.get_string("id");
        auto c = cli();
        QCOMPARE(c.Get("/api/videos/" + id + "/thumbnail", bearer(m_ann.token))->status, 404);
        QCOMPARE(upload(id, m_mp4, m_ann.token), 200);
        int status = 0;
        Json done =
            postJson(c, "/api/videos/" + id + "/complete",
                     *Json::parse(R"({"duration_ms":1900,"width":320,"height":240})"), m_ann.token, &status);
        QCOMPARE(status, 200);
        QCOMPARE(*done.get_string("status"), std::string("ready"));
        QVERIFY2(std::abs(*done.get_int("duration_ms") - 2000) <= 100, done.dump().c_str()); // measured
        QCOMPARE(*done.get_int("width"), int64_t{320});
        QCOMPARE(*done.get_int("size_bytes"), int64_t(m_mp4.size()));
        // Bo doesn't own the video, yet may fetch its thumbnail, as it was created with link
        // visibility.
        auto thumb = c.Get("/api/videos/" + id + "/thumbnail", bearer(m_bo.token));
        QCOMPARE(thumb->status, 200);
        QCOMPARE(thumb->get_header_value("Content-Type"), std::string("image/jpeg"));
        // A JPEG starts with FF D8 FF. rfind with position 0 tests only the start of the body, so
        // it works as a prefix check.
        QVERIFY(thumb->body.rfind("\xFF\xD8\xFF", 0) == 0);
        postJson(c, "/api/videos/" + id + "/complete", Json::object(), m_ann.token, &status);
        QCOMPARE(status, 200); // completing again is harmless
        // Stored under a name the service made, not anything the client sent.
        QStringList files = QDir(m_server.dataDir() + "/media").entryList(QDir::Files);
        QVERIFY(std::any_of(files.begin(), files.end(), [&](const QString &f) {
            return f.startsWith(QString::fromStdString(id) + "-") && f.endsWith(".mp4");
        }));
    }

    // Negative numbers are codes, because the file size isn't known here. A first of -1 means an
    // error, any other negative first counts back from the end, and a length of -1 means up to the
    // end.
    void streamAnswersRanges_data()
    {
        QTest::addColumn<std::string>("range"); // "" for none
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("first"); // first byte expected, -1 for an error
        QTest::addColumn<qint64>("length");
        QTest::newRow("whole") << std::string() << 200 << qint64(0) << qint64(-1);
        QTest::newRow("first 100") << std::string("bytes=0-99") << 206 << qint64(0) << qint64(100);
        QTest::newRow("middle") << std::string("bytes=500-1499") << 206 << qint64(500) << qint64(1000);
        QTest::newRow("open end") << std::string("bytes=1000-") << 206 << qint64(1000) << qint64(-1);
        QTest::newRow("suffix") << std::string("bytes=-64") << 206 << qint64(-64) << qint64(64);
        QTest::newRow("end past size")
            << std::string("bytes=100-99999999") << 206 << qint64(100) << qint64(-1);
        QTest::newRow("start past size") << std::string("bytes=99999999-") << 416 << qint64(-1) << qint64(0);
        // Several ranges in one request are answered with the whole file and 200 instead of a
        // multipart reply.
        QTest::newRow("two ranges send all")
            << std::string("bytes=0-9,20-29") << 200 << qint64(0) << qint64(-1);
    }
    void streamAnswersRanges()
    {
        QFETCH(std::string, range);
        QFETCH(int, status);
        QFETCH(qint64, first);
        QFETCH(qint64, length);
        // Qt Test calls this function once for each row. The static keeps the video of the first
        // row, so it is uploaded only once.
        static std::pair<std::string, std::string> video;
        if (video.first.empty()) {
            video = readyVideo();
        }
        auto c = cli();
        httplib::Headers headers;
        if (!range.empty()) {
            headers.emplace("Range", range);
        }
        auto res = c.Get("/api/public/videos/" + video.second + "/stream", headers);
        QVERIFY(res);
        QCOMPARE(res->status, status);
        QCOMPARE(res->get_header_value("Accept-Ranges"), std::string("bytes"));
        const qint64 size = m_mp4.size();
        // The error row has no media to compare. A 416 names only the full size, so that the
        // client can ask again.
        if (first == -1) {
            QCOMPARE(res->get_header_value("Content-Range"), "bytes */" + std::to_string(size));
            return;
        }
        // For a file of 5000 bytes, the suffix row with first = -64 gives start 4936 and len 64,
        // and Content-Range must read "bytes 4936-4999/5000". The last position is inclusive,
        // hence the - 1 below.
        qint64 start = first < 0 ? size + first : first;
        qint64 len = length < 0 ? size - start : length;
        QCOMPARE(qint64(res->body.size()), len);
        QVERIFY(QByteArray::fromStdString(res->body) == m_mp4.mid(start, len));
        if (status == 206) {
            QCOMPARE(res->get_header_value("Content-Range"), "bytes " + std::to_string(start) + "-" +
                                                                 std::to_string(start + len - 1) + "/" +
                                                                 std::to_string(size));
        }
        QCOMPARE(res->get_header_value("Content-Type"), std::string("video/mp4"));
    }

    void trimAndSilenceRewriteTheMedia()
    {
        auto [id, slug] = readyVideo();
        auto c = cli();
        int status = 0;
        Json trimmed = postJson(c, "/api/videos/" + id + "/trim",
                                *Json::parse(R"({"start_ms":500,"end_ms":1500})"), m_ann.token, &status);
        QCOMPARE(status, 200);
        QVERIFY2(std::abs(*trimmed.get_int("duration_ms") - 1000) <= 150, trimmed.dump().c_str());
        Json after = parsed(c.Get("/api/videos/" + id, bearer(m_ann.token)));
        // The reply to the trim and a fresh read of the video must agree, which shows that the new
        // duration was stored.
        QCOMPARE(after.get_int("duration_ms"), trimmed.get_int("duration_ms"));
        QVERIFY(*after.get_int("size_bytes") < m_mp4.size());
        QCOMPARE(qint64(c.Get("/api/public/videos/" + slug + "/stream")->body.size()),
                 *after.get_int("size_bytes"));
        postJson(c, "/api/videos/" + id + "/trim", *Json::parse(R"({"start_ms":5000,"end_ms":6000})"),
                 m_ann.token, &status);
        QCOMPARE(status, 400); // starts after the end

        // The recording is silent for its first second: that part goes, but for 100 ms before the sound.
        auto [id2, slug2] = readyVideo();
        Json removed =
            postJson(c, "/api/videos/" + id2 + "/remove-silence", Json::object(), m_ann.token, &status);
        QCOMPARE(status, 200);
        // 1000 ms of silence less the 100 ms kept makes 900 removed, and 2000 - 900 leaves 1100.
        // The tolerances allow for cuts that don't fall exactly there.
        QVERIFY2(std::abs(*removed.get_int("removed_ms") - 900) <= 120, removed.dump().c_str());
        QVERIFY2(std::abs(*removed.get_int("duration_ms") - 1100) <= 200, removed.dump().c_str());
        Json again =
            postJson(c, "/api/videos/" + id2 + "/remove-silence", Json::object(), m_ann.token, &status);
        QCOMPARE(status, 200);
        QCOMPARE(*again.get_int("removed_ms"), int64_t{0}); // nothing left to cut
        QCOMPARE(again.get_int("size_bytes"), removed.get_int("size_bytes"));

        Json waiting = newVideo(m_ann);
        postJson(c, "/api/videos/" + *waiting.get_string("id") + "/trim",
                 *Json::parse(R"({"start_ms":0,"end_ms":100})"), m_ann.token, &status);
        QCOMPARE(status, 409); // nothing uploaded yet
    }

    void passwordProtectsTheLink()
    {
        auto [id, slug] = readyVideo();
        auto c = cli();
        int status = 0;
        postJson(c, "/api/videos/" + id + "/password", *Json::parse(R"({"password":"open sesame 42"})"),
                 m_ann.token, &status);
        QCOMPARE(status, 200);
        QVERIFY(!readFile(m_server.dataDir() + "/zorva.db").contains("open sesame 42"));
        // SQLite may hold a recent write only in its write-ahead log, so looking in the main file
        // alone wouldn't be enough.
        QVERIFY(!readFile(m_server.dataDir() + "/zorva.db-wal").contains("open sesame 42"));

        QCOMPARE(c.Get("/api/public/videos/" + slug)->status, 401);
        QCOMPARE(c.Get("/api/public/videos/" + slug + "/stream")->status, 401);
        QCOMPARE(c.Get("/api/public/videos/" + slug + "/thumbnail")->status, 401);
        QCOMPARE(c.Post("/api/public/videos/" + slug + "/comments", R"({"body":"hi"})", "application/json")
                     ->status,
                 401);
        auto page = c.Get("/s/" + slug);
        QCOMPARE(page->status, 401);
        // The locked page must show the form without the player, so both are checked.
        QVERIFY(page->body.find("type=\"password\"") != std::string::npos);
        QVERIFY(page->body.find("<video") == std::string::npos);
        QCOMPARE(c.Post("/s/" + slug, httplib::Params{{"password", "wrong"}})->status, 401);
        // The owner's own token passes without the password.
        QCOMPARE(c.Get("/api/public/videos/" + slug, bearer(m_ann.token))->status, 200);

        auto ok = c.Post("/s/" + slug, httplib::Params{{"password", "open sesame 42"}});
        QCOMPARE(ok->status, 303);
        std::string cookie = ok->get_header_value("Set-Cookie");
        QVERIFY(cookie.find("HttpOnly") != std::string::npos);
        // Set-Cookie carries attributes after the first semicolon. Only the name=value part before
        // it belongs in the Cookie header sent back.
        cookie = cookie.substr(0, cookie.find(';'));
        httplib::Headers withCookie{{"Cookie", cookie}};
        QCOMPARE(c.Get("/api/public/videos/" + slug, withCookie)->status, 200);
        QCOMPARE(c.Get("/api/public/videos/" + slug + "/stream", {{"Cookie", cookie}, {"Range", "bytes=0-9"}})
                     ->status,
                 206);
        auto shown = c.Get("/s/" + slug, withCookie);
        QCOMPARE(shown->status, 200);
        QVERIFY(shown->body.find("<video") != std::string::npos);
        QVERIFY(shown->body.find("/api/public/videos/" + slug + "/stream") != std::string::npos);
        QVERIFY(shown->body.find("poster=\"/api/public/videos/" + slug + "/thumbnail\"") !=
                std::string::npos);
        auto poster = c.Get("/api/public/videos/" + slug + "/thumbnail", withCookie);
        QCOMPARE(poster->status, 200);
        QVERIFY(poster->body.rfind("\xFF\xD8\xFF", 0) == 0);
        // A cookie of this video opens no other.
        auto [other, otherSlug] = readyVideo();
        postJson(c, "/api/videos/" + other + "/password", *Json::parse(R"({"password":"x"})"), m_ann.token,
                 &status);
        // Puts the value granted for the first video under the cookie name of the second; substr
        // keeps it from the equals sign on. The 401 shows that the value is tied to its video, not
        // just the name.
        QCOMPARE(c.Get("/api/public/videos/" + otherSlug,
                       {{"Cookie", "zv_" + otherSlug + cookie.substr(cookie.find('='))}})
                     ->status,
                 401);

        // A new password ends the old grants; clearing it opens the link to all.
        postJson(c, "/api/videos/" + id + "/password", *Json::parse(R"({"password":"another"})"), m_ann.token,
                 &status);
        QCOMPARE(c.Get("/api/public/videos/" + slug, withCookie)->status, 401);
        // An empty string is how a password is removed; it isn't stored as a password of no
        // characters.
        postJson(c, "/api/videos/" + id + "/password", *Json::parse(R"({"password":""})"), m_ann.token,
                 &status);
        QCOMPARE(status, 200);
        QCOMPARE(c.Get("/api/public/videos/" + slug)->status, 200);
    }

    void expiryEndsTheLink()
    {
        auto [id, slug] = readyVideo();
        auto c = cli();
        int status = 0;
        postJson(c, "/api/videos/" + id + "/expiration",
                 *Json::parse(R"({"expires_at":"2099-01-01T00:00:00.000Z"})"), m_ann.token, &status);
        QCOMPARE(status, 200);
        QCOMPARE(c.Get("/api/public/videos/" + slug)->status, 200);
        postJson(c, "/api/videos/" + id + "/expiration",
                 *Json::parse(R"({"expires_at":"2020-01-01T00:00:00.000Z"})"), m_ann.token, &status);
        QCOMPARE(status, 200);
        // The API routes and the share page must agree on 410, including the media stream, which a
        // player could otherwise go on reading.
        for (const std::string &path :
             {"/api/public/videos/" + slug, "/api/public/videos/" + slug + "/stream",
              "/api/public/videos/" + slug + "/reactions/timeline", "/s/" + slug}) {
            auto res = c.Get(path);
            QVERIFY(res);
            QCOMPARE(res->status, 410);
        }
        QCOMPARE(
            c.Post("/api/public/videos/" + slug + "/view", R"({"percent":100})", "application/json")->status,
            410);
        QCOMPARE(c.Get("/api/public/videos/" + slug, bearer(m_ann.token))->status,
                 200); // the owner still sees it
        // An explicit null takes the expiry away, and the link that had already ended works again.
        postJson(c, "/api/videos/" + id + "/expiration", *Json::parse(R"({"expires_at":null})"), m_ann.token,
                 &status);
        QCOMPARE(status, 200);
        QCOMPARE(c.Get("/s/" + slug)->status, 200);
    }

    void emailGateAsksOrRequires()
    {
        auto [id, slug] = readyVideo();
        auto c = cli();
        int status = 0;
        postJson(c, "/api/videos/" + id + "/email-gate", *Json::parse(R"({"mode":"require"})"), m_ann.token,
                 &status);
        QCOMPARE(status, 200);
        QCOMPARE(c.Get("/api/public/videos/" + slug)->status, 403);
        QCOMPARE(c.Get("/api/public/videos/" + slug + "/stream")->status, 403);
        auto page = c.Get("/s/" + slug);
        QCOMPARE(page->status, 403);
        QVERIFY(page->body.find("name=\"email\"") != std::string::npos);
        QVERIFY(page->body.find("<video") == std::string::npos);
        QCOMPARE(c.Post("/s/" + slug, httplib::Params{{"email", "nope"}})->status, 400);
        // An empty address counts as none given and meets the gate's own 403, while a malformed
        // one is a 400.
        QCOMPARE(c.Post("/s/" + slug, httplib::Params{{"email", ""}})->status, 403);
        // A signed-in viewer is known already.
        QCOMPARE(c.Get("/api/public/videos/" + slug, bearer(m_bo.token))->status, 200);

        // Mixed case on purpose: the watchers list below must show the address in lower case.
        auto given = c.Post("/s/" + slug, httplib::Params{{"email", "Viewer@Example.com"}});
        QCOMPARE(given->status, 303);
        std::string cookie = given->get_header_value("Set-Cookie");
        cookie = cookie.substr(0, cookie.find(';'));
        QCOMPARE(c.Get("/s/" + slug, {{"Cookie", cookie}})->status, 200);
        // The cookie ties this view to the address given at the gate, without any sign-in.
        auto viewed = c.Post("/api/public/videos/" + slug + "/view", {{"Cookie", cookie}},
                             R"({"watched_ms":2000,"percent":100})", "application/json");
        QCOMPARE(viewed->status, 200);
        Json watchers = parsed(c.Get("/api/videos/" + id + "/watchers", bearer(m_ann.token)));
        // Just one entry: Bo's read of the video above didn't make a watcher of him.
        QCOMPARE(watchers.find("watchers")->as_array().size(), size_t{1});
        QCOMPARE(*watchers.find("watchers")->as_array()[0].get_string("viewer"),
                 std::string("viewer@example.com"));
        QCOMPARE(*watchers.find("watchers")->as_array()[0].get_bool("completed"), true);

        // "ask": the page plays and offers the e-mail form; the API answers without one.
        postJson(c, "/api/videos/" + id + "/email-gate", *Json::parse(R"({"mode":"ask"})"), m_ann.token,
                 &status);
        // Sent without the cookie, so the page has to treat this as a viewer who gave no address.
        auto asked = c.Get("/s/" + slug);
        QCOMPARE(asked->status, 200);
        QVERIFY(asked->body.find("<video") != std::string::npos);
        QVERIFY(asked->body.find("name=\"email\"") != std::string::npos);
        QCOMPARE(c.Get("/api/public/videos/" + slug)->status, 200);
    }

    void sharePageEscapesWhatUsersWrote()
    {
        auto [id, slug] = readyVideo();
        auto c = cli();
        int status = 0;
        postJson(c, "/api/videos/" + id + "/ai/apply",
                 *Json::parse(R"({"title":"<script>alert(1)</script>"})"), m_ann.token, &status);
        // The empty token makes this an anonymous comment, whose author_name is free text from the
        // visitor.
        postJson(c, "/api/public/videos/" + slug + "/comments",
                 *Json::parse(R"({"body":"<img src=x onerror=alert(2)>","author_name":"<b>Eve</b>"})"), "",
                 &status);
        auto page = c.Get("/s/" + slug);
        QCOMPARE(page->status, 200);
        QVERIFY(page->body.find("<script>alert(1)") == std::string::npos);
        QVERIFY(page->body.find("<img src=x") == std::string::npos);
        // The absence of the raw tags would also hold if the page left the texts out. Finding the
        // escaped forms proves that the title and the comment's author are really shown.
        QVERIFY(page->body.find("&lt;script&gt;alert(1)&lt;/script&gt;") != std::string::npos);
        QVERIFY(page->body.find("&lt;b&gt;Eve&lt;/b&gt;") != std::string::npos);
    }
};

// The guiless main creates a QCoreApplication, so the test runs without a display. The moc include
// after it is needed because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestServerHttpMedia)
#include "test_server_http_media.moc"
