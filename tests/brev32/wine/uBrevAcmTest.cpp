// A Windows program that uses the codec driver the way every Windows program does: through the
// audio compression manager alone. It finds the installed driver among the manager's drivers,
// checks its details, format tag 1025 and the formats the manager suggests, then at each rate
// converts "in-<rate>.pcm" (16-bit mono PCM, whole blocks) into "<prefix>-<rate>.coded" and that
// back into "<prefix>-<rate>.pcm", in the working folder. The first failure ends the program
// with a line on stderr and exit code 1.
#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// The format tag the driver is expected to register; tag details, suggestions and both streams use
// it.
constexpr WORD kTagBrev = 1025;
constexpr DWORD kRates[] = {8000, 16000, 22050};
// One PCM block is 512 bytes, which is 256 16-bit mono samples, so a piece of 4096 bytes is eight
// blocks.
constexpr DWORD kPcmPiece = 8 * 512; // source bytes per conversion call: eight blocks
// Eight coded blocks of 64 bytes each, the coded size of one PCM piece, so each decoding call
// matches one encoding call.
constexpr DWORD kCodedPiece = 8 * 64;

// Ends the process with exit code 1 after one line on stderr. Callers rely on it never returning,
// so no check runs past the first failure.
[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "brev32_acm_test: %s\n", what.c_str());
    std::exit(1);
}

void Check(bool ok, const std::string& what) {
    if (!ok) {
        Fail(what);
    }
}

void CheckMm(MMRESULT rc, const std::string& call) {
    if (rc != MMSYSERR_NOERROR) {
        Fail(call + " failed with " + std::to_string(rc));
    }
}

// Compares the whole wide string exactly, so a different length or different case also fails.
void CheckText(const WCHAR* field, const wchar_t* want, const std::string& what) {
    Check(std::wcscmp(field, want) == 0, what + " is not as the driver gives it");
}

// Filled by OnDriver during one enumeration. `count` counts the drivers whose short name matches,
// so FindDriver can demand exactly one. `id`, `support` and `details` keep the last match.
struct TFound {
    HACMDRIVERID id = nullptr;
    DWORD support = 0;
    ACMDRIVERDETAILSW details{};
    int count = 0;
    std::string seen; // the short names of all drivers, for the failure message
};

// Keeps each UTF-16 unit below 0x80 as its char and turns any other into '?', so driver names fit
// a narrow failure message; for example L"Bré" becomes "Br?".
std::string Narrow(const WCHAR* text) {
    std::string s;
    for (; *text != 0; ++text) {
        s += *text < 0x80 ? static_cast<char>(*text) : '?';
    }
    return s;
}

// Called by acmDriverEnum for each driver; `instance` is the TFound pointer passed at enumeration.
// It returns TRUE even after a match or a failed details query, so enumeration goes on, duplicates
// are counted and every name lands in `seen`.
BOOL CALLBACK OnDriver(HACMDRIVERID id, DWORD_PTR instance, DWORD support) {
    auto& found = *reinterpret_cast<TFound*>(instance);
    ACMDRIVERDETAILSW d{};
    // The manager reads cbStruct to know how much of the structure it may fill, so it must be set
    // before the call.
    d.cbStruct = sizeof(d);
    if (acmDriverDetailsW(id, &d, 0) != MMSYSERR_NOERROR) {
        found.seen += " (no details)";
        return TRUE;
    }
    found.seen += " \"" + Narrow(d.szShortName) + "\"";
    if (std::wcscmp(d.szShortName, L"Brevane") == 0) {
        found.id = id;
        found.support = support;
        found.details = d;
        ++found.count;
    }
    return TRUE;
}

// Enumerates the drivers, requires exactly one named "Brevane", then compares its support flags,
// ids, versions, tag counts and texts with the expected values.
HACMDRIVERID FindDriver() {
    TFound found;
    CheckMm(acmDriverEnum(OnDriver, reinterpret_cast<DWORD_PTR>(&found), 0), "acmDriverEnum");
    Check(found.count == 1, "the manager lists the driver " + std::to_string(found.count) +
                                " times instead of once; its drivers:" + found.seen);
    const ACMDRIVERDETAILSW& d = found.details;
    // The flags handed to the callback and the fdwSupport in the details are checked separately,
    // since they come from different calls.
    Check(found.support == ACMDRIVERDETAILS_SUPPORTF_CODEC, "the enumerated support flags");
    Check(d.fccType == ACMDRIVERDETAILS_FCCTYPE_AUDIOCODEC, "the driver type is not 'audc'");
    Check(d.fccComp == 0 && d.wMid == 33 && d.wPid == 503, "the driver's ids");
    Check(d.vdwACM == 0x03320000 && d.vdwDriver == 0x01020007, "the driver's versions");
    Check(d.fdwSupport == ACMDRIVERDETAILS_SUPPORTF_CODEC, "the driver's support flags");
    // Two format tags are expected: PCM, which CheckFormatTag finds at index 0, and tag 1025.
    Check(d.cFormatTags == 2 && d.cFilterTags == 0, "the driver's tag counts");
    CheckText(d.szLongName, L"Brevane", "the long name");
    CheckText(d.szCopyright, L"Copyright (C) The Brevane Authors", "the rights line");
    CheckText(d.szLicensing, L"", "the licensing text");
    CheckText(d.szFeatures, L"This is the FCS release of the wide band audio coder for ACM.",
              "the features text");
    return found.id;
}

