// Measures zorva_server on loopback, each figure beside a peer measured in the same run, in interleaved
// rounds (A B A B ...):
//   keepalive   GET /auth/me on one kept-alive connection vs. a static file of the same bytes
//   list        GET /api/videos with 1,000 videos vs. a static file of the same bytes, at 1, 4 and 16
//               clients (requests per second; the ratio is list / static)
//   load        normal requests (a new connection each, as a new visitor makes) without and with an
//               attack of slow clients and header floods from other loopback addresses (p99 latency;
//               the ratio is under attack / without)
//   rewrite     the list written anew after a change beside the kept one (p50 latency)
//   upload      one 200 MB upload (MB/s and the server's peak memory)
// The static files are served by the same server from its downloads folder.
// Usage: bench_server [path/to/zorva_server] [rounds]. Output: "name: value" lines.
#include "json.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds_since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "bench_server: %s\n", what.c_str());
    std::exit(1);
}

struct Child
{
    pid_t pid = -1;
    int port = 0;
};

Child start_server(const std::string &program, const std::string &data_dir)
{
    int out[2];
    if (pipe(out) != 0) {
        fail("pipe failed");
    }
    pid_t pid = fork();
    if (pid < 0) {
        fail("fork failed");
    }
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execl(program.c_str(), program.c_str(), "--listen", "127.0.0.1:0", "--data", data_dir.c_str(),
              "--quiet", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buf[256];
    static const std::regex listening("listening on http://127\\.0\\.0\\.1:(\\d+)");
    std::smatch m;
    while (!std::regex_search(text, m, listening)) {
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) {
            fail("the server did not start: " + text);
        }
        text.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    return Child{pid, std::stoi(m[1].str())};
}

long peak_rss_kib(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}

// "min / median / max" of a series of ratios.
std::string spread(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.2f / %.2f / %.2f", v.front(), percentile(v, 0.5), v.back());
    return buf;
}

// A TCP connection to the server from a given loopback address; -1 on failure.
int connect_from(const std::string &source, int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &addr.sin_addr);
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, const std::string &bytes)
{
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// The attack of the load phase: slow clients from 127.0.0.2-5 (per address 8 request heads and 8
// upload bodies that send one byte a second, reconnecting when dropped) and two header floods from
// 127.0.0.6-7 (a 1 MiB request head five times a second each).
class Attack
{
public:
    explicit Attack(int port) : port_(port)
    {
        threads_.emplace_back([this] { trickle(); });
        for (const char *from : {"127.0.0.6", "127.0.0.7"}) {
            threads_.emplace_back([this, from] { flood(from); });
        }
    }
    ~Attack()
    {
        stop_ = true;
        for (auto &t : threads_) {
            t.join();
        }
    }
    long floods() const { return floods_; }
    long slow_reconnects() const { return reconnects_; }

private:
    struct Slow
    {
        int fd = -1;
        std::string source;
        bool body = false;
    };

    void open(Slow &s)
    {
        s.fd = connect_from(s.source, port_);
        const std::string head = s.body ? "POST /api/videos/v_0000000000000000/upload HTTP/1.1\r\nHost: "
                                          "x\r\nContent-Type: video/mp4\r\n"
                                          "Content-Length: 100000000\r\n\r\n"
                                        : "GET /api/videos HTTP/1.1\r\nHost: x\r\nX-Slow: ";
        if (s.fd >= 0 && !send_all(s.fd, head)) {
            ::close(s.fd);
            s.fd = -1;
        }
    }

    void trickle()
    {
        std::vector<Slow> slow;
        for (const char *from : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
            for (int i = 0; i < 16; ++i) {
                slow.push_back(Slow{-1, from, i >= 8});
            }
        }
        while (!stop_) {
            for (auto &s : slow) {
                if (s.fd < 0 || ::send(s.fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
                    if (s.fd >= 0) {
                        ::close(s.fd);
                        ++reconnects_;
                    }
                    open(s);
                }
            }
            for (int i = 0; i < 10 && !stop_; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        for (auto &s : slow) {
            if (s.fd >= 0) {
                ::close(s.fd);
            }
        }
    }

    void flood(const std::string &from)
    {
        std::string lines;
        for (int i = 0; lines.size() < (64u << 10); ++i) {
            lines += "X-Flood-" + std::to_string(i) + ": " + std::string(80, 'f') + "\r\n";
        }
        while (!stop_) {
            const auto t0 = Clock::now();
            int fd = connect_from(from, port_);
            if (fd >= 0 && send_all(fd, "GET / HTTP/1.1\r\nHost: x\r\n")) {
                for (size_t sent = 0; sent < (1u << 20) && !stop_ && send_all(fd, lines);
                     sent += lines.size()) {
                }
                ++floods_;
            }
            if (fd >= 0) {
                ::close(fd);
            }
            std::this_thread::sleep_until(t0 + std::chrono::milliseconds(200));
        }
    }

    const int port_;
    std::atomic<bool> stop_{false};
    std::atomic<long> floods_{0};
    std::atomic<long> reconnects_{0};
    std::vector<std::thread> threads_;
};

struct Run
{
    double requests_per_s = 0;
    double p50_ms = 0;
    double p99_ms = 0;
    long failures = 0;
};

// `clients` kept-alive clients asking for path back to back for `seconds`.
Run hammer(int port, const std::string &path, const httplib::Headers &headers, int clients, double seconds)
{
    std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
    std::atomic<long> failures{0};
    std::vector<std::thread> threads;
    const auto t0 = Clock::now();
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            httplib::Client cli("127.0.0.1", port);
            cli.set_keep_alive(true);
            cli.set_read_timeout(10, 0);
            while (seconds_since(t0) < seconds) {
                const auto r0 = Clock::now();
                auto res = cli.Get(path, headers);
                if (!res || res->status != 200) {
                    ++failures;
                    continue;
                }
                latencies[static_cast<size_t>(c)].push_back(seconds_since(r0) * 1000.0);
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    std::vector<double> all;
    for (const auto &l : latencies) {
        all.insert(all.end(), l.begin(), l.end());
    }
    return Run{static_cast<double>(all.size()) / seconds_since(t0), percentile(all, 0.5),
               percentile(all, 0.99), failures};
}

// Normal visitors during `seconds`: one request at a time, each on a new connection; a request that
// fails or takes over 5 s counts as 5 s.
Run visitors(int port, const std::string &path, const httplib::Headers &headers, double seconds)
{
    std::vector<double> latencies;
    long failures = 0;
    const auto t0 = Clock::now();
    while (seconds_since(t0) < seconds) {
        httplib::Client cli("127.0.0.1", port);
        cli.set_connection_timeout(5, 0);
        cli.set_read_timeout(5, 0);
        const auto r0 = Clock::now();
        auto res = cli.Get(path, headers);
        double ms = seconds_since(r0) * 1000.0;
        if (!res || res->status != 200) {
            ++failures;
            ms = std::max(ms, 5000.0);
        }
        latencies.push_back(ms);
    }
    return Run{static_cast<double>(latencies.size()) / seconds_since(t0), percentile(latencies, 0.5),
               percentile(latencies, 0.99), failures};
}

void write_file(const fs::path &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    if (!out) {
        fail("cannot write " + path.string());
    }
}

} // namespace

int main(int argc, char **argv)
{
    const std::string program = argc > 1 ? argv[1] : ZORVA_SERVER_PATH;
    const int rounds = argc > 2 ? std::max(3, std::atoi(argv[2])) : 3;
    char tmpl[] = "/tmp/zorva-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        fail("mkdtemp failed");
    }
    const std::string dir = tmpl;
    Child server = start_server(program, dir + "/data");
    const int port = server.port;
    httplib::Client cli("127.0.0.1", port);
    cli.set_read_timeout(120, 0);
    cli.set_write_timeout(120, 0);
    for (int i = 0; i < 100 && !cli.Get("/"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    // Sign in through the page and the code exchange.
    auto page = cli.Post("/desktop-auth", httplib::Params{{"name", "Bench"}, {"email", "bench@example.com"}});
    std::smatch code;
    static const std::regex code_re("<code id=\"code\">([A-Z2-9]{8})</code>");
    if (!page || !std::regex_search(page->body, code, code_re)) {
        fail("no sign-in code");
    }
    auto exchanged =
        cli.Post("/auth/sso-exchange", "{\"code\":\"" + code[1].str() + "\"}", "application/json");
    auto token = exchanged
                     ? zorva::Json::parse(exchanged->body).value_or(zorva::Json()).get_string("access_token")
                     : std::nullopt;
    if (!token) {
        fail("the code exchange failed");
    }
    const httplib::Headers auth{{"Authorization", "Bearer " + *token}};

    // 1,000 videos.
    const int videos = 1000;
    std::string one_video;
    auto t0 = Clock::now();
    for (int i = 0; i < videos; ++i) {
        std::string body = "{\"title\":\"Recording " + std::to_string(i) +
                           "\",\"capture_mode\":\"screen_camera\",\"visibility\":\"link\"}";
        auto res = cli.Post("/api/videos", auth, body, "application/json");
        if (!res || res->status != 201) {
            fail("creating a video failed");
        }
        one_video = zorva::Json::parse(res->body).value_or(zorva::Json()).get_string("id").value_or("");
    }
    std::printf("create_video_requests_per_s: %.1f\n", videos / seconds_since(t0));

    // The peers: static files holding exactly the bytes of the replies.
    auto me = cli.Get("/auth/me", auth);
    auto list = cli.Get("/api/videos", auth);
    if (!me || me->status != 200 || !list || list->status != 200) {
        fail("reading the replies failed");
    }
    const fs::path downloads = fs::path(dir) / "data" / "downloads";
    write_file(downloads / "me.json", me->body);
    write_file(downloads / "library.json", list->body);
    std::printf("list_videos_count: %d\n", videos);
    std::printf("list_videos_reply_bytes: %zu\n", list->body.size());

    // Kept-alive latency of a small reply.
    std::vector<double> keepalive_ratios, me_p50s;
    for (int r = 1; r <= rounds; ++r) {
        Run a = hammer(port, "/auth/me", auth, 1, 1.5);
        Run b = hammer(port, "/downloads/me.json", {}, 1, 1.5);
        keepalive_ratios.push_back(a.p50_ms / b.p50_ms);
        me_p50s.push_back(a.p50_ms);
        std::printf("keepalive_round_%d: auth_me_p50_ms=%.3f auth_me_p99_ms=%.3f static_p50_ms=%.3f "
                    "static_p99_ms=%.3f ratio=%.2f\n",
                    r, a.p50_ms, a.p99_ms, b.p50_ms, b.p99_ms, a.p50_ms / b.p50_ms);
    }
    std::printf("keepalive_auth_me_p50_ms_min_median_max: %s\n", spread(me_p50s).c_str());
    std::printf("keepalive_p50_ratio_min_median_max: %s\n", spread(keepalive_ratios).c_str());

    // The list beside the same bytes as a static file.
    for (int clients : {1, 4, 16}) {
        std::vector<double> ratios, list_rps;
        for (int r = 1; r <= rounds; ++r) {
            Run a = hammer(port, "/api/videos", auth, clients, 2.0);
            Run b = hammer(port, "/downloads/library.json", {}, clients, 2.0);
            if (a.failures > 0 || b.failures > 0) {
                fail("list requests failed");
            }
            ratios.push_back(a.requests_per_s / b.requests_per_s);
            list_rps.push_back(a.requests_per_s);
            std::printf(
                "list_%d_clients_round_%d: list_rps=%.1f list_p50_ms=%.2f list_p99_ms=%.2f static_rps=%.1f "
                "static_p99_ms=%.2f ratio=%.2f\n",
                clients, r, a.requests_per_s, a.p50_ms, a.p99_ms, b.requests_per_s, b.p99_ms,
                a.requests_per_s / b.requests_per_s);
        }
        std::printf("list_%d_clients_rps_min_median_max: %s\n", clients, spread(list_rps).c_str());
        std::printf("list_%d_clients_ratio_min_median_max: %s\n", clients, spread(ratios).c_str());
    }

    // The list written anew after a change (a title edit) beside the kept one. Each request on a new
    // connection: on a kept-alive one a small exchange before a large reply slows the reply (TCP's
    // delayed acknowledgements; a static file shows the same), which would blur the difference.
    {
        std::vector<double> rewritten, unchanged;
        for (int i = 0; i < 50; ++i) {
            std::string title = "{\"title\":\"Edited " + std::to_string(i) + "\"}";
            if (auto res = cli.Patch("/api/videos/" + one_video, auth, title, "application/json");
                !res || res->status != 200) {
                fail("editing a title failed");
            }
            for (auto *series : {&rewritten, &unchanged}) {
                httplib::Client fresh("127.0.0.1", port);
                const auto r0 = Clock::now();
                auto res = fresh.Get("/api/videos", auth);
                if (!res || res->status != 200) {
                    fail("listing failed");
                }
                series->push_back(seconds_since(r0) * 1000.0);
            }
        }
        std::printf("list_after_a_change_p50_ms: %.2f\n", percentile(rewritten, 0.5));
        std::printf("list_unchanged_p50_ms: %.2f\n", percentile(unchanged, 0.5));
    }

    // Normal visitors without and with an attack.
    std::vector<double> load_ratios;
    const std::string visit = "/api/videos/" + one_video;
    for (int r = 1; r <= rounds; ++r) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        Run calm = visitors(port, visit, auth, 10.0);
        Run hit;
        long floods = 0;
        long reconnects = 0;
        {
            // 2 s for the slow clients to settle in, then 10 s: long enough for the service to drop and
            // the attacker to reconnect each of them once.
            Attack attack(port);
            std::this_thread::sleep_for(std::chrono::seconds(2));
            hit = visitors(port, visit, auth, 10.0);
            floods = attack.floods();
            reconnects = attack.slow_reconnects();
        }
        load_ratios.push_back(hit.p99_ms / calm.p99_ms);
        std::printf(
            "load_round_%d: calm_p50_ms=%.2f calm_p99_ms=%.2f attacked_p50_ms=%.2f attacked_p99_ms=%.2f "
            "attacked_failures=%ld ratio=%.2f (%ld header floods, %ld slow clients dropped)\n",
            r, calm.p50_ms, calm.p99_ms, hit.p50_ms, hit.p99_ms, hit.failures, hit.p99_ms / calm.p99_ms,
            floods, reconnects);
    }
    std::printf("load_p99_ratio_min_median_max: %s\n", spread(load_ratios).c_str());

    // One 200 MB upload, streamed from a 1 MiB buffer.
    auto created = cli.Post("/api/videos", auth, "{\"title\":\"Big\"}", "application/json");
    auto id =
        created ? zorva::Json::parse(created->body).value_or(zorva::Json()).get_string("id") : std::nullopt;
    if (!id) {
        fail("creating the upload's video failed");
    }
    const size_t total = 200u << 20;
    std::string chunk(1 << 20, 'z');
    const long before = peak_rss_kib(server.pid);
    t0 = Clock::now();
    auto uploaded = cli.Post(
        "/api/videos/" + *id + "/upload", auth, total,
        [&](size_t, size_t length, httplib::DataSink &sink) {
            return sink.write(chunk.data(), std::min(length, chunk.size()));
        },
        "video/mp4");
    const double elapsed = seconds_since(t0);
    if (!uploaded || uploaded->status != 200) {
        fail("the upload failed");
    }
    const long after = peak_rss_kib(server.pid);
    std::printf("upload_bytes: %zu\n", total);
    std::printf("upload_seconds: %.2f\n", elapsed);
    std::printf("upload_mb_per_s: %.1f\n", static_cast<double>(total) / (1 << 20) / elapsed);
    std::printf("server_peak_rss_before_upload_kib: %ld\n", before);
    std::printf("server_peak_rss_after_upload_kib: %ld\n", after);
    std::printf("server_peak_rss_growth_kib: %ld\n", after - before);

    kill(server.pid, SIGTERM);
    int status = 0;
    waitpid(server.pid, &status, 0);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
