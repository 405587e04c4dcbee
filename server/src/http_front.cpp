#include "http_front.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

namespace zorva::http {

namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Longest single wait in poll(), so that a stopping server is noticed without a wake-up channel.
constexpr int kPollSliceMs = 250;

// Worker threads started on demand, up to a maximum: a few slow clients must not leave every other
// client waiting in the queue, yet an idle service should not keep hundreds of threads.
class WorkerPool final : public httplib::TaskQueue
{
public:
    explicit WorkerPool(size_t max_threads) : max_threads_(std::max<size_t>(1, max_threads)) {}
    ~WorkerPool() override { shutdown(); }

    void enqueue(std::function<void()> fn) override
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(fn));
        if (idle_ < jobs_.size() && threads_.size() < max_threads_) {
            threads_.emplace_back([this] { work(); });
        }
        cond_.notify_one();
    }

    void shutdown() override
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        cond_.notify_all();
        for (auto &t : threads_) {
            if (t.joinable()) {
                t.join();
            }
        }
    }

private:
    void work()
    {
        std::unique_lock lock(mutex_);
        while (true) {
            ++idle_;
            cond_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            --idle_;
            if (jobs_.empty()) {
                return; // stopping, and every queued connection has been handled
            }
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    const size_t max_threads_;
    std::mutex mutex_;
    std::condition_variable cond_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    size_t idle_ = 0;
    bool stopping_ = false;
};

bool starts_with_icase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

std::string_view trim_view(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// What a request head says about the body that follows it.
struct BodyInfo
{
    uint64_t length = 0;  // declared Content-Length (0 without one)
    bool chunked = false; // any Transfer-Encoding: the end of the body is not known here
};

BodyInfo body_info(std::string_view head)
{
    BodyInfo info;
    size_t at = head.find('\n');
    while (at != std::string_view::npos && at + 1 < head.size()) {
        size_t end = head.find('\n', at + 1);
        std::string_view line = head.substr(at + 1, end == std::string_view::npos ? end : end - at - 1);
        if (starts_with_icase(line, "content-length:")) {
            std::string_view v = trim_view(line.substr(15));
            uint64_t n = 0;
            for (char c : v) {
                n = (c >= '0' && c <= '9' && n < (1ULL << 60)) ? n * 10 + static_cast<uint64_t>(c - '0') : n;
            }
            info.length = std::max(info.length, n);
        } else if (starts_with_icase(line, "transfer-encoding:")) {
            info.chunked = true;
        }
        at = end;
    }
    return info;
}

const char *reason_of(int status)
{
    switch (status) {
    case 408:
        return "Request Timeout";
    case 414:
        return "URI Too Long";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    default:
        return "Error";
    }
}

// One client connection as the library's Stream. Reads are buffered so that the head, read here first,
// is handed to the library's parser afterwards; every wait on the peer is bounded.
class Connection final : public httplib::Stream
{
public:
    enum class Head { Ready, Gone, Timeout, TooLarge, UriTooLong };

    Connection(int fd, const FrontLimits &limits, const std::atomic<socket_t> &listener)
        : fd_(fd), limits_(limits), listener_(listener), buf_(limits.max_head_bytes + kReadChunk)
    {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (::getpeername(fd_, reinterpret_cast<sockaddr *>(&addr), &len) == 0) {
            describe(addr, remote_ip_, remote_port_);
        }
        len = sizeof addr;
        if (::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) == 0) {
            describe(addr, local_ip_, local_port_);
        }
    }

    const std::string &remote_ip() const { return remote_ip_; }

    // Waits for the next request head and checks it against the limits. Gone: the peer closed, stayed
    // idle or the server stops; nothing is to be answered.
    Head read_head()
    {
        head_bytes_ = 0;
        bool started = end_ > begin_;
        SteadyClock::time_point first_byte = SteadyClock::now();
        const SteadyClock::time_point idle_end = first_byte + limits_.idle_timeout;
        size_t pos = 0;        // next byte to look at, from begin_
        size_t line_start = 0; // start of the line being read, from begin_
        size_t lines = 0;      // complete lines so far
        while (true) {
            for (; begin_ + pos < end_; ++pos) {
                if (buf_[begin_ + pos] != '\n') {
                    continue;
                }
                const size_t line_bytes = pos + 1 - line_start;
                if (lines == 0 && line_bytes > limits_.max_line_bytes) {
                    return Head::UriTooLong;
                }
                if (lines > 0 && line_bytes == 2 && buf_[begin_ + line_start] == '\r') {
                    head_bytes_ = pos + 1;
                    return head_bytes_ > limits_.max_head_bytes ? Head::TooLarge : Head::Ready;
                }
                if (lines > 0 && (line_bytes > limits_.max_line_bytes || lines > limits_.max_header_fields)) {
                    return Head::TooLarge;
                }
                ++lines;
                line_start = pos + 1;
            }
            if (pos - line_start > limits_.max_line_bytes) {
                return lines == 0 ? Head::UriTooLong : Head::TooLarge;
            }
            if (pos >= limits_.max_head_bytes) {
                return Head::TooLarge;
            }
            const SteadyClock::time_point until = started ? first_byte + limits_.head_timeout : idle_end;
            if (!wait_until(POLLIN, until)) {
                return started && !stopping() ? Head::Timeout : Head::Gone;
            }
            if (begin_ > 0 && buf_.size() - end_ < kReadChunk) {
                std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
                end_ -= begin_;
                begin_ = 0;
            }
            ssize_t n = ::recv(fd_, buf_.data() + end_, buf_.size() - end_, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                return Head::Gone;
            }
            if (n > 0) {
                acknowledge_now();
                if (!started) {
                    started = true;
                    first_byte = SteadyClock::now();
                }
                end_ += static_cast<size_t>(n);
            }
        }
    }

    // The first line of the buffered head (possibly incomplete), for the log.
    std::string_view request_line() const
    {
        std::string_view rest(buf_.data() + begin_, end_ - begin_);
        return rest.substr(0, std::min(rest.find('\n'), limits_.max_line_bytes));
    }

    // Starts the exchange of the request whose head read_head() has just found.
    void begin_request()
    {
        body_ = body_info(std::string_view(buf_.data() + begin_, head_bytes_));
        consumed_at_head_ = consumed_;
        in_ = {};
        out_ = {};
        reply_head_seen_ = false;
        reply_asks_close_ = false;
    }

    // Whether the connection can carry another request after this one.
    bool reusable() const
    {
        const uint64_t read = consumed_ - consumed_at_head_;
        return !broken_ && !peer_closed_ && !reply_asks_close_ && !body_.chunked && read >= head_bytes_ &&
               read - head_bytes_ >= body_.length;
    }
    // The peer stalled or failed: waiting for it any longer would be pointless.
    bool broken() const { return broken_; }

    // Answers a request that the front refuses, without involving the library.
    void answer(int status, std::string_view code, std::string_view message, int retry_after_s = 0)
    {
        std::string body =
            R"({"error":")" + std::string(code) + R"(","message":")" + std::string(message) + "\"}";
        std::string reply =
            "HTTP/1.1 " + std::to_string(status) + " " + reason_of(status) +
            "\r\nContent-Type: application/json\r\nCache-Control: no-store\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\nConnection: close\r\n";
        if (retry_after_s > 0) {
            reply += "Retry-After: " + std::to_string(retry_after_s) + "\r\n";
        }
        reply += "\r\n" + body;
        // A refusal is worth 2 s of waiting at most, whatever a reply may take otherwise.
        out_ = {};
        out_.waited = std::max<SteadyClock::duration>(SteadyClock::duration::zero(),
                                                      limits_.reply_wait - std::chrono::seconds(2));
        write(reply.data(), reply.size());
    }

    // Ends the sending side, then reads for a moment what the client still sends: closing a socket with
    // unread input makes the kernel reset the connection, and the client could lose the answer.
    void linger()
    {
        ::shutdown(fd_, SHUT_WR);
        const SteadyClock::time_point until = SteadyClock::now() + std::chrono::seconds(1);
        size_t dropped = 0;
        char sink[16 * 1024];
        while (dropped < (256u << 10) && wait_until(POLLIN, until)) {
            ssize_t n = ::recv(fd_, sink, sizeof sink, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                break;
            }
            dropped += static_cast<size_t>(std::max<ssize_t>(n, 0));
        }
    }

    bool is_readable() const override
    {
        return begin_ < end_ || wait_for_peer(POLLIN, in_, limits_.body_wait);
    }
    bool is_writable() const override { return !broken_ && wait_for_peer(POLLOUT, out_, limits_.reply_wait); }

    ssize_t read(char *ptr, size_t size) override
    {
        if (begin_ == end_) {
            begin_ = end_ = 0;
            if (!fill(ptr, size)) {
                return broken_ ? -1 : 0;
            }
            if (direct_ > 0) { // read straight into the caller's buffer
                size_t n = direct_;
                direct_ = 0;
                consumed_ += n;
                return static_cast<ssize_t>(n);
            }
        }
        size_t n = std::min(size, end_ - begin_);
        std::memcpy(ptr, buf_.data() + begin_, n);
        begin_ += n;
        consumed_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char *ptr, size_t size) override
    {
        if (broken_) {
            return -1;
        }
        note_reply_head(std::string_view(ptr, size));
        size_t done = 0;
        while (done < size) {
            ssize_t n = ::send(fd_, ptr + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done += static_cast<size_t>(n);
                progress(out_, static_cast<size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!wait_for_peer(POLLOUT, out_, limits_.reply_wait)) {
                    return -1;
                }
            } else {
                broken_ = true;
                return -1;
            }
        }
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override
    {
        ip = remote_ip_;
        port = remote_port_;
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override
    {
        ip = local_ip_;
        port = local_port_;
    }
    socket_t socket() const override { return fd_; }

private:
    static constexpr size_t kReadChunk = 16 * 1024;

    // Time the peer has kept this connection waiting and bytes moved since that count last restarted.
    struct Meter
    {
        SteadyClock::duration waited{};
        size_t moved = 0;
    };

    static void describe(const sockaddr_storage &addr, std::string &ip, int &port)
    {
        char text[INET6_ADDRSTRLEN] = {};
        if (addr.ss_family == AF_INET) {
            const auto &a = reinterpret_cast<const sockaddr_in &>(addr);
            ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
            port = ntohs(a.sin_port);
        } else if (addr.ss_family == AF_INET6) {
            const auto &a = reinterpret_cast<const sockaddr_in6 &>(addr);
            ::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
            port = ntohs(a.sin6_port);
        }
        ip = text;
    }

    bool stopping() const { return listener_.load() == INVALID_SOCKET; }

    // Acknowledges what was just read at once instead of after the kernel's delayed-ACK wait. A client
    // with Nagle's algorithm on (Qt's network access sets no TCP_NODELAY) holds the last, short part of
    // a request body until the part before it is acknowledged, so a delayed ACK would hold every
    // upload and every request written as head and body for about 40 ms. The kernel drops the flag
    // again by itself, hence once per read.
    void acknowledge_now() const
    {
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    }

    void progress(Meter &meter, size_t n) const
    {
        meter.moved += n;
        if (meter.moved >= limits_.progress_bytes) {
            meter = {};
        }
    }

    // Waits until the socket is ready for events, charging the wait to the meter. False (and the
    // connection broken) once the peer has used up its waiting time or the server stops.
    bool wait_for_peer(short events, Meter &meter, std::chrono::milliseconds allowed) const
    {
        while (!broken_) {
            const auto budget = allowed - meter.waited;
            if (budget <= SteadyClock::duration::zero() || stopping()) {
                broken_ = true;
                break;
            }
            const auto budget_ms = std::chrono::ceil<milliseconds>(budget).count();
            pollfd p{fd_, events, 0};
            const SteadyClock::time_point t0 = SteadyClock::now();
            int r = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(budget_ms, kPollSliceMs)));
            meter.waited += SteadyClock::now() - t0;
            if (r > 0) {
                return true; // ready, or an error that the next call reports
            }
            if (r < 0 && errno != EINTR) {
                broken_ = true;
            }
        }
        return false;
    }

    // Waits for events until a point in time; false when it passes or the server stops.
    bool wait_until(short events, SteadyClock::time_point until) const
    {
        while (!stopping()) {
            const auto left = std::chrono::ceil<milliseconds>(until - SteadyClock::now()).count();
            if (left <= 0) {
                return false;
            }
            pollfd p{fd_, events, 0};
            int r = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, kPollSliceMs)));
            if (r > 0) {
                return true;
            }
            if (r < 0 && errno != EINTR) {
                return false;
            }
        }
        return false;
    }

    // Reads more of the body: large reads go straight to the caller (direct_ bytes), small ones through
    // the buffer. False at the end of input or on failure.
    bool fill(char *ptr, size_t size)
    {
        const bool direct = size >= kReadChunk;
        while (!broken_ && !peer_closed_) {
            ssize_t n = direct ? ::recv(fd_, ptr, size, MSG_DONTWAIT)
                               : ::recv(fd_, buf_.data(), buf_.size(), MSG_DONTWAIT);
            if (n > 0) {
                acknowledge_now();
                progress(in_, static_cast<size_t>(n));
                (direct ? direct_ : end_) = static_cast<size_t>(n);
                return true;
            }
            if (n == 0) {
                peer_closed_ = true;
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                wait_for_peer(POLLIN, in_, limits_.body_wait);
            } else if (errno != EINTR) {
                broken_ = true;
            }
        }
        return false;
    }

    // The first write of a reply (after any "100 Continue") is its status line and headers; a reply
    // that closes the connection ends the keep-alive loop, since the request may have left unread input.
    void note_reply_head(std::string_view data)
    {
        if (reply_head_seen_ || data.size() < 12 || data.substr(0, 7) != "HTTP/1." || data[9] == '1') {
            return;
        }
        reply_head_seen_ = true;
        size_t end = data.find("\r\n\r\n");
        std::string_view head = data.substr(0, end);
        for (size_t at = head.find('\n'); at != std::string_view::npos; at = head.find('\n', at + 1)) {
            std::string_view line = head.substr(at + 1);
            line = line.substr(0, line.find('\r'));
            if (starts_with_icase(line, "connection:") && trim_view(line.substr(11)) == "close") {
                reply_asks_close_ = true;
            }
        }
    }

    const int fd_;
    const FrontLimits &limits_;
    const std::atomic<socket_t> &listener_;
    std::string remote_ip_, local_ip_;
    int remote_port_ = 0, local_port_ = 0;

    std::vector<char> buf_;
    size_t begin_ = 0, end_ = 0; // buffered input not yet handed out
    size_t direct_ = 0;
    uint64_t consumed_ = 0; // bytes handed to the library on this connection
    uint64_t consumed_at_head_ = 0;
    size_t head_bytes_ = 0;
    BodyInfo body_;

    mutable Meter in_, out_;
    mutable bool broken_ = false;
    bool peer_closed_ = false;
    bool reply_head_seen_ = false;
    bool reply_asks_close_ = false;
};

} // namespace