void CheckFormatTag(HACMDRIVER driver) {
    // Asked of the driver, and of the manager, which finds the tag's driver on its own.
    for (HACMDRIVER asked : {driver, static_cast<HACMDRIVER>(nullptr)}) {
        ACMFORMATTAGDETAILSW t{};
        t.cbStruct = sizeof(t);
        t.dwFormatTag = kTagBrev;
        CheckMm(acmFormatTagDetailsW(asked, &t, ACM_FORMATTAGDETAILSF_FORMATTAG),
                "acmFormatTagDetails for tag 1025");
        // 18 bytes is the size of a WAVEFORMATEX that includes cbSize; the tag must offer 7
        // standard formats.
        Check(t.dwFormatTag == kTagBrev && t.cbFormatSize == 18 &&
                  t.fdwSupport == ACMDRIVERDETAILS_SUPPORTF_CODEC && t.cStandardFormats == 7,
              "the details of tag 1025");
        CheckText(t.szFormatTag, L"Brev", "the name of tag 1025");
    }
    ACMFORMATTAGDETAILSW pcm{};
    pcm.cbStruct = sizeof(pcm);
    // Queried by index rather than by tag; 16 bytes is the size of a plain PCM format.
    pcm.dwFormatTagIndex = 0;
    CheckMm(acmFormatTagDetailsW(driver, &pcm, ACM_FORMATTAGDETAILSF_INDEX),
            "acmFormatTagDetails for index 0");
    Check(pcm.dwFormatTag == WAVE_FORMAT_PCM && pcm.cbFormatSize == 16, "the PCM tag's details");
}

// 16-bit mono, so two bytes a sample: at 16000 Hz that is 32000 bytes a second.
WAVEFORMATEX PcmFormat(DWORD rate) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 1;
    f.nSamplesPerSec = rate;
    f.nAvgBytesPerSec = 2 * rate;
    f.nBlockAlign = 2;
    f.wBitsPerSample = 16;
    return f;
}

// The coded format as the driver suggests it for PCM at `rate`, and the PCM it suggests back.
WAVEFORMATEX SuggestedBrev(HACMDRIVER driver, DWORD rate) {
    WAVEFORMATEX pcm = PcmFormat(rate);
    WAVEFORMATEX brev{};
    brev.wFormatTag = kTagBrev;
    // With WFORMATTAG only the tag in `brev` is fixed and the driver fills in the rest from the
    // PCM format.
    CheckMm(acmFormatSuggest(driver, &pcm, &brev, sizeof(brev), ACM_FORMATSUGGESTF_WFORMATTAG),
            "acmFormatSuggest PCM -> 1025");
    // 64 bytes carry 256 samples, so the byte rate is 64*rate/256; at 22050 Hz, 1411200 >> 8 gives
    // 5512. 512 bits over 256 samples is 2 bits a sample.
    Check(brev.wFormatTag == kTagBrev && brev.nChannels == 1 && brev.nSamplesPerSec == rate &&
              brev.nAvgBytesPerSec == (64 * rate) >> 8 && brev.nBlockAlign == 64 &&
              brev.wBitsPerSample == 2 && brev.cbSize == 0,
          "the suggested coded format at " + std::to_string(rate) + " Hz");
    WAVEFORMATEX back{};
    // Flags 0 leave every field of the destination to the driver, which must answer with the same
    // 16-bit mono PCM at the same rate.
    CheckMm(acmFormatSuggest(driver, &brev, &back, sizeof(back), 0),
            "acmFormatSuggest 1025 -> PCM");
    const WAVEFORMATEX want = PcmFormat(rate);
    Check(back.wFormatTag == want.wFormatTag && back.nChannels == want.nChannels &&
              back.nSamplesPerSec == rate && back.nAvgBytesPerSec == want.nAvgBytesPerSec &&
              back.nBlockAlign == want.nBlockAlign && back.wBitsPerSample == 16,
          "the suggested PCM format at " + std::to_string(rate) + " Hz");
    return brev;
}

