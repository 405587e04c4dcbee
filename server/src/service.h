// The running service: configuration, the store, the media folders and the HTTP server with every route.
#pragma once

#include "store.h"
#include "util.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace httplib {
class Server;
}

namespace zorva {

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
    std::unique_ptr<httplib::Server> http_;
    int port_ = 0;
};

} // namespace zorva
