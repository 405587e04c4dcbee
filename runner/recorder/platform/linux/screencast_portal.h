// The desktop portal's ScreenCast interface on the session bus: one monitor shared by the user's
// choice (or by a restore token, without asking again), handed over as a PipeWire node and a
// connection to the PipeWire server. Blocking calls with time limits, made on the calling thread
// (the recorder's control thread), so a start waits for the picker without an event loop.
#pragma once

#include "runner/recorder/hresult.h"

#include <cstdint>
#include <string>

typedef struct sd_bus sd_bus;
typedef struct sd_bus_slot sd_bus_slot;

namespace zorva::recorder::linux_backend {

// What the portal offers, read from its properties.
struct ScreenCastOffer
{
    Hresult status = kOk; // a failure: no portal, or it did not answer
    uint32_t version = 0;
    uint32_t sourceTypes = 0; // bit 1: monitors, bit 2: windows, bit 4: virtual
    uint32_t cursorModes = 0; // bit 1: hidden, bit 2: embedded, bit 4: metadata
};

// Cursor modes as the portal numbers them.
inline constexpr uint32_t kCursorHidden = 1;
inline constexpr uint32_t kCursorEmbedded = 2;
inline constexpr uint32_t kCursorMetadata = 4;
inline constexpr uint32_t kSourceMonitor = 1;

// The cursor mode to ask for among those offered: embedded (drawn into the frames by the compositor),
// else metadata (drawn by the recorder), else hidden; 0 when none is offered.
uint32_t ChooseCursorMode(uint32_t offered);

// How a portal session ended before it gave a stream.
enum class PortalFailure {
    None,
    NoPortal,   // no portal on the bus, or it has no ScreenCast interface
    NoMonitors, // the portal shares no monitors
    Cancelled,  // the user closed the picker
    Refused,    // the portal answered with an error (or refused the request)
    TimedOut,   // no answer in time
    Failed,     // the bus itself failed
};

struct PortalStream
{
    uint32_t node = 0;        // the PipeWire node of the screen
    int32_t width = 0;        // as the portal announces it (0 when it does not)
    int32_t height = 0;       //
    int pipewireFd = -1;      // owned by the PortalSession
    std::string restoreToken; // for the next session ("" when the portal gave none)
    uint32_t cursorMode = 0;  // as asked for
};

struct PortalOptions
{
    // The bus to use; empty: the user's session bus (DBUS_SESSION_BUS_ADDRESS).
    std::string busAddress;
    // Time limits of a plain request and of Start (which waits for the user at the picker).
    int requestTimeoutMs = 10'000;
    int startTimeoutMs = 180'000;
};

// Reads the portal's ScreenCast properties. Never shows anything.
ScreenCastOffer ReadScreenCastOffer(const PortalOptions &options);

// One screen cast session: CreateSession, SelectSources (one monitor, the chosen cursor mode,
// persist mode 2 with the restore token when there is one), Start, OpenPipeWireRemote. A refused
// restore token is dropped and the user is asked instead. Closing the session (the destructor) ends
// the screen cast; the bus connection stays open as long as the session, since the portal ends the
// session of a connection that goes away. Not thread-safe: one thread at a time.
class PortalSession
{
public:
    explicit PortalSession(PortalOptions options);
    ~PortalSession();
    PortalSession(const PortalSession &) = delete;
    PortalSession &operator=(const PortalSession &) = delete;

    // Opens the session and starts the screen cast; restoreToken may be empty.
    Hresult open(const std::string &restoreToken, PortalStream *stream);
    PortalFailure failure() const { return m_failure; }
    // What the portal said when it failed, for the log.
    const std::string &detail() const { return m_detail; }
    // Whether the portal said the session is closed (the user or the desktop ended the sharing);
    // reads what has come on the bus without waiting.
    bool closedByDesktop();
    void close();

private:
    Hresult attempt(const std::string &restoreToken, uint32_t cursorMode, uint32_t version,
                    PortalStream *stream);
    Hresult fail(PortalFailure failure, Hresult status, std::string detail);
    Hresult connectBus();

    PortalOptions m_options;
    sd_bus *m_bus = nullptr;
    std::string m_sessionHandle;
    sd_bus_slot *m_closedSlot = nullptr;
    bool m_closed = false;
    int m_fd = -1;
    PortalFailure m_failure = PortalFailure::None;
    std::string m_detail;
    unsigned m_tokens = 0;
};

// The sentences a user reads when the portal gives no screen.
std::string PortalFailureSentence(PortalFailure failure);

} // namespace zorva::recorder::linux_backend
