// localservice: runs the fake hall, room and web servers on loopback and writes a home folder
// for the client. Usage: localservice --program DIR --home DIR [--skin N]
// It prints what it started, then "ready", and runs until interrupted.

#include "uLocalService.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    TLocalService::TOptions options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--program") {
            options.programFolder = argv[i + 1];
        } else if (name == "--home") {
            options.home = argv[i + 1];
        } else if (name == "--skin") {
            options.skin = std::atoi(argv[i + 1]);
        } else {
            std::cerr << "usage: localservice --program DIR --home DIR [--skin N]\n";
            return 2;
        }
    }
    if (options.programFolder.empty() || options.home.empty()) {
        std::cerr << "usage: localservice --program DIR --home DIR [--skin N]\n";
        return 2;
    }
    // The signals are taken by sigwait below, on this thread only.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    TLocalService service;
    if (!service.Ok()) {
        std::cerr << "localservice: a server could not get a port\n";
        return 1;
    }
    std::string error;
    if (!service.WriteHome(options, error)) {
        std::cerr << "localservice: " << error << "\n";
        return 1;
    }
    service.PrintSummary(std::cout);
    std::cout << "ready" << std::endl;
    int signal = 0;
    sigwait(&stop, &signal);
    std::cout << "localservice: stopped" << std::endl;
    return 0;
}
