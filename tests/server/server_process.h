// Starts the real zorva_server as a child process on a free loopback port with a temporary data folder,
// and offers the small steps the HTTP tests share (signing in, making a video file, reading memory).
#pragma once

#include "json.h"

#include <httplib.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <string>

namespace zorva::testing {

class ServerProcess
{
public:
    explicit ServerProcess(QStringList extra_args = {}, bool quiet = true)
        : extra_(std::move(extra_args)), quiet_(quiet)
    {}
    ~ServerProcess() { stop(); }

    // Starts the program and waits until it answers. False (with the log in log()) when it does not.
    bool start()
    {
        if (!dir_.isValid()) {
            return false;
        }
        // A connection the server closes early must show as a failed request here, not end the test.
        std::signal(SIGPIPE, SIG_IGN);
        QStringList args{"--listen", "127.0.0.1:0", "--data", dataDir()};
        if (quiet_) {
            args << "--quiet";
        }
        args += extra_;
        proc_.setProgram(QStringLiteral(ZORVA_BIN_DIR "/zorva_server"));
        // Should the test itself die, the server goes with it instead of lingering.
        proc_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        proc_.setArguments(args);
        proc_.start();
        if (!proc_.waitForStarted(10000)) {
            return false;
        }
        static const QRegularExpression listening("listening on http://127\\.0\\.0\\.1:(\\d+)");
        QByteArray out;
        for (int i = 0; i < 300 && port_ == 0; ++i) {
            proc_.waitForReadyRead(100);
            out += proc_.readAllStandardOutput();
            auto m = listening.match(QString::fromUtf8(out));
            if (m.hasMatch()) {
                port_ = m.captured(1).toInt();
            }
            if (proc_.state() != QProcess::Running) {
                break;
            }
        }
        if (port_ == 0) {
            return false;
        }
        for (int i = 0; i < 100; ++i) {
            if (auto res = client().Get("/")) {
                return res->status == 200;
            }
            QTest::qWait(50);
        }
        return false;
    }

    // SIGTERM, then a hard kill if it does not end in 10 s. Gives the exit code (-1 when killed).
    int stop()
    {
        if (proc_.state() == QProcess::NotRunning) {
            return proc_.exitStatus() == QProcess::NormalExit ? proc_.exitCode() : -1;
        }
        ::kill(static_cast<pid_t>(proc_.processId()), SIGTERM);
        if (!proc_.waitForFinished(10000)) {
            proc_.kill();
            proc_.waitForFinished(5000);
            return -1;
        }
        return proc_.exitStatus() == QProcess::NormalExit ? proc_.exitCode() : -1;
    }

    int port() const { return port_; }
    qint64 pid() const { return proc_.processId(); }
    QString dataDir() const { return dir_.filePath("data"); }
    QString tempPath(const QString &name) const { return dir_.filePath(name); }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    QString log() { return QString::fromUtf8(proc_.readAllStandardError()); }

    httplib::Client client() const
    {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(60, 0);
        c.set_write_timeout(60, 0);
        return c;
    }

    // Peak resident memory of the server so far (VmHWM), in KiB; -1 when it cannot be read.
    long peakRssKb() const
    {
        QFile f(QStringLiteral("/proc/%1/status").arg(pid()));
        if (!f.open(QIODevice::ReadOnly)) {
            return -1;
        }
        for (const QByteArray &line : f.readAll().split('\n')) {
            if (line.startsWith("VmHWM:")) {
                return line.mid(6).trimmed().split(' ').first().toLong();
            }
        }
        return -1;
    }

private:
    QStringList extra_;
    bool quiet_ = true;
    QTemporaryDir dir_;
    QProcess proc_;
    int port_ = 0;
};

// Sends raw request bytes on a new connection and gives the first response head it reads (status line and
// headers), or "" when the connection fails or closes first.
inline std::string rawRequestHead(int port, const std::string &bytes)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return {};
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string head;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
        char buf[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                break;
            }
            head.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return head.substr(0, head.find("\r\n\r\n"));
}

