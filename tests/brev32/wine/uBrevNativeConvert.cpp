// The native side of the Windows comparison. "brev32_native_convert inputs" writes the input
// files "in-<rate>.pcm" both sides convert; "brev32_native_convert <driver file> <prefix>" loads
// the native driver file, drives it through DriverProc as the compression manager does and
// writes "<prefix>-<rate>.coded" and "<prefix>-<rate>.pcm" as the Windows program does. All
// files are in the working folder.
#include "brev32/uAcmDriver.h"
#include "support/uAcmHost.h"
#include "brev32/uBrevSignals.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kRates[] = {8000, 16000, 22050};
constexpr size_t kBlock = 256; // samples in one coded block

int Fail(const std::string& what) {
    std::fprintf(stderr, "brev32_native_convert: %s\n", what.c_str());
    return 1;
}

// Speech-like sound, then full-scale noise and square waves (the coder's loudest inputs), then
// silence: 80 blocks.
std::vector<int16_t> Input(uint32_t rate) {
    std::vector<int16_t> s = brevtest::SpeechLike(static_cast<int>(rate), 60 * kBlock, rate);
    uint32_t x = rate;
    for (size_t i = 0; i < 8 * kBlock; ++i) {
        x = x * 1664525u + 1013904223u;
        s.push_back(static_cast<int16_t>(x >> 16));
    }
    for (size_t i = 0; i < 8 * kBlock; ++i) {
        s.push_back((i / 7) % 2 == 0 ? int16_t{32767} : int16_t{-32768});
    }
    s.resize(s.size() + 4 * kBlock, 0);
    return s;
}

bool Write(const std::string& name, const std::vector<uint8_t>& data) {
    std::ofstream f(name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(f);
}

std::vector<uint8_t> Read(const std::string& name) {
    std::ifstream f(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "inputs") {
        for (uint32_t rate : kRates) {
            const std::string name = "in-" + std::to_string(rate) + ".pcm";
            if (!Write(name, PcmBytes(Input(rate)))) {
                return Fail("cannot write " + name);
            }
        }
        return 0;
    }
    if (argc != 3) {
        return Fail("usage: brev32_native_convert inputs | <driver file> <prefix>");
    }
    TAcmHost host(argv[1]);
    if (!host.Loaded()) {
        return Fail(host.Error());
    }
    if (!host.Open()) {
        return Fail("the driver refuses to open");
    }
    const std::string prefix = argv[2];
    for (uint32_t rate : kRates) {
        const std::string r = std::to_string(rate);
        const std::vector<uint8_t> pcm = Read("in-" + r + ".pcm");
        if (pcm.empty() || pcm.size() % 512 != 0) {
            return Fail("in-" + r + ".pcm is not whole blocks");
        }
        TAcmHostStream encoder(host, PcmFormat(rate), BrevFormat(rate));
        if (encoder.Open() != acm::MMSYSERR_NOERROR) {
            return Fail("cannot open the encoding stream at " + r + " Hz");
        }
        const std::vector<uint8_t> coded = encoder.ConvertAll(pcm, 8 * 512);
        TAcmHostStream decoder(host, BrevFormat(rate), PcmFormat(rate));
        if (decoder.Open() != acm::MMSYSERR_NOERROR) {
            return Fail("cannot open the decoding stream at " + r + " Hz");
        }
        const std::vector<uint8_t> decoded = decoder.ConvertAll(coded, 8 * 64);
        if (coded.size() != pcm.size() / 8 || decoded.size() != pcm.size()) {
            return Fail("short conversion at " + r + " Hz");
        }
        if (!Write(prefix + "-" + r + ".coded", coded) || !Write(prefix + "-" + r + ".pcm", decoded)) {
            return Fail("cannot write the files of " + r + " Hz");
        }
    }
    return 0;
}
