/*
 * Asks the desktop over D-Bus to share one screen and turns the answer into a PipeWire node and a
 * descriptor to reach it. PortalSession::open connects, reads what the portal offers over a
 * separate short-lived connection, then has attempt run CreateSession, SelectSources, Start and
 * OpenPipeWireRemote in that order; the first three are answered by a later Response signal.
 * Signal handlers run only while attempt or closedByDesktop calls sd_bus_process, so a session the
 * desktop ends is noticed only there. Failures are sorted by FailureOfCall, mapped by StatusOf and
 * recorded by fail. The session handle, its Closed match and the descriptor live until close, the
 * bus until the destructor.
 */
#include "screencast_portal.h"

#include "status_linux.h"

#include "runner/recorder/recorder_log.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <random>
#include <unistd.h>

namespace zorva::recorder::linux_backend {

namespace {

// Method calls go to this one bus name and object path. Request and Session are interfaces of
// other objects, whose paths the portal hands out as handles.
constexpr const char *kDesktop = "org.freedesktop.portal.Desktop";
constexpr const char *kDesktopPath = "/org/freedesktop/portal/desktop";
constexpr const char *kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr const char *kRequest = "org.freedesktop.portal.Request";
constexpr const char *kSession = "org.freedesktop.portal.Session";

// ERROR_CANCELLED: the user closed the picker.
constexpr Hresult kCancelled = HresultFromWin32(1223);

// Portal Response codes.
constexpr uint32_t kResponseSuccess = 0;
constexpr uint32_t kResponseCancelled = 1;

// Owns an sd_bus_message reference.
struct Message
{
    // Filled through &m by the sd-bus calls that create a message or return a reply. It stays null
    // when such a call fails, and sd_bus_message_unref accepts null, so early returns need no
    // cleanup.
    sd_bus_message *m = nullptr;
    Message() = default;
    Message(const Message &) = delete;
    Message &operator=(const Message &) = delete;
    ~Message() { sd_bus_message_unref(m); }
};

// Owns an sd_bus_error.
struct BusError
{
    sd_bus_error e = SD_BUS_ERROR_NULL;
    BusError() = default;
    BusError(const BusError &) = delete;
    BusError &operator=(const BusError &) = delete;
    ~BusError() { sd_bus_error_free(&e); }
    std::string text() const
    {
        // An error that was never set has a null name and message and reads as "?". A set one
        // reads as its name, then ": " and the message if there is one.
        return std::string(e.name ? e.name : "?") +
               (e.message ? std::string(": ") + e.message : std::string());
    }
};

// The answer of one portal request: its Response signal.
struct ResponseWait
{
    bool done = false;
    // Neither success (0) nor cancelled (1), so a wait that was never answered can't pass for
    // either. The code counts only once done is true.
    uint32_t code = 2;
    sd_bus_message *results = nullptr; // read position after the code: the a{sv} of results
    ~ResponseWait() { sd_bus_message_unref(results); }
};

int OnResponse(sd_bus_message *message, void *userdata, sd_bus_error *)
{
    // Runs inside sd_bus_process, with wait as the match's userdata, so the ResponseWait must
    // outlive the match slot.
    auto *wait = static_cast<ResponseWait *>(userdata);
    uint32_t code = 2;
    // Two matches may feed the same wait (see slot and slot2 in attempt); the first answer wins.
    // Reading "u" also moves the read position to the results, where ReadVardict starts.
    if (wait->done || sd_bus_message_read(message, "u", &code) < 0)
        return 0;
    wait->code = code;
    // sd-bus drops the message after the handler returns, so a reference keeps the results
    // readable. It is taken before done is set: done means results is not null.
    wait->results = sd_bus_message_ref(message);
    wait->done = true;
    return 0;
}

// A failed method call, sorted: names that mean the portal (or its ScreenCast) is not there, time
// limits, and everything else.
PortalFailure FailureOfCall(int r, const sd_bus_error &error)
{
    if (sd_bus_error_has_name(&error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
        sd_bus_error_has_name(&error, SD_BUS_ERROR_NAME_HAS_NO_OWNER) ||
        sd_bus_error_has_name(&error, SD_BUS_ERROR_UNKNOWN_INTERFACE) ||
        sd_bus_error_has_name(&error, SD_BUS_ERROR_UNKNOWN_METHOD) ||
        sd_bus_error_has_name(&error, SD_BUS_ERROR_UNKNOWN_OBJECT) ||
        sd_bus_error_has_name(&error, SD_BUS_ERROR_UNKNOWN_PROPERTY))
        return PortalFailure::NoPortal;
    // Time limits are tested before the general test below, because they can arrive as a named
    // error too and would then count as Refused.
    if (r == -ETIMEDOUT || sd_bus_error_has_name(&error, SD_BUS_ERROR_NO_REPLY) ||
        sd_bus_error_has_name(&error, SD_BUS_ERROR_TIMEOUT))
        return PortalFailure::TimedOut;
    if (sd_bus_error_is_set(&error))
        return PortalFailure::Refused;
    // No error name at all: for example the message could not be built, or the reply held another
    // type than the one asked for.
    return PortalFailure::Failed;
}

Hresult StatusOf(PortalFailure failure, int r)
{
    // No default label, so a compiler can point out an enumerator added later without a status
    // here.
    switch (failure) {
    case PortalFailure::NoPortal:
    case PortalFailure::NoMonitors:
        return kNotFound;
    case PortalFailure::Cancelled:
        return kCancelled;
    case PortalFailure::Refused:
        return kAccessDenied;
    case PortalFailure::TimedOut:
        return kTimeout;
    case PortalFailure::Failed:
    case PortalFailure::None:
        break;
    }
    // r is a negative errno from sd-bus, so -ECONNRESET goes on as ECONNRESET. A result that is
    // zero or positive holds no errno and gives kFail.
    return r < 0 ? linux_status::FromErrno(-r) : kFail;
}

// Opens a bus connection: the given address, or the user's session bus.
int OpenBus(const std::string &address, sd_bus **bus)
{
    // Both ways must end in a connection that has said Hello to the bus, since attempt needs the
    // unique name it gets from that. sd_bus_open_user does it by itself.
    if (address.empty())
        return sd_bus_open_user(bus);
    sd_bus *b = nullptr;
    int r = sd_bus_new(&b);
    if (r < 0)
        return r;
    // The address and the bus client flag have to be set before sd_bus_start. The flag makes
    // sd-bus send Hello. Until all three succeed *bus is left alone and b is released here.
    if ((r = sd_bus_set_address(b, address.c_str())) < 0 || (r = sd_bus_set_bus_client(b, 1)) < 0 ||
        (r = sd_bus_start(b)) < 0) {
        sd_bus_unref(b);
        return r;
    }
    *bus = b;
    return 0;
}

// Reads the a{sv} at the message's read position, handing each key to read, which reads the variant
// (entered as 'v') or returns 0 to have it skipped.
int ReadVardict(sd_bus_message *m, const std::function<int(const char *key, sd_bus_message *m)> &read)
{
    // read returns a negative errno to stop the whole walk, 0 if it left the variant untouched, or
    // a positive value if it consumed the variant completely. A half-read variant makes the exit
    // from the entry fail. The key points into the message and is valid only as long as the
    // message is.
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0)
        return r;
    // Entering returns 0 at the end of the array, which ends the loop normally; an empty
    // dictionary never calls read.
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char *key = nullptr;
        if ((r = sd_bus_message_read(m, "s", &key)) < 0)
            return r;
        r = read(key, m);
        if (r < 0)
            return r;
        if (r == 0 && (r = sd_bus_message_skip(m, "v")) < 0)
            return r;
        if ((r = sd_bus_message_exit_container(m)) < 0)
            return r;
    }
    if (r < 0)
        return r;
    return sd_bus_message_exit_container(m);
}

// Reads a variant holding one basic value of the given type.
template <typename T> int ReadVariant(sd_bus_message *m, const char *type, T *value)
{
    // T must have the size sd-bus writes for the type: uint32_t for "u", const char * for "s". A
    // string is not copied; the pointer lives as long as the message. The result 1 tells
    // ReadVardict that the variant has been consumed.
    int r = sd_bus_message_enter_container(m, 'v', type);
    if (r < 0)
        return r;
    if ((r = sd_bus_message_read_basic(m, type[0], value)) < 0)
        return r;
    if ((r = sd_bus_message_exit_container(m)) < 0)
        return r;
    return 1;
}

// Appends {key: variant of type with value} inside an open a{sv}.
template <typename T> int AppendEntry(sd_bus_message *m, const char *key, const char *type, T value)
{
    // The value travels through C varargs, where nothing converts it to the type named in the
    // string. T has to match already: uint32_t for "u", int for "b", const char * for "s" and "o".
    return sd_bus_message_append(m, "{sv}", key, type, value);
}

std::string RandomPart()
{
    // A number from 0 to 999999 without padding. The counter put before it in attempt keeps the
    // tokens of one session object apart even if two random parts are equal.
    std::random_device device;
    return std::to_string(device() % 1000000u);
}

// The first stream of Start's "streams" (a(ua{sv})): its node and size.
int ReadStreams(sd_bus_message *m, PortalStream *stream)
{
    int r = sd_bus_message_enter_container(m, 'v', "a(ua{sv})");
    if (r < 0)
        return r;
    if ((r = sd_bus_message_enter_container(m, 'a', "(ua{sv})")) < 0)
        return r;
    // The later streams are read through as well, though only the first is kept: sd-bus refuses to
    // leave a container with unread contents. With nodes 42 and 43 in the array, stream gets 42.
    bool first = true;
    while ((r = sd_bus_message_enter_container(m, 'r', "ua{sv}")) > 0) {
        uint32_t node = 0;
        if ((r = sd_bus_message_read(m, "u", &node)) < 0)
            return r;
        // Reset for each stream. A stream without a "size" entry keeps 0 x 0, so zero means the
        // size was not given.
        int32_t width = 0, height = 0;
        r = ReadVardict(m, [&](const char *key, sd_bus_message *msg) -> int {
            if (std::strcmp(key, "size") != 0)
                return 0;
            int q = sd_bus_message_enter_container(msg, 'v', "(ii)");
            if (q < 0)
                return q;
            if ((q = sd_bus_message_read(msg, "(ii)", &width, &height)) < 0)
                return q;
            if ((q = sd_bus_message_exit_container(msg)) < 0)
                return q;
            return 1;
        });
        if (r < 0)
            return r;
        if (first) {
            stream->node = node;
            stream->width = width;
            stream->height = height;
            first = false;
        }
        if ((r = sd_bus_message_exit_container(m)) < 0)
            return r;
    }
    if (r < 0)
        return r;
    if ((r = sd_bus_message_exit_container(m)) < 0)
        return r;
    if ((r = sd_bus_message_exit_container(m)) < 0)
        return r;
    // An empty array is well-formed but offers nothing to record, so it counts as an error. The
    // positive result is what attempt's haveStreams tests.
    return first ? -ENODATA : 1;
}

} // namespace

