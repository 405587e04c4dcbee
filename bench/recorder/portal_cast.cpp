// recorder_bench_portal_cast: shares a screen through the desktop portal as the recorder does (the
// picker, or the kept restore token), then runs a command with the PipeWire connection as descriptor
// 3; "{node}" in its arguments becomes the stream's node. The session lasts as long as the command.
// For comparing the recorder with another consumer of the same stream.
//   recorder_bench_portal_cast [--token FILE] -- COMMAND ARGUMENTS...
#include "runner/recorder/platform/linux/restore_token_store.h"
#include "runner/recorder/platform/linux/screencast_portal.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace zorva::recorder;
using namespace zorva::recorder::linux_backend;

int main(int argc, char *argv[])
{
    std::string tokenPath = DefaultRestoreTokenPath();
    int first = 1;
    for (; first < argc; ++first) {
        if (!std::strcmp(argv[first], "--token") && first + 1 < argc)
            tokenPath = argv[++first];
        else if (!std::strcmp(argv[first], "--")) {
            ++first;
            break;
        }
    }
    if (first >= argc) {
        std::fputs("usage: recorder_bench_portal_cast [--token FILE] -- COMMAND ARGUMENTS...\n", stderr);
        return 2;
    }
    const RestoreTokenStore tokens(tokenPath);
    PortalSession session(PortalOptions{});
    PortalStream stream;
    const Hresult hr = session.open(tokens.load(), &stream);
    if (Failed(hr)) {
        std::fprintf(stderr, "recorder_bench_portal_cast: %s (%s)\n",
                     PortalFailureSentence(session.failure()).c_str(), HresultText(hr).c_str());
        return 1;
    }
    if (!stream.restoreToken.empty())
        tokens.save(stream.restoreToken);

    std::vector<std::string> arguments;
    for (int i = first; i < argc; ++i) {
        std::string argument = argv[i];
        for (size_t at; (at = argument.find("{node}")) != std::string::npos;)
            argument.replace(at, 6, std::to_string(stream.node));
        arguments.push_back(argument);
    }
    const pid_t child = fork();
    if (child == 0) {
        if (dup2(stream.pipewireFd, 3) < 0)
            _exit(127);
        std::vector<char *> pointers;
        for (std::string &argument : arguments)
            pointers.push_back(argument.data());
        pointers.push_back(nullptr);
        execvp(pointers[0], pointers.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    session.close();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