// One stream through the manager, fed `piece` source bytes a call; every byte must be used.
std::vector<uint8_t> Convert(WAVEFORMATEX src, WAVEFORMATEX dst, const std::vector<uint8_t>& in,
                             DWORD piece, const std::string& what) {
    HACMSTREAM stream = nullptr;
    // A null driver handle lets the manager pick the driver for the two formats. The stream is
    // closed at the end; a failure exits with it still open.
    CheckMm(acmStreamOpen(&stream, nullptr, &src, &dst, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME),
            "acmStreamOpen " + what);
    std::vector<uint8_t> out;
    for (size_t pos = 0; pos < in.size(); pos += piece) {
        // The last piece may be shorter: 20 PCM blocks (10240 bytes) go as 4096, 4096 and 2048.
        const DWORD length = static_cast<DWORD>(std::min<size_t>(piece, in.size() - pos));
        DWORD room = 0;
        // SOURCE asks for the destination bytes that `length` source bytes need. `target` gets
        // exactly that size, so the check below demands that the output fill the predicted room
        // exactly.
        CheckMm(acmStreamSize(stream, length, &room, ACM_STREAMSIZEF_SOURCE),
                "acmStreamSize " + what);
        std::vector<uint8_t> source(in.begin() + pos, in.begin() + pos + length);
        std::vector<uint8_t> target(room);
        ACMSTREAMHEADER h{};
        h.cbStruct = sizeof(h);
        h.pbSrc = source.data();
        h.cbSrcLength = length;
        h.pbDst = target.data();
        h.cbDstLength = room;
        CheckMm(acmStreamPrepareHeader(stream, &h, 0), "acmStreamPrepareHeader " + what);
        // START marks only the first call. BLOCKALIGN asks the driver to convert whole blocks
        // only, which these pieces are.
        const DWORD flags = ACM_STREAMCONVERTF_BLOCKALIGN | (pos == 0 ? ACM_STREAMCONVERTF_START : 0);
        CheckMm(acmStreamConvert(stream, &h, flags), "acmStreamConvert " + what);
        Check((h.fdwStatus & ACMSTREAMHEADER_STATUSF_DONE) != 0, what + ": header not done");
        Check(h.cbSrcLengthUsed == length && h.cbDstLengthUsed == room,
              what + ": used " + std::to_string(h.cbSrcLengthUsed) + " of " +
                  std::to_string(length) + " bytes into " + std::to_string(h.cbDstLengthUsed) +
                  " of " + std::to_string(room));
        // Only the bytes the driver reports as written are kept.
        out.insert(out.end(), target.begin(), target.begin() + h.cbDstLengthUsed);
        CheckMm(acmStreamUnprepareHeader(stream, &h, 0), "acmStreamUnprepareHeader " + what);
    }
    CheckMm(acmStreamClose(stream, 0), "acmStreamClose " + what);
    return out;
}

std::vector<uint8_t> ReadFile(const std::string& name) {
    std::FILE* f = std::fopen(name.c_str(), "rb");
    Check(f != nullptr, "cannot open " + name);
    std::vector<uint8_t> data;
    uint8_t buffer[65536];
    size_t n = 0;
    // Reads in 64 KiB chunks until fread returns 0. An empty file gives an empty vector, which
    // main refuses.
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) {
        data.insert(data.end(), buffer, buffer + n);
    }
    std::fclose(f);
    return data;
}

void WriteFile(const std::string& name, const std::vector<uint8_t>& data) {
    std::FILE* f = std::fopen(name.c_str(), "wb");
    Check(f != nullptr, "cannot create " + name);
    const bool written = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // fclose runs before `written` is tested, so the file is always closed, and a failure at close
    // counts as a write failure.
    Check(std::fclose(f) == 0 && written, "cannot write " + name);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        Fail("usage: brev32_acm_test <prefix of the output files>");
    }
    const std::string prefix = argv[1];
    const HACMDRIVERID id = FindDriver();
    HACMDRIVER driver = nullptr;
    CheckMm(acmDriverOpen(&driver, id, 0), "acmDriverOpen");
    CheckFormatTag(driver);
    // For each rate the suggested coded format is taken first, then encode, size check, decode and
    // size check. Both files are written only after both checks pass.
    for (DWORD rate : kRates) {
        const std::string r = std::to_string(rate);
        const WAVEFORMATEX brev = SuggestedBrev(driver, rate);
        const std::vector<uint8_t> pcm = ReadFile("in-" + r + ".pcm");
        Check(!pcm.empty() && pcm.size() % 512 == 0, "in-" + r + ".pcm is not whole blocks");
        const std::vector<uint8_t> coded = Convert(PcmFormat(rate), brev, pcm, kPcmPiece,
                                                   "PCM -> 1025 at " + r + " Hz");
        // Every 512-byte PCM block becomes one 64-byte coded block, so 4096 PCM bytes must give
        // 512.
        Check(coded.size() == pcm.size() / 8, "coded size at " + r + " Hz");
        const std::vector<uint8_t> decoded = Convert(brev, PcmFormat(rate), coded, kCodedPiece,
                                                     "1025 -> PCM at " + r + " Hz");
        Check(decoded.size() == pcm.size(), "decoded size at " + r + " Hz");
        WriteFile(prefix + "-" + r + ".coded", coded);
        WriteFile(prefix + "-" + r + ".pcm", decoded);
    }
    CheckMm(acmDriverClose(driver, 0), "acmDriverClose");
    std::printf("brev32_acm_test: driver found, tag 1025 checked, 3 rates converted\n");
    return 0;
}
