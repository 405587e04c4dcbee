// Measures zorva_server on loopback: the video list with 1,000 videos (requests per second, p50 and p99
// latency, sequential and with four clients) and one 200 MB upload (MB/s and the server's peak memory).
// Usage: bench_server [path/to/zorva_server]. Output: "name: value" lines.
#include "json.h"

#include <httplib.h>

#include <signal.h>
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

} // namespace

int main(int argc, char **argv)
{
    const std::string program = argc > 1 ? argv[1] : ZORVA_SERVER_PATH;
    char tmpl[] = "/tmp/zorva-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        fail("mkdtemp failed");
    }
    const std::string dir = tmpl;
    Child server = start_server(program, dir + "/data");
    httplib::Client cli("127.0.0.1", server.port);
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
    auto t0 = Clock::now();
    for (int i = 0; i < videos; ++i) {
        std::string body = "{\"title\":\"Recording " + std::to_string(i) +
                           "\",\"capture_mode\":\"screen_camera\",\"visibility\":\"link\"}";
        auto res = cli.Post("/api/videos", auth, body, "application/json");
        if (!res || res->status != 201) {
            fail("creating a video failed");
        }
    }
    std::printf("create_video_requests_per_s: %.1f\n", videos / seconds_since(t0));

    // Sequential list requests: at least 50, at most 500 or 15 seconds.
    std::vector<double> latencies;
    size_t bytes = 0;
    t0 = Clock::now();
    while (latencies.size() < 500 && (latencies.size() < 50 || seconds_since(t0) < 15.0)) {
        auto r0 = Clock::now();
        auto res = cli.Get("/api/videos", auth);
        if (!res || res->status != 200) {
            fail("listing failed");
        }
        latencies.push_back(seconds_since(r0) * 1000.0);
        bytes = res->body.size();
    }
    double elapsed = seconds_since(t0);
    std::printf("list_videos_count: %d\n", videos);
    std::printf("list_videos_reply_bytes: %zu\n", bytes);
    std::printf("list_videos_requests: %zu\n", latencies.size());
    std::printf("list_videos_requests_per_s: %.1f\n", static_cast<double>(latencies.size()) / elapsed);
    std::printf("list_videos_p50_ms: %.2f\n", percentile(latencies, 0.50));
    std::printf("list_videos_p99_ms: %.2f\n", percentile(latencies, 0.99));

    // Four clients at once for 5 seconds.
    std::atomic<long> done{0};
    std::atomic<bool> failed{false};
    t0 = Clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c) {
        clients.emplace_back([&] {
            httplib::Client own("127.0.0.1", server.port);
            own.set_read_timeout(60, 0);
            while (seconds_since(t0) < 5.0) {
                auto res = own.Get("/api/videos", auth);
                if (!res || res->status != 200) {
                    failed = true;
                    return;
                }
                ++done;
            }
        });
    }
    for (auto &t : clients) {
        t.join();
    }
    if (failed) {
        fail("a concurrent listing failed");
    }
    std::printf("list_videos_4_clients_requests_per_s: %.1f\n",
                static_cast<double>(done) / seconds_since(t0));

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
    elapsed = seconds_since(t0);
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
