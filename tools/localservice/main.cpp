// localservice: runs the fake hall, room and web servers on loopback and writes a home folder
// for the client. Usage: localservice --program DIR --home DIR [--skin N] [--newer] [--ports B]
// --skin writes the branding into the home's settings; without it a home keeps the one it has (0
// for a new home). --newer announces a version above the installed one, so the client hands over
// to the updater.
// --ports puts the servers on the fixed ports from B on (default 27100; 0 takes any free ports),
// so that a client still running from the home finds a restarted service where it was. A home
// from which a program runs is not refreshed; a refresh keeps what the user set in the home. It
// prints what it started, then "ready", and runs until interrupted.

#include "uLocalService.h"

#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

namespace {

constexpr const char* kUsage =
    "usage: localservice --program DIR --home DIR [--skin N] [--newer] [--ports BASE]\n";

} // namespace

int main(int argc, char** argv) {
    TLocalService::TOptions options;
    long portBase = TLocalService::kDefaultPortBase;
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
        } else if (name == "--ports") {
            char* end = nullptr;
            portBase = std::strtol(value, &end, 10);
            if (*value == '\0' || *end != '\0' || portBase < 0 ||
                portBase > 65535 - TLocalService::kPortSpan) {
                std::cerr << "localservice: --ports takes 0 or a port up to "
                          << 65535 - TLocalService::kPortSpan << "\n";
                return 2;
            }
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

    std::unique_ptr<TLocalService> made;
    try {
        made = std::make_unique<TLocalService>(static_cast<uint16_t>(portBase));
    } catch (const std::exception&) {
        made.reset(); // a server that could not open its socket
    }
    if (made == nullptr || !made->Ok()) {
        std::cerr << "localservice: a server could not get its port";
        if (portBase != 0) {
            std::cerr << " (ports " << portBase << " to " << portBase + TLocalService::kPortSpan - 1
                      << "); is another local service running? --ports chooses others";
        }
        std::cerr << "\n";
        return 1;
    }
    TLocalService& service = *made;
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
