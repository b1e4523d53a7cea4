// Appends one line to "<own path>.log": "start" and each argument after a '|'. With
// ZSTUB_SLEEP set in its environment it then sleeps, at most two minutes, so that a test can
// find it running; it never outlives that bound.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return 1;
    }
    const std::string log = std::string(self, static_cast<size_t>(n)) + ".log";
    std::string line = "start";
    for (int i = 1; i < argc; ++i) {
        line += "|";
        line += argv[i];
    }
    line += "\n";
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t w = ::write(fd, line.data(), line.size()); // one write
        ::close(fd);
    }
    if (std::getenv("ZSTUB_SLEEP") != nullptr) {
        std::this_thread::sleep_for(std::chrono::minutes(2));
    }
    return 0;
}
