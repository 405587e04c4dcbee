// recorder_test_child: a recording through the registered recorder channel in a process of its own,
// for the tests that stop it (SIGSTOP), kill it (SIGKILL), limit its file size or take its display
// away. It starts at once and prints what the channel answered, one "key=value" line each, then a
// line "started" or "start-failed"; the line "stop" on its standard input stops the recording, and
// the stop's answer is printed the same way before "stopped" or "stop-failed".
//   recorder_test_child --out FILE [--system-audio] [--file-limit BYTES]
#include "runner/recorder/recorder_channel.h"

#include "engine/method_channel.h"
#include "engine/plugin_channels.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <sys/resource.h>
#include <thread>

using zorva::engine::EncodableMap;
using zorva::engine::EncodableValue;
using zorva::engine::MethodOutcome;

namespace {

std::string Text(const EncodableValue &value)
{
    if (const auto *b = value.getIf<bool>())
        return *b ? "true" : "false";
    if (value.getIf<int32_t>() || value.getIf<int64_t>())
        return std::to_string(value.toInt64());
    if (const auto *s = value.getIf<std::string>())
        return *s;
    return value.isNull() ? "null" : "?";
}

void Print(const MethodOutcome &outcome, const char *success, const char *failure)
{
    if (outcome.isSuccess()) {
        if (const auto *map = outcome.value.getIf<EncodableMap>())
            for (const auto &[key, value] : *map)
                std::printf("%s=%s\n", key.c_str(), Text(value).c_str());
        std::printf("%s\n", success);
    } else {
        std::printf("code=%s\nmessage=%s\n", outcome.code.c_str(), outcome.message.value_or("").c_str());
        if (const auto *details = outcome.details.getIf<EncodableMap>())
            for (const auto &[key, value] : *details)
                std::printf("details.%s=%s\n", key.c_str(), Text(value).c_str());
        std::printf("%s\n", failure);
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    std::string out;
    bool systemAudio = false;
    long long fileLimit = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--out") && i + 1 < argc)
            out = argv[++i];
        else if (!std::strcmp(argv[i], "--system-audio"))
            systemAudio = true;
        else if (!std::strcmp(argv[i], "--file-limit") && i + 1 < argc)
            fileLimit = std::atoll(argv[++i]);
    }
    if (out.empty())
        return 2;
    if (fileLimit > 0) {
        // Writes past the limit fail with EFBIG, as they would on a full disk with ENOSPC.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{rlim_t(fileLimit), rlim_t(fileLimit)};
        setrlimit(RLIMIT_FSIZE, &limit);
    }

    QCoreApplication app(argc, argv);
    zorva::engine::Messenger messenger;
    zorva::recorder::RegisterRecorderChannel(&messenger);
    zorva::engine::MethodChannel ui(&messenger, QString::fromLatin1(zorva::channels::kRecorder));
    ui.invokeMethod("start", EncodableMap{{"path", out}, {"systemAudio", systemAudio}}, [&](MethodOutcome o) {
        Print(o, "started", "start-failed");
        if (!o.isSuccess())
            app.exit(1);
    });
    std::thread input([&] {
        std::string line;
        while (std::getline(std::cin, line) && line != "stop") {
        }
        QMetaObject::invokeMethod(&app, [&] {
            ui.invokeMethod("stop", {}, [&](MethodOutcome o) {
                Print(o, "stopped", "stop-failed");
                app.exit(0);
            });
        });
    });
    const int code = app.exec();
    input.detach(); // may still wait on a closed input
    zorva::recorder::StopRecordingAtExit();
    std::fflush(stdout);
    std::_Exit(code); // the input thread may still be waiting
}