std::string client_key(std::string_view address)
{
    std::string text(address);
    if (text.rfind("::ffff:", 0) == 0 && text.find('.') != std::string::npos) {
        return text.substr(7); // an IPv4 client on a dual-stack socket
    }
    in6_addr a6{};
    if (text.find(':') == std::string::npos || ::inet_pton(AF_INET6, text.c_str(), &a6) != 1) {
        return text;
    }
    std::memset(a6.s6_addr + 8, 0, 8);
    char out[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, &a6, out, sizeof out);
    return std::string(out) + "/64";
}

GuardedServer::GuardedServer(FrontLimits limits) : limits_(limits)
{
    const size_t workers = limits_.max_workers;
    new_task_queue = [workers] { return new WorkerPool(workers); };
    set_keep_alive_max_count(limits_.max_requests_per_connection);
    set_keep_alive_timeout(std::chrono::ceil<std::chrono::seconds>(limits_.idle_timeout).count());
    set_tcp_nodelay(true);
}

void GuardedServer::widen_backlog()
{
    const socket_t sock = svr_sock_.load();
    if (sock != INVALID_SOCKET) {
        ::listen(sock, SOMAXCONN);
    }
}

bool GuardedServer::admit(const std::string &client)
{
    std::lock_guard lock(clients_mutex_);
    size_t &open = open_by_client_[client];
    if (open >= limits_.connections_per_client) {
        return false;
    }
    ++open;
    return true;
}

