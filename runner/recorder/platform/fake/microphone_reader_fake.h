// A stand-in microphone for tests: a set format, the steps it is told to fail, and the reads a test
// queues (an empty queue ends the stream).
#pragma once

#include "runner/recorder/microphone_reader.h"

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace zorva::recorder::fake {

struct FakeMicScript
{
    Hresult open = kOk;
    Hresult setPcm16 = kOk;
    Hresult currentFormat = kOk;
    uint32_t rate = 48'000;
    uint32_t channels = 1;
    SetupStep openStep = SetupStep::Main; // which step a failed open reports
    SetupStep pcmStep = SetupStep::Main;  // which step a failed setPcm16 reports
};

struct FakeMicRead
{
    Hresult status = kOk;
    std::vector<uint8_t> bytes; // empty: a turn without a packet
    int64_t timestampHns = 0;
    bool endOfStream = false;
    std::function<void()> before; // runs on the reading thread before the read returns
};

class FakeMicrophoneSource final : public MicrophoneSource
{
public:
    void setScript(FakeMicScript script);
    void queue(FakeMicRead read);

    Hresult open(const std::string &endpointId, std::unique_ptr<MicrophoneReader> *reader) override;
    SetupStep failedStep() const override;

    std::vector<std::string> opened() const;
    int alive() const; // readers not yet destroyed
    int reads() const;

private:
    friend class FakeMicrophoneReader;
    mutable std::mutex m_mutex;
    FakeMicScript m_script;
    std::deque<FakeMicRead> m_reads;
    std::vector<std::string> m_opened;
    int m_alive = 0;
    int m_readCount = 0;
};

} // namespace zorva::recorder::fake