uint32_t ChooseCursorMode(uint32_t offered)
{
    // The order of the list decides, not the bit values: an offer of metadata and hidden gives
    // metadata. If none of the three is offered the result is 0, which makes attempt leave the
    // cursor_mode option out.
    for (const uint32_t mode : {kCursorEmbedded, kCursorMetadata, kCursorHidden})
        if (offered & mode)
            return mode;
    return 0;
}

ScreenCastOffer ReadScreenCastOffer(const PortalOptions &options)
{
    ScreenCastOffer offer;
    // A connection of its own, closed before returning, so this query needs no PortalSession and
    // leaves a session's connection untouched.
    sd_bus *bus = nullptr;
    int r = OpenBus(options.busAddress, &bus);
    if (r < 0) {
        offer.status = linux_status::FromErrno(-r);
        return offer;
    }
    // Each property with the request's time limit (the portal may be started by the bus first).
    const auto read = [&](const char *name, uint32_t *value) {
        Message call, reply;
        BusError error;
        int q = sd_bus_message_new_method_call(bus, &call.m, kDesktop, kDesktopPath,
                                               "org.freedesktop.DBus.Properties", "Get");
        if (q >= 0)
            q = sd_bus_message_append(call.m, "ss", kScreenCast, name);
        // sd_bus_call counts in microseconds: 5000 ms is passed as 5000000. The cast comes before
        // the multiplication so that it is done in 64 bits.
        if (q >= 0)
            q = sd_bus_call(bus, call.m, uint64_t(options.requestTimeoutMs) * 1000, &error.e, &reply.m);
        if (q >= 0)
            q = ReadVariant(reply.m, "u", value);
        if (q < 0) {
            qCInfo(lcRecorder, "portal: ScreenCast %s unreadable (%s)", name,
                   sd_bus_error_is_set(&error.e) ? error.text().c_str() : std::strerror(-q));
            offer.status = StatusOf(FailureOfCall(q, error.e), q);
        }
        return q >= 0;
    };
    // Each read may wait for the full time limit. The && stops at the first failure, so a portal
    // that never answers costs one limit instead of three.
    if (read("version", &offer.version) && read("AvailableSourceTypes", &offer.sourceTypes))
        read("AvailableCursorModes", &offer.cursorModes);
    sd_bus_flush_close_unref(bus);
    return offer;
}

