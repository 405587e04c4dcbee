// The running service: configuration, the store, the media folders and the HTTP server with every route.
#pragma once

#include "rate_limit.h"
#include "reply_cache.h"
#include "store.h"
#include "util.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace zorva {

namespace http {
class GuardedServer;
}

struct Config
{
    std::string host = "127.0.0.1";
    int port = 8787;
    std::string data_dir;
    std::string downloads_dir; // empty: data_dir/downloads; a release folder made by scripts/release
    std::string public_url;    // empty: "http://" + host + ":" + port
    uint64_t max_upload_bytes = 4ULL << 30;
    int64_t code_ttl_ms = 10 * 60 * 1000;
    bool quiet = false; // no request log lines
};

// What every route handler needs.
struct Context
{
    Config config;
    Store &store;
    std::string media_dir;
    std::string thumbs_dir;
    std::string downloads_dir;
    Clock clock;
    // Held while a stored video file is replaced (upload, trim, silence removal).
    std::mutex media_mutex;
    // Each user's video list as sent, while the database is unchanged.
    ReplyCache video_lists{64};
    // Failed code exchanges: 10 per client address at once, then one more every 6 s; all clients
    // together 100, then one per second, which holds back only clients that failed recently (a code is
    // 40 random bits and short-lived, so blocking everyone would only help an attacker).
    AttemptThrottle sign_in_attempts{{10, 6000}, {100, 1000}, true};
    // Wrong link passwords: 10 per client address at once, then one every 6 s; per video 30, then one
    // every 20 s, for everyone: people are bad at passwords. The owner's token never needs one.
    AttemptThrottle password_attempts{{10, 6000}, {30, 20000}, false};

    std::string public_url() const;
    std::string share_url(const std::string &slug) const { return public_url() + "/s/" + slug; }
};

class Service
{
public:
    // Creates the data folder layout and opens (or creates) the database. Throws on failure.
    explicit Service(Config config, Clock clock = system_now_ms);
    ~Service();

    // Binds the listening socket; false when the address cannot be used. port 0 picks a free port.
    bool bind();
    int port() const { return port_; }
    // Serves until stop() is called.
    bool run();
    void stop();

    Store &store() { return *store_; }
    const Context &context() const { return *ctx_; }

private:
    Config config_;
    std::unique_ptr<Store> store_;
    std::unique_ptr<Context> ctx_;
    std::unique_ptr<http::GuardedServer> http_;
    int port_ = 0;
};

} // namespace zorva
