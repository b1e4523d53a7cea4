// localservice: runs the fake hall, room and web servers on loopback and writes a home folder
// for the client. Usage: localservice --program DIR --home DIR [--skin N] [--newer]
// --newer announces a version above the installed one, so the client hands over to the updater.
// It prints what it started, then "ready", and runs until interrupted.

#include "uLocalService.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

constexpr const char* kUsage =
    "usage: localservice --program DIR --home DIR [--skin N] [--newer]\n";

} // namespace

int main(int argc, char** argv) {
    TLocalService::TOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--newer") {
            options.newerVersion = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::cerr << kUsage;
            return 2;
        }
        const char* value = argv[++i];
        if (name == "--program") {
            options.programFolder = value;
        } else if (name == "--home") {
            options.home = value;
        } else if (name == "--skin") {
            options.skin = std::atoi(value);
        } else {
            std::cerr << kUsage;
            return 2;
        }
    }
    if (options.programFolder.empty() || options.home.empty()) {
        std::cerr << kUsage;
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