PortalSession::PortalSession(PortalOptions options) : m_options(std::move(options))
{}

PortalSession::~PortalSession()
{
    // close comes first because it still needs the bus to tell the portal that the session is
    // over.
    close();
    if (m_bus)
        sd_bus_flush_close_unref(m_bus);
}

Hresult PortalSession::fail(PortalFailure failure, Hresult status, std::string detail)
{
    // Keeps the reason and text in the object and hands the status back unchanged, so a caller can
    // record and return in one statement. open's retry depends on m_failure being set here.
    m_failure = failure;
    m_detail = std::move(detail);
    qCWarning(lcRecorder, "portal: %s", m_detail.c_str());
    return status;
}

Hresult PortalSession::connectBus()
{
    // The connection is kept across attempts and sessions. The portal ties a session to the
    // connection that made it, so it must not be replaced while a session is open.
    if (m_bus)
        return kOk;
    const int r = OpenBus(m_options.busAddress, &m_bus);
    if (r < 0) {
        // Makes sure that a later open tries to connect again and that close and the destructor
        // see no bus.
        m_bus = nullptr;
        return fail(PortalFailure::NoPortal, linux_status::FromErrno(-r),
                    std::string("no session bus (") + std::strerror(-r) + ")");
    }
    return kOk;
}

