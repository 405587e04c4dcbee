/*
 * Turns the arguments of zorva_server into an Options value and holds its help text. parse_options
 * walks the arguments once from left to right and writes the checked values into the config. The
 * first bad argument sets the error text and ends the walk, so the config may then be only partly
 * filled and the caller has to look at error first. The data folder is settled after the walk,
 * from default_data_dir when no option gave one.
 */
#include "options.h"

#include <charconv>
#include <cstdlib>

namespace zorva {

namespace {

// Accepts only text that is a decimal number from its first to its last character: "8787" passes,
// while "", "+5", "80a" and a number too large for 64 bits are refused. The number in out may have
// changed even when the result is false, as "80a" stores 80.
bool parse_u64(const std::string &text, uint64_t &out)
{
    auto res = std::from_chars(text.data(), text.data() + text.size(), out);
    return res.ec == std::errc() && res.ptr == text.data() + text.size();
}

} // namespace

std::string usage()
{
    return "Usage: zorva_server [options]\n"
           "\n"
           "The ZORVA reference service: the REST API of ZORVA desktop, the web sign-in page, uploads,\n"
           "streaming, share pages and the update manifest.\n"
           "\n"
           "Options:\n"
           "  --listen HOST:PORT        address to listen on (default 127.0.0.1:8787; port 0 picks one)\n"
           "  --data DIR                data folder: database, media, thumbnails and downloads/\n"
           "                            (default $XDG_DATA_HOME/zorva/server)\n"
           "  --downloads DIR           serve DIR as /downloads/ (a release folder: versions.json,\n"
           "                            installers and their .sig) instead of DATA/downloads\n"
           "  --public-url URL          address used in share links (default http://HOST:PORT)\n"
           "  --max-upload-bytes N      largest accepted upload in bytes (default 4294967296)\n"
           "  --code-ttl-seconds N      lifetime of sign-in codes (default 600; for tests)\n"
           "  --quiet                   no request log lines\n"
           "  --help                    show this text\n";
}

std::string default_data_dir()
{
    const char *xdg = std::getenv("XDG_DATA_HOME");
    // A variable that is set but empty counts as unset; otherwise the folder would land at
    // /zorva/server in the root.
    if (xdg != nullptr && *xdg != '\0') {
        return std::string(xdg) + "/zorva/server";
    }
    const char *home = std::getenv("HOME");
    return std::string(home != nullptr ? home : ".") + "/.local/share/zorva/server";
}

Options parse_options(int argc, const char *const *argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument as the value and moves i past it, so the loop does not read it
        // as an option. On false the error is already set and the caller only has to break.
        auto value = [&](std::string &out) {
            if (i + 1 >= argc) {
                o.error = arg + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "--help" || arg == "-h") {
            // The walk goes on after this, so a later bad argument can still set error next to
            // help.
            o.help = true;
        } else if (arg == "--quiet") {
            o.config.quiet = true;
        } else if (arg == "--listen") {
            if (!value(v)) {
                break;
            }
            size_t colon = v.rfind(':');
            uint64_t port = 0;
            if (colon == std::string::npos || colon == 0 || !parse_u64(v.substr(colon + 1), port) ||
                port > 65535) {
                o.error = "--listen wants HOST:PORT, got " + v;
                break;
            }
            o.config.host = v.substr(0, colon);
            o.config.port = static_cast<int>(port);
        } else if (arg == "--data") {
            if (!value(v)) {
                break;
            }
            if (v.empty()) {
                o.error = "--data needs a folder";
                break;
            }
            o.config.data_dir = v;
        } else if (arg == "--downloads") {
            if (!value(v)) {
                break;
            }
            if (v.empty()) {
                o.error = "--downloads needs a folder";
                break;
            }
            o.config.downloads_dir = v;
        } else if (arg == "--public-url") {
            if (!value(v)) {
                break;
            }
            while (!v.empty() && v.back() == '/') {
                v.pop_back();
            }
            if (v.rfind("http://", 0) != 0 && v.rfind("https://", 0) != 0) {
                o.error = "--public-url must start with http:// or https://";
                break;
            }
            o.config.public_url = v;
        } else if (arg == "--max-upload-bytes") {
            uint64_t n = 0;
            if (!value(v)) {
                break;
            }
            if (!parse_u64(v, n) || n == 0) {
                o.error = "--max-upload-bytes wants a positive number";
                break;
            }
            o.config.max_upload_bytes = n;
        } else if (arg == "--code-ttl-seconds") {
            uint64_t n = 0;
            if (!value(v)) {
                break;
            }
            if (!parse_u64(v, n) || n == 0 || n > 86400) {
                o.error = "--code-ttl-seconds wants a number from 1 to 86400";
                break;
            }
            // The limit of 86400 above keeps the product at 86400000 or less.
            o.config.code_ttl_ms = static_cast<int64_t>(n) * 1000;
        } else {
            o.error = "unknown option " + arg;
            break;
        }
    }
    if (o.config.data_dir.empty()) {
        o.config.data_dir = default_data_dir();
    }
    return o;
}

} // namespace zorva