void GuardedServer::leave(const std::string &client)
{
    std::lock_guard lock(clients_mutex_);
    auto it = open_by_client_.find(client);
    if (it != open_by_client_.end() && --it->second == 0) {
        open_by_client_.erase(it);
    }
}

void GuardedServer::refused(std::string_view request_line, int status)
{
    if (!refusal_logger_) {
        return;
    }
    std::string_view method, path;
    size_t sp = request_line.find(' ');
    if (sp != std::string_view::npos) {
        method = request_line.substr(0, sp);
        std::string_view target = request_line.substr(sp + 1);
        target = target.substr(0, target.find(' '));
        path = target.substr(0, target.find('?'));
    }
    refusal_logger_(method, path, status);
}

bool GuardedServer::process_and_close_socket(socket_t sock)
{
    // Replies go out in two writes (head, then body); without this the second waits for the client's
    // delayed acknowledgement of the first, about 40 ms per request on a kept-alive connection.
    int one = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    Connection conn(sock, limits_, svr_sock_);
    const std::string client = client_key(conn.remote_ip());
    bool ok = true;
    if (!admit(client)) {
        // No lingering here: a client over its limit gets no more of a worker's time than this answer.
        conn.answer(429, "too_many_connections", "This address has too many open connections.", 1);
        refused({}, 429);
    } else {
        for (size_t served = 0; served < limits_.max_requests_per_connection; ++served) {
            const Connection::Head head = conn.read_head();
            if (head == Connection::Head::Gone) {
                break;
            }
            if (head != Connection::Head::Ready) {
                const int status = head == Connection::Head::Timeout      ? 408
                                   : head == Connection::Head::UriTooLong ? 414
                                                                          : 431;
                const char *message = status == 408   ? "The request head did not arrive in time."
                                      : status == 414 ? "The request line is too long."
                                                      : "The request head is too large.";
                conn.answer(status, status == 408 ? "timeout" : "too_large", message);
                refused(conn.request_line(), status);
                if (status != 408) {
                    conn.linger();
                }
                break;
            }
            conn.begin_request();
            bool closed_by_client = false;
            const bool last = served + 1 == limits_.max_requests_per_connection;
            ok = process_request(conn, last, closed_by_client, nullptr);
            if (!ok || closed_by_client || !conn.reusable()) {
                if (ok && !closed_by_client && !conn.broken()) {
                    conn.linger();
                }
                break;
            }
        }
        leave(client);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}

} // namespace zorva::http