bool PortalSession::closedByDesktop()
{
    // Without an open session there is nothing to process. m_closed keeps its last value, also
    // after close, until attempt creates the next session.
    if (!m_bus || m_sessionHandle.empty())
        return m_closed;
    // Only what has arrived; a bus that failed counts as a closed session (the portal ends the
    // sessions of a connection that went away).
    for (int i = 0; i < 64; ++i) {
        // Handles at most one message per call and never waits; 0 means nothing is pending. The
        // limit of 64 keeps a busy bus from holding the caller, and what is left waits for the
        // next call.
        const int r = sd_bus_process(m_bus, nullptr);
        if (r < 0) {
            m_closed = true;
            break;
        }
        if (r == 0)
            break;
    }
    return m_closed;
}

void PortalSession::close()
{
    // The Closed match goes first, so no handler can write to m_closed for a session being ended
    // here. sd_bus_slot_unref returns null; with the descriptor reset to -1 and the handle
    // cleared, a second close does nothing.
    m_closedSlot = sd_bus_slot_unref(m_closedSlot);
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_bus && !m_sessionHandle.empty()) {
        Message call;
        BusError error;
        int r = sd_bus_message_new_method_call(m_bus, &call.m, kDesktop, m_sessionHandle.c_str(), kSession,
                                               "Close");
        if (r >= 0)
            r = sd_bus_call(m_bus, call.m, uint64_t(m_options.requestTimeoutMs) * 1000, &error.e, nullptr);
        // Only logged: the session may already be gone on the portal's side, and the local state
        // is cleared either way.
        if (r < 0)
            qCInfo(lcRecorder, "portal: closing the session: %s", error.text().c_str());
    }
    m_sessionHandle.clear();
}

