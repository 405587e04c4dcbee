#include "service.h"

#include "http_common.h"
#include "http_front.h"
#include "media.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iostream>

namespace zorva {

namespace fs = std::filesystem;

namespace {

void log_request(std::string_view method, std::string_view path, int status)
{
    const std::string line = (method.empty() ? "-" : log_field(method)) + " " +
                             (path.empty() ? "-" : log_field(path)) + " " + std::to_string(status) + "\n";
    std::fputs(line.c_str(), stderr);
}

// An upload arrives as a .part file and is renamed when complete; one still there at start was cut off
// (the service was killed during it) and belongs to nobody.
void remove_unfinished_uploads(const std::string &media_dir)
{
    std::error_code ec;
    size_t removed = 0;
    for (const auto &entry : fs::directory_iterator(media_dir, ec)) {
        if (entry.path().extension() == ".part" && entry.is_regular_file(ec) &&
            fs::remove(entry.path(), ec)) {
            ++removed;
        }
    }
    if (removed > 0) {
        std::cerr << "zorva_server: removed " << removed << " unfinished upload(s)\n";
    }
}

} // namespace

std::string Context::public_url() const
{
    if (!config.public_url.empty()) {
        return config.public_url;
    }
    return "http://" + config.host + ":" + std::to_string(config.port);
}

Service::Service(Config config, Clock clock) : config_(std::move(config))
{
    media::quiet_logs();
    fs::path data(config_.data_dir);
    for (const char *sub : {"", "media", "thumbs", "downloads"}) {
        std::error_code ec;
        fs::create_directories(data / sub, ec);
        if (ec) {
            throw std::runtime_error("cannot create " + (data / sub).string() + ": " + ec.message());
        }
    }
    remove_unfinished_uploads((data / "media").string());
    store_ = std::make_unique<Store>((data / "zorva.db").string(), clock);
    ctx_.reset(
        new Context{config_,
                    *store_,
                    (data / "media").string(),
                    (data / "thumbs").string(),
                    config_.downloads_dir.empty() ? (data / "downloads").string() : config_.downloads_dir,
                    clock,
                    {}});
    http_ = std::make_unique<http::GuardedServer>();
    http::GuardedServer &svr = *http_;

    svr.set_payload_max_length(static_cast<size_t>(config_.max_upload_bytes));
    // Time limits on reading and writing are the connection front's (http_front.h): per request, not
    // per read, so that trickling a byte now and then does not keep a connection alive.

    const uint64_t max_upload = config_.max_upload_bytes;
    auto is_upload = [](const httplib::Request &req) {
        return req.method == "POST" && req.path.size() > 7 &&
               req.path.compare(req.path.size() - 7, 7, "/upload") == 0;
    };
    auto declared_length = [](const httplib::Request &req) -> std::optional<uint64_t> {
        if (!req.has_header("Content-Length")) {
            return std::nullopt;
        }
        std::string v = req.get_header_value("Content-Length");
        uint64_t n = 0;
        auto r = std::from_chars(v.data(), v.data() + v.size(), n);
        if (r.ec != std::errc()) {
            return UINT64_MAX;
        }
        return n;
    };

    // Bodies other than uploads are small JSON objects or forms: refuse large ones before they are read.
    svr.set_pre_routing_handler([=](const httplib::Request &req, httplib::Response &res) {
        // Replies go out uncompressed: the HTTP library would otherwise brotli- or gzip-compress JSON for
        // each request (about 1 s and 40 ms for the list of 1,000 videos), which costs far more than the
        // bytes it saves on loopback or a local network. The library hands the handler a const request;
        // the object itself is the library's own and may be changed here.
        const_cast<httplib::Request &>(req).headers.erase("Accept-Encoding");
        if (is_upload(req)) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        auto length = declared_length(req);
        if (req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos) {
            http::send_error(res, 411, "length_required", "Send this body with a Content-Length.");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (length && *length > http::kMaxJsonBody) {
            http::send_error(res, 413, "too_large", "The body is larger than 1 MiB.");
            res.set_header("Connection", "close");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    // A client that waits for "100 Continue" learns of a too large upload before sending it.
    svr.set_expect_100_continue_handler([=](const httplib::Request &req, httplib::Response &res) {
        auto length = declared_length(req);
        uint64_t limit = is_upload(req) ? max_upload : http::kMaxJsonBody;
        if (length && *length > limit) {
            http::send_error(res, 413, "too_large",
                             "The body is larger than " + std::to_string(limit) + " bytes.");
            return 413;
        }
        return 100;
    });

    svr.set_exception_handler([](const httplib::Request &req, httplib::Response &res, std::exception_ptr ep) {
        std::string what = "unknown error";
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception &e) {
            what = e.what();
        } catch (...) {
        }
        std::cerr << "error in " << log_field(req.method) << " " << log_field(req.path) << ": " << what
                  << std::endl;
        http::send_error(res, 500, "internal_error", "The service failed to answer this request.");
    });

    svr.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request &, httplib::Response &res) {
            if (!res.body.empty()) {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            if (res.status == 404) {
                http::send_error(res, 404, "not_found", "Nothing is here.");
            } else {
                http::send_error(res, res.status, "error", "The request could not be served.");
            }
            return httplib::Server::HandlerResponse::Handled;
        }));

    if (!config_.quiet) {
        // Method, path and status only: no query, headers or bodies, so no secret reaches the log. The
        // path is decoded and may hold anything, a line break included: log_field escapes it.
        svr.set_logger([](const httplib::Request &req, const httplib::Response &res) {
            log_request(req.method, req.path, res.status);
        });
        // Requests the connection front refuses before any route sees them (431, 408, ...).
        svr.set_refusal_logger(log_request);
    }

    http::install_auth_routes(svr, *ctx_);
    http::install_library_routes(svr, *ctx_);
    http::install_video_routes(svr, *ctx_);
    http::install_public_routes(svr, *ctx_);
}

Service::~Service() = default;

bool Service::bind()
{
    if (config_.port == 0) {
        port_ = http_->bind_to_any_port(config_.host);
        if (port_ <= 0) {
            return false;
        }
    } else {
        if (!http_->bind_to_port(config_.host, config_.port)) {
            return false;
        }
        port_ = config_.port;
    }
    http_->widen_backlog();
    // Share links name the port actually in use.
    ctx_->config.port = port_;
    return true;
}

bool Service::run()
{
    return http_->listen_after_bind();
}

void Service::stop()
{
    http_->stop();
}

} // namespace zorva
