// zorva_server: reads the command line, opens the data folder and serves until SIGINT or SIGTERM.
#include "options.h"
#include "service.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <pthread.h>
#include <thread>

int main(int argc, char **argv)
{
    zorva::Options options = zorva::parse_options(argc, argv);
    if (options.help) {
        std::cout << zorva::usage();
        return 0;
    }
    if (!options.error.empty()) {
        std::cerr << "zorva_server: " << options.error << "\n\n" << zorva::usage();
        return 2;
    }

    // Signals are taken by one waiting thread; every other thread blocks them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        zorva::Service service(options.config);
        if (!service.bind()) {
            std::cerr << "zorva_server: cannot listen on " << options.config.host << ":"
                      << options.config.port << "\n";
            return 1;
        }
        std::thread waiter([&service, signals] {
            int sig = 0;
            sigwait(&signals, &sig);
            service.stop();
        });
        if (options.config.host != "127.0.0.1" && options.config.host != "localhost" &&
            options.config.host != "::1") {
            std::cerr << "zorva_server: warning: listening on " << options.config.host
                      << ", reachable from other machines; the sign-in page trusts whoever reaches it\n";
        }
        std::cout << "zorva_server listening on " << service.context().public_url() << " (data "
                  << options.config.data_dir << ")" << std::endl;
        bool ok = service.run();
        if (waiter.joinable()) {
            // run() also ends when listening fails; wake the waiter so it can be joined.
            pthread_kill(waiter.native_handle(), SIGTERM);
            waiter.join();
        }
        return ok ? 0 : 1;
    } catch (const std::exception &e) {
        std::cerr << "zorva_server: " << e.what() << "\n";
        return 1;
    }
}