Hresult PortalSession::open(const std::string &restoreToken, PortalStream *stream)
{
    // Cleared for each open, so the retry below judges this attempt and not an earlier one.
    m_failure = PortalFailure::None;
    m_detail.clear();
    Hresult hr = connectBus();
    if (Failed(hr))
        return hr;
    const ScreenCastOffer offer = ReadScreenCastOffer(m_options);
    // Whatever stopped the query, the reason recorded is NoPortal; offer.status still tells more,
    // for example kTimeout when the portal was too slow.
    if (Failed(offer.status))
        return fail(PortalFailure::NoPortal, offer.status, "no ScreenCast portal on the session bus");
    if (!(offer.sourceTypes & kSourceMonitor))
        return fail(PortalFailure::NoMonitors, kNotFound, "the ScreenCast portal shares no monitors");
    const uint32_t cursorMode = ChooseCursorMode(offer.cursorModes);

    hr = attempt(restoreToken, cursorMode, offer.version, stream);
    // Only a refusal of a given token is retried. A cancelled picker or a time limit is final, so
    // the user is not asked twice.
    if (Failed(hr) && !restoreToken.empty() && m_failure == PortalFailure::Refused) {
        // A token the portal no longer takes: ask the user instead.
        qCInfo(lcRecorder, "portal: the restore token was refused (%s); asking again", m_detail.c_str());
        // The refusal can come after CreateSession succeeded. The session, its match and its
        // handle must go before the second attempt stores new ones in the same members.
        close();
        m_failure = PortalFailure::None;
        hr = attempt({}, cursorMode, offer.version, stream);
    }
    // A session created before the failure would otherwise stay open at the portal. close leaves
    // m_failure and m_detail as fail set them.
    if (Failed(hr))
        close();
    return hr;
}

