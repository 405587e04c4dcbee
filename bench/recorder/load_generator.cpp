// recorder_bench_load: the same "other work" for every recording of a comparison: THREADS threads
// that each hash a 32 MB buffer over and over (CPU and memory traffic, like a build or a browser),
// for SECONDS seconds.
//   recorder_bench_load SECONDS THREADS
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fputs("usage: recorder_bench_load SECONDS THREADS\n", stderr);
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    const int threads = std::atoi(argv[2]);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> sink{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            std::vector<uint64_t> buffer(4 << 20, uint64_t(t) + 1);
            uint64_t hash = 1469598103934665603ull;
            while (!stop.load(std::memory_order_relaxed)) {
                for (uint64_t &word : buffer) {
                    hash = (hash ^ word) * 1099511628211ull;
                    word += hash >> 61;
                }
            }
            sink += hash;
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread &w : workers)
        w.join();
    return sink.load() == 42 ? 1 : 0; // the result is used, so the work is not optimised away
}
