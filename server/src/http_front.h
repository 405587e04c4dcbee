// The connection side of the HTTP server. cpp-httplib parses requests and runs the routes; this front
// decides what one connection may cost: it reads each request head itself (with a deadline and size
// limits), keeps a client that stalls from holding a worker for long, counts connections per client
// address, and grows the worker pool on demand. See docs/server.md, "Limits".
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zorva::http {

struct FrontLimits
{
    // Workers run one connection each; they are started when needed, up to this many.
    size_t max_workers = 256;
    // Open connections of one client address (an IPv6 client counts by its /64 network).
    size_t connections_per_client = 32;
    // A kept-alive connection may wait this long for the first byte of its next request.
    std::chrono::milliseconds idle_timeout{5000};
    // A request head must be complete this long after its first byte.
    std::chrono::milliseconds head_timeout{10000};
    size_t max_head_bytes = 64 * 1024;
    size_t max_header_fields = 100;
    size_t max_line_bytes = 8 * 1024; // request line (414 beyond) and each header line (431 beyond)
    // Bodies and replies: the peer may keep a worker waiting at most body_wait (reading a request body)
    // or reply_wait (writing a reply) for each progress_bytes that it sends or takes. A minimum rate
    // that counts only time spent waiting on the peer. Replies get longer, as a paused video player
    // stops reading; it asks again with a Range when it goes on.
    size_t progress_bytes = 64 * 1024;
    std::chrono::milliseconds body_wait{10000};
    std::chrono::milliseconds reply_wait{60000};
    size_t max_requests_per_connection = 100;
};

// The key under which a client address is counted and throttled: the address itself, or for IPv6 its
// /64 network (one host usually holds a whole /64).
std::string client_key(std::string_view address);

class GuardedServer final : public httplib::Server
{
public:
    explicit GuardedServer(FrontLimits limits = {});

    // Reports the requests the front refuses itself (408, 414, 429, 431) before any route sees them.
    // method and path are empty when they are not known; path carries no query.
    using RefusalLogger = std::function<void(std::string_view method, std::string_view path, int status)>;
    void set_refusal_logger(RefusalLogger logger) { refusal_logger_ = std::move(logger); }

    // The library listens with a backlog of 5, too short for a burst of connections; called after bind.
    void widen_backlog();

    const FrontLimits &limits() const { return limits_; }

private:
    bool process_and_close_socket(socket_t sock) override;
    bool admit(const std::string &client);
    void leave(const std::string &client);
    void refused(std::string_view request_line, int status);

    FrontLimits limits_;
    RefusalLogger refusal_logger_;
    std::mutex clients_mutex_;
    std::unordered_map<std::string, size_t> open_by_client_;
};

} // namespace zorva::http
