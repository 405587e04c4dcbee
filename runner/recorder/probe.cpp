/*
 * Builds the probe reply from one screen query and two lookups of default audio devices. Each
 * lookup sorts its result into found, absent or failed, and the reply turns these into a name, no
 * entry or an error text. A failure in one part becomes an entry of the map, so the other parts
 * are still filled in.
 */
#include "probe.h"

namespace zorva::recorder {

EndpointLookup FindDefaultEndpoint(AudioDeviceDirectory &directory, AudioFlow flow)
{
    EndpointLookup lookup;
    lookup.status = directory.findDefault(flow, &lookup.endpoint);
    // The status keeps kNotFound; the flag lets BuildProbeReply leave out the error text it writes
    // for other failures.
    if (lookup.status == kNotFound) {
        lookup.notFound = true;
        return lookup;
    }
    if (Failed(lookup.status))
        return lookup;
    if (lookup.endpoint.name.empty())
        lookup.endpoint.name = flow == AudioFlow::Capture ? "Default microphone" : "Default speakers";
    return lookup;
}

engine::EncodableMap BuildProbeReply(ScreenSource &screen, AudioDeviceDirectory &directory)
{
    const PrimaryScreen primary = screen.primaryScreen();
    const ScreenRect &rect = primary.rect;
    // A 1920 x 1080 screen with a refusal gives screenAvailable false yet still reports 1920 and
    // 1080.
    engine::EncodableMap reply{
        {"screenAvailable", rect.width > 0 && rect.height > 0 && primary.refusal.empty()},
        {"screenWidth", int32_t(rect.width)},
        {"screenHeight", int32_t(rect.height)},
    };
    // A screen that exists but cannot be recorded: the sentence the start would refuse with.
    if (!primary.refusal.empty())
        reply["screenError"] = primary.refusal;

    const EndpointLookup mic = FindDefaultEndpoint(directory, AudioFlow::Capture);
    if (Succeeded(mic.status))
        reply["micName"] = mic.endpoint.name;
    else if (!mic.notFound)
        reply["micError"] = "mic lookup " + HresultText(mic.status);

    const EndpointLookup render = FindDefaultEndpoint(directory, AudioFlow::Render);
    reply["systemAudioAvailable"] = Succeeded(render.status);
    if (Succeeded(render.status))
        reply["systemAudioName"] = render.endpoint.name;
    else if (!render.notFound)
        reply["systemAudioError"] = "render lookup " + HresultText(render.status);
    return reply;
}

} // namespace zorva::recorder