Hresult PortalSession::attempt(const std::string &restoreToken, uint32_t cursorMode, uint32_t version,
                               PortalStream *stream)
{
    const char *unique = nullptr;
    int r = sd_bus_get_unique_name(m_bus, &unique);
    if (r < 0)
        return fail(PortalFailure::Failed, linux_status::FromErrno(-r), "no unique bus name");
    // The request objects' paths: /org/freedesktop/portal/desktop/request/SENDER/TOKEN, SENDER being
    // the unique name without its ':' and with '_' for '.'.
    std::string sender = unique + 1;
    for (char &c : sender)
        if (c == '.')
            c = '_';

    // Calls method with the arguments append adds, and waits for the request's Response.
    const auto request = [&](const char *method,
                             const std::function<int(sd_bus_message *, const char *)> &append, int timeoutMs,
                             ResponseWait *wait) -> Hresult {
        // The portal builds the request's path from this token, so the path is known before the
        // call. Sender 1_42 and token zorva2_731 give
        // /org/freedesktop/portal/desktop/request/1_42/zorva2_731.
        const std::string token = "zorva" + std::to_string(++m_tokens) + "_" + RandomPart();
        const std::string path = std::string(kDesktopPath) + "/request/" + sender + "/" + token;
        sd_bus_slot *slot = nullptr, *slot2 = nullptr;
        // The match goes in before the call, so a quick Response is not missed.
        int q =
            sd_bus_match_signal(m_bus, &slot, nullptr, path.c_str(), kRequest, "Response", OnResponse, wait);
        if (q < 0)
            return fail(PortalFailure::Failed, linux_status::FromErrno(-q),
                        std::string(method) + ": no match");
        Message call, reply;
        BusError error;
        q = sd_bus_message_new_method_call(m_bus, &call.m, kDesktop, kDesktopPath, kScreenCast, method);
        if (q >= 0)
            q = append(call.m, token.c_str());
        // This waits only for the method's reply, which carries the request's handle. Signals that
        // arrive meanwhile are queued by sd-bus and reach OnResponse in the loop below.
        if (q >= 0)
            q = sd_bus_call(m_bus, call.m, uint64_t(m_options.requestTimeoutMs) * 1000, &error.e, &reply.m);
        // Points into reply, which lives to the end of this lambda, so it can still be used for
        // the second match and for Close.
        const char *handle = nullptr;
        if (q >= 0)
            q = sd_bus_message_read(reply.m, "o", &handle);
        if (q < 0) {
            // The match holds a pointer to the caller's ResponseWait, so it has to be gone before
            // control goes back.
            sd_bus_slot_unref(slot);
            const PortalFailure failure = FailureOfCall(q, error.e);
            return fail(failure, StatusOf(failure, q),
                        std::string(method) + ": " +
                            (sd_bus_error_is_set(&error.e) ? error.text() : std::string(std::strerror(-q))));
        }
        if (path != handle) // a portal older than the handle_token convention
            sd_bus_match_signal(m_bus, &slot2, nullptr, handle, kRequest, "Response", OnResponse, wait);
        // Counted from the method's reply on a steady clock, so changes of the system time neither
        // shorten nor stretch it. The call before it has its own limit, requestTimeoutMs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!wait->done) {
            // A positive result means a message was handled and more may be queued, so done is
            // tested again before any sleep. Only an empty queue leads to the deadline test and
            // the wait.
            q = sd_bus_process(m_bus, nullptr);
            if (q < 0)
                break;
            if (q > 0)
                continue;
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero())
                break;
            // left is above zero here. A negative value cast to uint64_t would become a huge wait,
            // hence the test before it.
            q = sd_bus_wait(m_bus,
                            uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(left).count()));
            if (q < 0)
                break;
        }
        // Both matches end before wait is judged, so a late Response can't write to a ResponseWait
        // that has left its scope. slot2 is still null if the portal used the predicted path, and
        // unref accepts that.
        sd_bus_slot_unref(slot);
        sd_bus_slot_unref(slot2);
        if (!wait->done) {
            if (q < 0)
                return fail(PortalFailure::Failed, linux_status::FromErrno(-q),
                            std::string(method) + ": the bus failed (" + std::strerror(-q) + ")");
            // Closing the request withdraws it (a picker still open goes away).
            sd_bus_call_method(m_bus, kDesktop, handle, kRequest, "Close", nullptr, nullptr, "");
            return fail(PortalFailure::TimedOut, kTimeout, std::string(method) + ": no answer in time");
        }
        if (wait->code == kResponseCancelled)
            return fail(PortalFailure::Cancelled, kCancelled,
                        std::string(method) + ": cancelled by the user");
        // Any code other than 0 and 1 is a refusal. When a restore token was given, this is what
        // lets open try again without it.
        if (wait->code != kResponseSuccess)
            return fail(PortalFailure::Refused, kAccessDenied,
                        std::string(method) + ": refused (response " + std::to_string(wait->code) + ")");
        return kOk;
    };

    // CreateSession
    ResponseWait created;
    // Named by the caller like a request token and drawn from the same counter. The handle used
    // afterwards is the one the portal returns, not one built from this token.
    const std::string sessionToken = "zorva_session" + std::to_string(++m_tokens) + "_" + RandomPart();
    Hresult hr = request(
        "CreateSession",
        [&](sd_bus_message *m, const char *token) {
            int q = sd_bus_message_open_container(m, 'a', "{sv}");
            if (q >= 0)
                q = AppendEntry(m, "handle_token", "s", token);
            if (q >= 0)
                q = AppendEntry(m, "session_handle_token", "s", sessionToken.c_str());
            if (q >= 0)
                q = sd_bus_message_close_container(m);
            return q;
        },
        m_options.requestTimeoutMs, &created);
    if (Failed(hr))
        return hr;
    r = ReadVardict(created.results, [&](const char *key, sd_bus_message *m) -> int {
        if (std::strcmp(key, "session_handle") != 0)
            return 0;
        // A string in the portal's documents; some send an object path.
        const char *handle = nullptr;
        // A null contents string accepts a variant of any type; the peek then finds the type, and
        // both "s" and "o" are read as a const char *.
        int q = sd_bus_message_enter_container(m, 'v', nullptr);
        if (q < 0)
            return q;
        char type = 0;
        const char *contents = nullptr;
        if ((q = sd_bus_message_peek_type(m, &type, &contents)) < 0)
            return q;
        if ((q = sd_bus_message_read_basic(m, type, &handle)) < 0)
            return q;
        // Copied into the member, since handle points into the Response message, which goes away
        // with created.
        m_sessionHandle = handle ? handle : "";
        return sd_bus_message_exit_container(m) < 0 ? -EBADMSG : 1;
    });
    if (r < 0 || m_sessionHandle.empty())
        return fail(PortalFailure::Refused, kAccessDenied, "CreateSession: no session handle");
    // Reset before the match is added, so a Closed signal for the new session is not wiped out.
    // The match keeps &m_closed, so this object must stay at its address until close drops the
    // slot.
    m_closed = false;
    sd_bus_match_signal(
        m_bus, &m_closedSlot, nullptr, m_sessionHandle.c_str(), kSession, "Closed",
        [](sd_bus_message *, void *userdata, sd_bus_error *) {
            *static_cast<bool *>(userdata) = true;
            return 0;
        },
        &m_closed);

    // SelectSources
    ResponseWait selected;
    // persist_mode and restore_token exist from version 4 of the interface. With version 3 a given
    // token is left out and Start asks the user again.
    const bool persist = version >= 4;
    hr = request(
        "SelectSources",
        [&](sd_bus_message *m, const char *token) {
            int q = sd_bus_message_append(m, "o", m_sessionHandle.c_str());
            if (q >= 0)
                q = sd_bus_message_open_container(m, 'a', "{sv}");
            if (q >= 0)
                q = AppendEntry(m, "handle_token", "s", token);
            if (q >= 0)
                q = AppendEntry(m, "types", "u", kSourceMonitor);
            // One stream is asked for, in line with ReadStreams, which keeps just the first. The
            // plain 0 is an int, as "b" needs in varargs.
            if (q >= 0)
                q = AppendEntry(m, "multiple", "b", 0);
            if (q >= 0 && cursorMode)
                q = AppendEntry(m, "cursor_mode", "u", cursorMode);
            if (q >= 0 && persist)
                q = AppendEntry(m, "persist_mode", "u", uint32_t(2)); // until revoked
            if (q >= 0 && persist && !restoreToken.empty())
                q = AppendEntry(m, "restore_token", "s", restoreToken.c_str());
            if (q >= 0)
                q = sd_bus_message_close_container(m);
            return q;
        },
        m_options.requestTimeoutMs, &selected);
    if (Failed(hr))
        return hr;

    // Start: the picker, unless the restore token stands for the user's earlier choice.
    ResponseWait started;
    // The Response comes after the user has chosen, so the wait gets startTimeoutMs; the call that
    // returns the handle is still held to requestTimeoutMs.
    hr = request(
        "Start",
        [&](sd_bus_message *m, const char *token) {
            int q = sd_bus_message_append(m, "os", m_sessionHandle.c_str(), "");
            if (q >= 0)
                q = sd_bus_message_open_container(m, 'a', "{sv}");
            if (q >= 0)
                q = AppendEntry(m, "handle_token", "s", token);
            if (q >= 0)
                q = sd_bus_message_close_container(m);
            return q;
        },
        m_options.startTimeoutMs, &started);
    if (Failed(hr))
        return hr;
    // Collected in a local and copied to *stream only at the very end, so a failed attempt leaves
    // the caller's stream as it was.
    PortalStream result;
    result.cursorMode = cursorMode;
    bool haveStreams = false;
    // The entries may come in any order, and unknown keys return 0 and are skipped. The token is
    // copied into result because it points into the Response.
    r = ReadVardict(started.results, [&](const char *key, sd_bus_message *m) -> int {
        if (std::strcmp(key, "streams") == 0) {
            const int q = ReadStreams(m, &result);
            haveStreams = q > 0;
            return q < 0 ? q : 1;
        }
        if (std::strcmp(key, "restore_token") == 0) {
            const char *token = nullptr;
            const int q = ReadVariant(m, "s", &token);
            if (q > 0 && token)
                result.restoreToken = token;
            return q;
        }
        return 0;
    });
    // A success code alone is not enough: without a readable stream there is no node to record,
    // and the answer counts as a refusal.
    if (r < 0 || !haveStreams)
        return fail(PortalFailure::Refused, kAccessDenied, "Start: no stream in the answer");

    // OpenPipeWireRemote: a connection to the PipeWire server that sees this session's stream.
    Message call, reply;
    BusError error;
    r = sd_bus_message_new_method_call(m_bus, &call.m, kDesktop, kDesktopPath, kScreenCast,
                                       "OpenPipeWireRemote");
    // The 0 is the number of entries in the a{sv}: an empty options dictionary.
    if (r >= 0)
        r = sd_bus_message_append(call.m, "oa{sv}", m_sessionHandle.c_str(), 0);
    if (r >= 0)
        r = sd_bus_call(m_bus, call.m, uint64_t(m_options.requestTimeoutMs) * 1000, &error.e, &reply.m);
    int fd = -1;
    if (r >= 0)
        r = sd_bus_message_read(reply.m, "h", &fd);
    if (r < 0) {
        const PortalFailure failure = FailureOfCall(r, error.e);
        // The portal has already answered three requests, so a missing name or method counts as
        // Refused here; the NoPortal sentence would tell the user to install a portal. Refused
        // also lets open retry without the token.
        return fail(failure == PortalFailure::NoPortal ? PortalFailure::Refused : failure,
                    StatusOf(failure, r),
                    "OpenPipeWireRemote: " +
                        (sd_bus_error_is_set(&error.e) ? error.text() : std::string(std::strerror(-r))));
    }
    // The descriptor belongs to the reply; keep a copy of our own.
    m_fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    // fcntl was asked for a number from 3 up, which keeps clear of the standard streams, with
    // close-on-exec set. On failure m_fd is -1, the value close reads as "no descriptor".
    if (m_fd < 0)
        return fail(PortalFailure::Failed, linux_status::FromErrno(errno),
                    "OpenPipeWireRemote: no descriptor");
    // The same descriptor number, not another copy: this object still owns it, and close ends it.
    // Whoever uses the stream must not close it as well.
    result.pipewireFd = m_fd;
    *stream = result;
    qCInfo(lcRecorder, "portal: screen cast of PipeWire node %u, %dx%d, cursor mode %u, %s", result.node,
           result.width, result.height, cursorMode,
           result.restoreToken.empty() ? "no restore token" : "with a restore token");
    return kOk;
}