// One client connection made by hand, optionally from another loopback address (127.0.0.2, ...), so
// that tests can be several clients: the whole of 127.0.0.0/8 reaches a server on 127.0.0.1.
class RawClient
{
public:
    explicit RawClient(int port, const std::string &source = {})
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        if (fd_ >= 0 && !source.empty()) {
            if (::inet_pton(AF_INET, source.c_str(), &addr.sin_addr) != 1 ||
                ::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
                close();
                return;
            }
        }
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            close();
        }
        timeval tv{30, 0}; // a send that cannot go on fails instead of hanging the test
        if (fd_ >= 0) {
            ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        }
    }
    ~RawClient() { close(); }
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    bool connected() const { return fd_ >= 0; }

    // False once the server has closed or reset the connection.
    bool send(std::string_view bytes)
    {
        size_t done = 0;
        while (fd_ >= 0 && done < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return fd_ >= 0;
    }

    // Reads until the server closes the connection or timeout_ms pass; gives all that arrived.
    std::string readAll(int timeout_ms)
    {
        std::string got;
        readUntil(
            timeout_ms, [](const std::string &) { return false; }, got);
        return got;
    }

    // The response head (status line and headers), waiting at most timeout_ms; "" when none came.
    std::string readHead(int timeout_ms)
    {
        std::string got;
        readUntil(
            timeout_ms, [](const std::string &g) { return g.find("\r\n\r\n") != std::string::npos; }, got);
        size_t end = got.find("\r\n\r\n");
        return end == std::string::npos ? std::string() : got.substr(0, end);
    }

    // True when the server closed (or reset) the connection within timeout_ms; what it sent is dropped.
    bool closedWithin(int timeout_ms)
    {
        std::string got;
        return readUntil(
            timeout_ms, [](const std::string &) { return false; }, got);
    }

    // True when nothing has arrived and the connection is still open, without waiting.
    bool quietAndOpen()
    {
        pollfd p{fd_, POLLIN, 0};
        return fd_ >= 0 && ::poll(&p, 1, 0) == 0;
    }

    void close()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }

private:
    // Reads into got until done(got) or the end of the connection (true) or the time is up (false).
    template <typename Done> bool readUntil(int timeout_ms, Done done, std::string &got)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        char buf[16384];
        while (fd_ >= 0 && !done(got)) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                return true;
            }
            got.append(buf, static_cast<size_t>(n));
        }
        return false;
    }

    int fd_ = -1;
};

// One whole request from a given loopback address, on its own connection; gives the whole response.
inline std::string rawExchange(int port, const std::string &source, const std::string &request,
                               int timeout_ms = 30000)
{
    RawClient c(port, source);
    if (!c.connected() || !c.send(request)) {
        return {};
    }
    return c.readAll(timeout_ms);
}

inline httplib::Headers bearer(const std::string &token)
{
    return {{"Authorization", "Bearer " + token}};
}

// GET, POST, PATCH or PUT by name; the body (as JSON) is sent with all but GET.
inline httplib::Result request(httplib::Client &cli, const std::string &method, const std::string &path,
                               const httplib::Headers &headers, const std::string &body = "{}")
{
    if (method == "GET") {
        return cli.Get(path, headers);
    }
    if (method == "POST") {
        return cli.Post(path, headers, body, "application/json");
    }
    if (method == "PATCH") {
        return cli.Patch(path, headers, body, "application/json");
    }
    return cli.Put(path, headers, body, "application/json");
}

inline Json parsed(const httplib::Result &res)
{
    if (!res) {
        return Json();
    }
    return Json::parse(res->body).value_or(Json());
}

// Submits the sign-in page's form and gives the code its answer page shows ("" when there is none).
inline std::string signInCode(httplib::Client &cli, const std::string &email, const std::string &name)
{
    auto res = cli.Post("/desktop-auth", httplib::Params{{"name", name}, {"email", email}});
    if (!res || res->status != 200) {
        return {};
    }
    static const QRegularExpression code("<code id=\"code\">([A-Z2-9]{8})</code>");
    auto m = code.match(QString::fromStdString(res->body));
    return m.hasMatch() ? m.captured(1).toStdString() : std::string();
}

struct Session
{
    std::string token;
    std::string user_id;
    std::string role;
};

// Signs in through the page and the code exchange.
inline Session signIn(httplib::Client &cli, const std::string &email, const std::string &name = "")
{
    std::string code = signInCode(cli, email, name);
    Json body = Json::object();
    body.set("code", code);
    Json reply = parsed(cli.Post("/auth/sso-exchange", body.dump(), "application/json"));
    return Session{reply.get_string("access_token").value_or(""), reply.get_string("user_id").value_or(""),
                   reply.get_string("role").value_or("")};
}

inline Json postJson(httplib::Client &cli, const std::string &path, const Json &body,
                     const std::string &token, int *status = nullptr)
{
    auto res = cli.Post(path, bearer(token), body.dump(), "application/json");
    if (status != nullptr) {
        *status = res ? res->status : -1;
    }
    return parsed(res);
}

// Makes a small H.264 MP4 with the ffmpeg program; audio_filter adds an audio track when not empty.
inline bool makeMp4(const QString &path, int seconds = 2, const QString &audio_source = {},
                    const QStringList &output_options = {})
{
    QStringList args{
        "-loglevel", "error", "-y", "-f", "lavfi", "-i", QStringLiteral("testsrc=size=320x240:rate=15")};
    if (!audio_source.isEmpty()) {
        args += {"-f", "lavfi", "-i", audio_source, "-c:a", "aac"};
    }
    args += {"-t", QString::number(seconds), "-c:v", "libx264", "-pix_fmt", "yuv420p"};
    args += output_options;
    args += path;
    QProcess ff;
    ff.start(QStringLiteral("ffmpeg"), args);
    return ff.waitForFinished(60000) && ff.exitStatus() == QProcess::NormalExit && ff.exitCode() == 0;
}

} // namespace zorva::testing