std::string PortalFailureSentence(PortalFailure failure)
{
    // One sentence for the user per failure, without the technical text kept in m_detail. None
    // falls through to an empty string, so the caller can tell that there is nothing to show.
    switch (failure) {
    case PortalFailure::NoPortal:
        return "this Wayland session has no screen sharing portal (org.freedesktop.portal.ScreenCast did not "
               "answer on the session bus), so its screen cannot be recorded. Install xdg-desktop-portal and "
               "the portal of your desktop, then try again.";
    case PortalFailure::NoMonitors:
        return "the desktop's screen sharing portal does not share whole screens, so the screen cannot be "
               "recorded.";
    case PortalFailure::Cancelled:
        return "screen sharing was cancelled in the desktop's picker, so nothing was recorded. Press Record "
               "again and choose a screen to share.";
    case PortalFailure::Refused:
        return "the desktop refused to share the screen (its screen sharing portal answered with an error). "
               "Try again; if it keeps failing, restart the desktop's portal.";
    case PortalFailure::TimedOut:
        return "the desktop's screen sharing portal did not answer in time, so nothing was recorded. Try "
               "again.";
    case PortalFailure::Failed:
        return "the session bus failed while asking the desktop to share the screen. Try again.";
    case PortalFailure::None:
        break;
    }
    return {};
}

} // namespace zorva::recorder::linux_backend
