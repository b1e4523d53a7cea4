// The driver file as the compression manager sees it: loaded with dlopen, driven through the
// one exported entry.
#include "brev32/uAcmDriver.h"
#include "support/uAcmHost.h"
#include "uBrevSignals.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace acm;

namespace {

// Tests a compression-manager driver library by loading it through TAcmHost and driving its single
// exported entry with messages, checking return codes, the records it fills and the audio it
// produces. The Brev32Driver fixture loads and opens a fresh host before each test; tests then
// call Send or SendAs for driver messages and use TAcmHostStream for stream open, size and
// convert. Helpers parse the file's ELF dynamic symbols, read fixed-width UTF-16 fields, measure
// round-trip signal-to-noise with a one-block delay, and build raw little-endian records padded
// with guard bytes. The guard bytes show that the driver writes nothing past the size the caller
// declares. Most tests are tables of rows, each wrapped in SCOPED_TRACE so a failure names its
// row.
const char* const kDriverFile = BREV32_DRIVER_FILE;

// Names of the symbols an ELF shared object defines in its dynamic symbol table.
std::set<std::string> ExportedSymbols(const std::string& path) {
    // Reads the whole file into memory. A missing or unreadable file gives empty data, which the
    // size check below turns into an empty set, so the export test fails instead of crashing.
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> data((std::istreambuf_iterator<char>(file)),
                                 std::istreambuf_iterator<char>());
    std::set<std::string> names;
    // Too short to hold an ELF header: report no symbols.
    if (data.size() < sizeof(Elf64_Ehdr)) {
        return names;
    }
    Elf64_Ehdr eh;
    // Copied out with memcpy rather than cast in place, because a char buffer gives no alignment
    // guarantee for the header struct.
    std::memcpy(&eh, data.data(), sizeof(eh));
    // Only 64-bit objects are parsed, and the whole section header table must lie inside the file.
    // The uint64_t widening keeps the bound computation in 64 bits.
    if (eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_shoff + uint64_t{eh.e_shnum} * sizeof(Elf64_Shdr) > data.size()) {
        return names;
    }
    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    std::memcpy(sections.data(), data.data() + eh.e_shoff, eh.e_shnum * sizeof(Elf64_Shdr));
    for (const Elf64_Shdr& sh : sections) {
        // Only dynamic symbol tables are read. sh_link names their string table, and a link past
        // the section count is skipped rather than indexed.
        if (sh.sh_type != SHT_DYNSYM || sh.sh_link >= sections.size()) {
            continue;
        }
        const Elf64_Shdr& strtab = sections[sh.sh_link];
        // Steps one symbol entry at a time and stops before any trailing partial entry.
        for (uint64_t off = 0; off + sizeof(Elf64_Sym) <= sh.sh_size; off += sizeof(Elf64_Sym)) {
            Elf64_Sym sym;
            std::memcpy(&sym, data.data() + sh.sh_offset + off, sizeof(sym));
            const int bind = ELF64_ST_BIND(sym.st_info);
            // Undefined entries are imports, and the null entry at index 0 is one of them. Local
            // bindings are not visible to a loader. Only global or weak symbols that the library
            // defines are counted.
            if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) {
                continue;
            }
            // The name is the NUL-terminated string at the string table's file offset plus
            // st_name.
            names.insert(std::string(data.data() + strtab.sh_offset + sym.st_name));
        }
    }
    return names;
}

// Reads at most `places` code units and stops at the first zero, so a field filled to its end
// without a terminator still gives a bounded string. For example, Wide(d.szShortName, 32) never
// reads past 32 units.
std::u16string Wide(const WCHAR* field, size_t places) {
    std::u16string s;
    for (size_t i = 0; i < places && field[i] != 0; ++i) {
        s += field[i];
    }
    return s;
}

// Returns 10·log10(signal energy / error energy) in dB. Output sample i is compared with input
// sample i − 256, matching the one-block delay. The first 512 output samples are skipped. The
// upper bound keeps i − 256 inside the input.
double SnrDb(const std::vector<int16_t>& in, const std::vector<int16_t>& out) {
    // The decoder's output is one block (256 samples) behind its input.
    double err = 0;
    double sig = 0;
    // Example: with 32000 input and 32000 output samples, i runs from 512 to 31999 and compares
    // against input 256..31743.
    for (size_t i = 512; i < out.size() && i < in.size() + 256; ++i) {
        const double want = in[i - 256];
        err += (out[i] - want) * (out[i] - want);
        sig += want * want;
    }
    return 10 * std::log10(sig / err);
}

// Each test gets its own freshly loaded and opened driver, so no state carries over between tests.
class Brev32Driver : public testing::Test {
protected:
    void SetUp() override {
        // Constructed in SetUp rather than in the constructor, so that the ASSERTs below can abort
        // the test and report the host's load error.
        m_host = std::make_unique<TAcmHost>(kDriverFile);
        ASSERT_TRUE(m_host->Loaded()) << m_host->Error();
        // Open must succeed before any message is sent; every test relies on it.
        ASSERT_TRUE(m_host->Open());
    }

    std::unique_ptr<TAcmHost> m_host;
};

} // namespace

// The library must export exactly one symbol, and the configured path must contain the expected
// driver file name.
TEST(Brev32File, ExportsDriverProcAndNothingElse) {
    EXPECT_EQ(ExportedSymbols(kDriverFile), std::set<std::string>{"DriverProc"});
    EXPECT_NE(std::string(kDriverFile).find("Brev32.acm"), std::string::npos);
}

// Lifecycle messages answer 1, and the configuration messages answer 0. Install and remove ask for
// a restart. An unlisted message below 0x4000 answers 0, while the listed ACM-range messages and
// DRV_USER report not supported.
TEST_F(Brev32Driver, InstallableDriverMessages) {
    struct Row {
        const char* name;
        uint32_t message;
        LRESULT result;
    };
    const Row rows[] = {
        {"DRV_LOAD", DRV_LOAD, 1},
        {"DRV_ENABLE", DRV_ENABLE, 1},
        {"DRV_DISABLE", DRV_DISABLE, 1},
        {"DRV_FREE", DRV_FREE, 1},
        {"DRV_CONFIGURE", DRV_CONFIGURE, 0},
        {"DRV_QUERYCONFIGURE", DRV_QUERYCONFIGURE, 0},
        {"DRV_INSTALL", DRV_INSTALL, DRVCNF_RESTART},
        {"DRV_REMOVE", DRV_REMOVE, DRVCNF_RESTART},
        {"another message below 0x4000", 0x0BAD, 0},
        {"ACMDM_DRIVER_ABOUT", ACMDM_DRIVER_ABOUT, MMSYSERR_NOTSUPPORTED},
        {"DRV_USER", DRV_USER, MMSYSERR_NOTSUPPORTED},
        {"filter tag details", 0x6032, MMSYSERR_NOTSUPPORTED},
        {"stream reset", 0x6050, MMSYSERR_NOTSUPPORTED},
        {"stream prepare", 0x6051, MMSYSERR_NOTSUPPORTED},
    };
    for (const Row& r : rows) {
        // Names the row in any failure from the expectation below.
        SCOPED_TRACE(r.name);
        EXPECT_EQ(m_host->Send(r.message, 0, 0), r.result);
    }
}

TEST_F(Brev32Driver, OpenDescriptions) {
    // DRV_OPEN takes the open description through lParam. The returned value is the driver id, or
    // 0 for a refused open.
    auto open = [&](ACMDRVOPENDESCW* desc) {
        return m_host->Send(DRV_OPEN, 0, reinterpret_cast<LPARAM>(desc));
    };
    ACMDRVOPENDESCW codec{};
    codec.cbStruct = sizeof(codec);
    codec.fccType = FourCC('a', 'u', 'd', 'c');
    // Preset to a nonzero value, so the expectation below shows that a successful codec open
    // writes 0 into dwError.
    codec.dwError = 99;
    const LRESULT id = open(&codec);
    EXPECT_NE(id, 0);
    EXPECT_EQ(codec.dwError, 0u);

    ACMDRVOPENDESCW other = codec;
    other.fccType = FourCC('v', 'i', 'd', 'c');
    other.dwError = 99;
    // A non-audio codec type is refused with 0, and dwError keeps its preset value of 99, so a
    // refusal writes nothing back.
    EXPECT_EQ(open(&other), 0);
    EXPECT_EQ(other.dwError, 99u);

    // A null description still opens and yields an id of its own.
    const LRESULT config = open(nullptr); // configuration open
    EXPECT_NE(config, 0);

    for (LRESULT driverId : {id, config}) {
        // SendAs addresses the message to the given driver id. Each open, including the
        // configuration one, must close with 1.
        EXPECT_EQ(m_host->SendAs(static_cast<DWORD_PTR>(driverId), DRV_CLOSE, 0, 0), 1);
    }
}

TEST_F(Brev32Driver, DriverDetails) {
    ACMDRIVERDETAILSW d{};
    d.cbStruct = sizeof(d);
    // A full-size record must be filled and its size field left at the full size.
    ASSERT_EQ(m_host->Send(ACMDM_DRIVER_DETAILS, &d), MMSYSERR_NOERROR);
    EXPECT_EQ(d.cbStruct, sizeof(d));
    EXPECT_EQ(d.fccType, 0x63647561u); // 'audc'
    EXPECT_EQ(d.fccComp, 0u);
    EXPECT_EQ(d.wMid, 33);
    EXPECT_EQ(d.wPid, 503);
    EXPECT_EQ(d.vdwACM, 0x03320000u);    // 3.50.0
    EXPECT_EQ(d.vdwDriver, 0x01020007u); // 1.2.7
    EXPECT_EQ(d.fdwSupport, 1u);
    EXPECT_EQ(d.cFormatTags, 2u);
    EXPECT_EQ(d.cFilterTags, 0u);
    EXPECT_EQ(d.hicon, 0u);
    EXPECT_EQ(Wide(d.szShortName, 32), u"Brevane");
    EXPECT_EQ(Wide(d.szLongName, 128), u"Brevane");
    EXPECT_FALSE(Wide(d.szCopyright, 80).empty());
    EXPECT_EQ(Wide(d.szLicensing, 128), u"");
    EXPECT_EQ(Wide(d.szFeatures, 512),
              u"This is the FCS release of the wide band audio coder for ACM.");
}

// The driver writes back min(cbStruct, full record size) as the used size and must leave every
// later byte at the 0xEE fill. Oversized requests are capped at the full record.
TEST_F(Brev32Driver, DriverDetailsWritesOnlyTheCallersBytes) {
    struct Row {
        uint32_t cbStruct;
        bool names;
        bool rights;
    };
    const Row rows[] = {
        {36, false, false},
        {100, true, false},
        {offsetof(ACMDRIVERDETAILSW, szCopyright), true, false},
        {offsetof(ACMDRIVERDETAILSW, szCopyright) + 2, true, true},
        {sizeof(ACMDRIVERDETAILSW) + 500, true, true}, // capped at the full record
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.cbStruct);
        // The buffer is 600 bytes larger than the record, so a write past the capped size would
        // land on fill bytes and be caught.
        std::vector<uint8_t> buffer(sizeof(ACMDRIVERDETAILSW) + 600, 0xEE);
        auto* d = reinterpret_cast<ACMDRIVERDETAILSW*>(buffer.data());
        d->cbStruct = r.cbStruct;
        ASSERT_EQ(m_host->Send(ACMDM_DRIVER_DETAILS, d), MMSYSERR_NOERROR);
        const uint32_t used = std::min<uint32_t>(r.cbStruct, sizeof(ACMDRIVERDETAILSW));
        EXPECT_EQ(d->cbStruct, used);
        // cFormatTags sits inside even the smallest row's 36 bytes, so it is checked for every
        // row.
        EXPECT_EQ(d->cFormatTags, 2u);
        for (size_t i = used; i < buffer.size(); ++i) {
            ASSERT_EQ(buffer[i], 0xEE) << i;
        }
        // The short name is checked only when its first UTF-16 unit lies within the bytes the
        // driver may write. The 36-byte row stops before it.
        if (r.names && used >= offsetof(ACMDRIVERDETAILSW, szShortName) + 2) {
            EXPECT_EQ(d->szShortName[0], u'B');
        }
        if (r.rights) {
            EXPECT_EQ(d->szCopyright[0], u'C');
        }
    }
}

// Three query kinds are tested. By index, 0 is PCM (tag 1), 1 is tag 1025 and 2 is past the end.
// By tag, only 1 and 1025 are known. Largest size with tag 0 means any tag and answers with 1025,
// whose 18-byte format is the larger one. Flag value 3 is not a known query.
TEST_F(Brev32Driver, FormatTagDetails) {
    struct Row {
        const char* name;
        uint32_t flags;
        uint32_t index;
        uint32_t tag;
        LRESULT rc;
        uint32_t answerTag;
    };
    const Row rows[] = {
        {"index 0", ACM_FORMATTAGDETAILSF_INDEX, 0, 0, 0, 1},
        {"index 1", ACM_FORMATTAGDETAILSF_INDEX, 1, 0, 0, 1025},
        {"index 2", ACM_FORMATTAGDETAILSF_INDEX, 2, 0, ACMERR_NOTPOSSIBLE, 0},
        {"tag 1", ACM_FORMATTAGDETAILSF_FORMATTAG, 0, 1, 0, 1},
        {"tag 1025", ACM_FORMATTAGDETAILSF_FORMATTAG, 0, 1025, 0, 1025},
        {"tag 2", ACM_FORMATTAGDETAILSF_FORMATTAG, 0, 2, ACMERR_NOTPOSSIBLE, 0},
        {"largest of tag 0", ACM_FORMATTAGDETAILSF_LARGESTSIZE, 0, 0, 0, 1025},
        {"largest of 1025", ACM_FORMATTAGDETAILSF_LARGESTSIZE, 0, 1025, 0, 1025},
        {"largest of 1", ACM_FORMATTAGDETAILSF_LARGESTSIZE, 0, 1, 0, 1},
        {"largest of 85", ACM_FORMATTAGDETAILSF_LARGESTSIZE, 0, 85, ACMERR_NOTPOSSIBLE, 0},
        {"other query", 3, 0, 1, MMSYSERR_NOTSUPPORTED, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ACMFORMATTAGDETAILSW d{};
        d.cbStruct = 500; // capped at 120
        d.dwFormatTagIndex = r.index;
        d.dwFormatTag = r.tag;
        ASSERT_EQ(m_host->Send(ACMDM_FORMATTAG_DETAILS, &d, r.flags), r.rc);
        if (r.rc != 0) {
            continue;
        }
        // PCM answers as index 0 with a 16-byte format and an empty name. Tag 1025 answers as
        // index 1 with 18 bytes and a name. Both report seven standard formats.
        const bool pcm = r.answerTag == 1;
        EXPECT_EQ(d.cbStruct, 120u);
        EXPECT_EQ(d.dwFormatTag, r.answerTag);
        EXPECT_EQ(d.dwFormatTagIndex, pcm ? 0u : 1u);
        EXPECT_EQ(d.cbFormatSize, pcm ? 16u : 18u);
        EXPECT_EQ(d.fdwSupport, 1u);
        EXPECT_EQ(d.cStandardFormats, 7u);
        EXPECT_EQ(Wide(d.szFormatTag, 48), pcm ? u"" : u"Brev");
    }
}

// For each tag, indexes 0–6 map in order to the seven rates and index 7 is past the end. A 1025
// format is 2 bits per sample in 64-byte blocks. Example: at 16000 Hz, PCM averages 2 × 16000 =
// 32000 bytes/s and 1025 averages 16000 / 4 = 4000 bytes/s.
TEST_F(Brev32Driver, FormatEnumerationOffersTheSevenRates) {
    const uint32_t rates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};
    for (uint32_t tag : {1u, 1025u}) {
        for (uint32_t index = 0; index < 8; ++index) {
            SCOPED_TRACE(testing::Message() << "tag " << tag << " index " << index);
            WAVEFORMATEX f{};
            ACMFORMATDETAILSW d{};
            d.cbStruct = sizeof(d);
            d.dwFormatIndex = index;
            d.dwFormatTag = tag;
            d.pwfx = &f;
            d.cbwfx = sizeof(f);
            const LRESULT rc = m_host->Send(ACMDM_FORMAT_DETAILS, &d, ACM_FORMATDETAILSF_INDEX);
            if (index == 7) {
                EXPECT_EQ(rc, ACMERR_NOTPOSSIBLE);
                continue;
            }
            ASSERT_EQ(rc, MMSYSERR_NOERROR);
            EXPECT_EQ(d.fdwSupport, 1u);
            // The driver leaves the format name empty for the manager to build.
            EXPECT_EQ(d.szFormat[0], 0);
            EXPECT_EQ(f.wFormatTag, tag);
            EXPECT_EQ(f.nChannels, 1);
            EXPECT_EQ(f.nSamplesPerSec, rates[index]);
            EXPECT_EQ(f.wBitsPerSample, tag == 1 ? 16 : 2);
            EXPECT_EQ(f.nBlockAlign, tag == 1 ? 2 : 64);
            EXPECT_EQ(f.nAvgBytesPerSec, tag == 1 ? 2 * rates[index] : rates[index] / 4);
            EXPECT_EQ(f.cbSize, 0);
        }
    }
    WAVEFORMATEX f{};
    ACMFORMATDETAILSW d{};
    d.cbStruct = sizeof(d);
    // dwFormatIndex is 0 from the zero initialisation; only the tag decides the outcome here. Tag
    // 2 is not one of the two tags.
    d.dwFormatTag = 2;
    d.pwfx = &f;
    d.cbwfx = sizeof(f);
    EXPECT_EQ(m_host->Send(ACMDM_FORMAT_DETAILS, &d, ACM_FORMATDETAILSF_INDEX), ACMERR_NOTPOSSIBLE);
    d.dwFormatTag = 1025;
    d.cbwfx = 16; // too small for the 18-byte format
    EXPECT_EQ(m_host->Send(ACMDM_FORMAT_DETAILS, &d, ACM_FORMATDETAILSF_INDEX),
              MMSYSERR_INVALPARAM);
    // Flag value 2 is not a query the driver answers.
    EXPECT_EQ(m_host->Send(ACMDM_FORMAT_DETAILS, &d, 2), MMSYSERR_NOTSUPPORTED);
}

TEST_F(Brev32Driver, FormatValidation) {
    // Each helper starts from a valid 16000 Hz format and applies one change, so each row breaks
    // exactly one field.
    auto pcm = [](auto change) {
        WAVEFORMATEX f = PcmFormat(16000);
        change(f);
        return f;
    };
    auto brev = [](auto change) {
        WAVEFORMATEX f = BrevFormat(16000);
        change(f);
        return f;
    };
    struct Row {
        const char* name;
        WAVEFORMATEX format;
        uint32_t size;
        LRESULT rc;
    };
    // PCM must be mono, 16-bit, with a block of 2 and an average of exactly 2 × rate, but the rate
    // itself is free. A 1025 format needs cbSize 0, a block of 64, 2 bits and an 18-byte buffer,
    // while its rate and average are not checked. Any other tag is refused.
    const Row rows[] = {
        {"PCM 16000", PcmFormat(16000), 16, 0},
        {"PCM at 12000 Hz (rate not looked at)", PcmFormat(12000), 16, 0},
        {"PCM stereo", pcm([](auto& f) { f.nChannels = 2; }), 16, ACMERR_NOTPOSSIBLE},
        {"PCM 8 bits", pcm([](auto& f) { f.wBitsPerSample = 8; }), 16, ACMERR_NOTPOSSIBLE},
        {"PCM block 4", pcm([](auto& f) { f.nBlockAlign = 4; }), 16, ACMERR_NOTPOSSIBLE},
        {"PCM average", pcm([](auto& f) { f.nAvgBytesPerSec += 2; }), 16, ACMERR_NOTPOSSIBLE},
        {"1025 at 16000", BrevFormat(16000), 18, 0},
        {"1025 at 12345 with any average", brev([](auto& f) {
             f.nSamplesPerSec = 12345;
             f.nAvgBytesPerSec = 7;
         }),
         18, 0},
        {"1025 with cbSize 2", brev([](auto& f) { f.cbSize = 2; }), 18, ACMERR_NOTPOSSIBLE},
        {"1025 with block 32", brev([](auto& f) { f.nBlockAlign = 32; }), 18, ACMERR_NOTPOSSIBLE},
        {"1025 with 4 bits", brev([](auto& f) { f.wBitsPerSample = 4; }), 18, ACMERR_NOTPOSSIBLE},
        {"1025 in 16 bytes", BrevFormat(16000), 16, ACMERR_NOTPOSSIBLE},
        {"other tag", brev([](auto& f) { f.wFormatTag = 85; }), 18, ACMERR_NOTPOSSIBLE},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        WAVEFORMATEX f = r.format;
        ACMFORMATDETAILSW d{};
        d.cbStruct = sizeof(d);
        d.pwfx = &f;
        // The buffer size comes from the row, so "1025 in 16 bytes" is refused for its size alone.
        d.cbwfx = r.size;
        EXPECT_EQ(m_host->Send(ACMDM_FORMAT_DETAILS, &d, ACM_FORMATDETAILSF_FORMAT), r.rc);
    }
}

// By default the suggestion is the opposite tag at the source rate. Each ACM_FORMATSUGGESTF flag
// makes the matching field of the caller's destination a requirement, and a suggestion that cannot
// meet it is refused.
TEST_F(Brev32Driver, FormatSuggestion) {
    struct Row {
        const char* name;
        WAVEFORMATEX src;
        WAVEFORMATEX dst; // what the caller passes in
        uint32_t flags;
        LRESULT rc;
        WAVEFORMATEX want;
    };
    WAVEFORMATEX blank{};
    WAVEFORMATEX brev16 = BrevFormat(16000);
    WAVEFORMATEX pcm16 = PcmFormat(16000);
    WAVEFORMATEX pcm22 = PcmFormat(22050);
    WAVEFORMATEX brev22 = BrevFormat(22050);
    WAVEFORMATEX stereoAsked{};
    stereoAsked.nChannels = 2;
    WAVEFORMATEX monoAsked{};
    monoAsked.nChannels = 1;
    // Worked number: the suggested PCM average would be 2 × 0x90000000 = 0x120000000 bytes/s,
    // which does not fit 32 bits, so the suggestion is refused.
    WAVEFORMATEX brevHuge = BrevFormat(0x90000000u); // the rate of a 1025 format is not looked at
    WAVEFORMATEX pcmStereo = pcm16;
    pcmStereo.nChannels = 2;
    pcmStereo.nBlockAlign = 4;
    pcmStereo.nAvgBytesPerSec = 64000;
    const Row rows[] = {
        {"PCM to 1025", pcm16, blank, 0, 0, brev16},
        {"1025 to PCM", brev22, blank, 0, 0, pcm22},
        {"tag given and matching", pcm16, brev16, ACM_FORMATSUGGESTF_WFORMATTAG, 0, brev16},
        {"tag given, other", pcm16, pcm16, ACM_FORMATSUGGESTF_WFORMATTAG, ACMERR_NOTPOSSIBLE,
         blank},
        {"rate given, other", pcm16, brev22, ACM_FORMATSUGGESTF_NSAMPLESPERSEC, ACMERR_NOTPOSSIBLE,
         blank},
        {"rate given and matching", pcm16, brev16, ACM_FORMATSUGGESTF_NSAMPLESPERSEC, 0, brev16},
        {"bits given, other", brev16, brev16, ACM_FORMATSUGGESTF_WBITSPERSAMPLE, ACMERR_NOTPOSSIBLE,
         blank},
        {"channels given as 1", brev16, monoAsked, ACM_FORMATSUGGESTF_NCHANNELS, 0, pcm16},
        {"channels given as 2 (both sides are mono)", brev16, stereoAsked,
         ACM_FORMATSUGGESTF_NCHANNELS, ACMERR_NOTPOSSIBLE, blank},
        {"a rate with no 32-bit PCM average", brevHuge, blank, 0, ACMERR_NOTPOSSIBLE, blank},
        {"unknown restriction", pcm16, blank, 0x00100000, MMSYSERR_NOTSUPPORTED, blank},
        {"invalid source", pcmStereo, blank, 0, ACMERR_NOTPOSSIBLE, blank},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        WAVEFORMATEX src = r.src;
        WAVEFORMATEX dst = r.dst;
        ACMDRVFORMATSUGGEST s{};
        s.cbStruct = sizeof(s);
        s.fdwSuggest = r.flags;
        s.pwfxSrc = &src;
        s.cbwfxSrc = sizeof(src);
        s.pwfxDst = &dst;
        s.cbwfxDst = sizeof(dst);
        ASSERT_EQ(m_host->Send(ACMDM_FORMAT_SUGGEST, &s), r.rc);
        if (r.rc == 0) {
            // Compares 16 bytes for PCM, which carries no cbSize, and 18 bytes for tag 1025. The
            // stream operator prints the fields of a mismatch.
            EXPECT_EQ(std::memcmp(&dst, &r.want, r.want.wFormatTag == 1 ? 16 : 18), 0)
                << dst.wFormatTag << " " << dst.nChannels << " " << dst.nSamplesPerSec << " "
                << dst.nAvgBytesPerSec << " " << dst.nBlockAlign << " " << dst.wBitsPerSample;
        }
    }
}

// Opening needs one valid PCM side and one valid 1025 side, in either order; rates are not
// compared at open. A query open only validates and must leave dwDriver at 0. A real open sets
// dwDriver exactly when it succeeds.
TEST_F(Brev32Driver, StreamOpenNeedsOneValidPcmAndOneValid1025) {
    WAVEFORMATEX stereo = PcmFormat(16000);
    stereo.nChannels = 2;
    stereo.nBlockAlign = 4;
    stereo.nAvgBytesPerSec = 64000;
    struct Row {
        const char* name;
        WAVEFORMATEX src;
        WAVEFORMATEX dst;
        LRESULT rc;
    };
    const Row rows[] = {
        {"encode", PcmFormat(16000), BrevFormat(16000), 0},
        {"decode", BrevFormat(8000), PcmFormat(8000), 0},
        {"rates are not compared here", BrevFormat(8000), PcmFormat(16000), 0},
        {"PCM to PCM", PcmFormat(16000), PcmFormat(16000), ACMERR_NOTPOSSIBLE},
        {"1025 to 1025", BrevFormat(16000), BrevFormat(16000), ACMERR_NOTPOSSIBLE},
        {"stereo PCM", stereo, BrevFormat(16000), ACMERR_NOTPOSSIBLE},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TAcmHostStream query(*m_host, r.src, r.dst);
        EXPECT_EQ(query.Open(ACM_STREAMOPENF_QUERY), r.rc);
        EXPECT_EQ(query.Instance().dwDriver, 0u); // a query allocates nothing
        TAcmHostStream stream(*m_host, r.src, r.dst);
        EXPECT_EQ(stream.Open(), r.rc);
        EXPECT_EQ(stream.Instance().dwDriver != 0, r.rc == 0);
    }
}

// One block is 512 PCM bytes (256 samples) against 64 coded bytes, and sizes round down to whole
// blocks. Examples: 1000 PCM bytes give 1 block, so 64 coded. Room for 200 coded gives 3 blocks,
// so 1536 PCM. 1000 coded bytes give 15 blocks, so 7680 PCM. A coded length under 64 is refused,
// while a PCM length under 512 gives 0.
TEST_F(Brev32Driver, StreamSizes) {
    struct Row {
        const char* name;
        bool encode;
        bool ofDestination;
        uint32_t length;
        LRESULT rc;
        uint32_t result;
    };
    const Row rows[] = {
        {"100 PCM bytes give no coded byte", true, false, 100, 0, 0},
        {"1000 PCM bytes", true, false, 1000, 0, 64},
        {"room for 200 coded bytes takes 3 PCM blocks", true, true, 200, 0, 1536},
        {"room for 63 coded bytes", true, true, 63, ACMERR_NOTPOSSIBLE, 0},
        {"63 coded bytes", false, false, 63, ACMERR_NOTPOSSIBLE, 0},
        {"1000 coded bytes", false, false, 1000, 0, 15 * 512},
        {"room for 1000 PCM bytes takes one coded block", false, true, 1000, 0, 64},
        {"room for 100 PCM bytes", false, true, 100, 0, 0},
        {"PCM size that does not fit 32 bits", false, false, 0xFFFFFFC0u, ACMERR_NOTPOSSIBLE, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TAcmHostStream s(*m_host, r.encode ? PcmFormat(16000) : BrevFormat(16000),
                         r.encode ? BrevFormat(16000) : PcmFormat(16000));
        ASSERT_EQ(s.Open(), 0);
        // Preset to an all-ones value, so a success that wrote no result would not match.
        uint32_t result = 0xFFFFFFFF;
        ASSERT_EQ(s.Size(r.length, r.ofDestination, &result), r.rc);
        if (r.rc == 0) {
            EXPECT_EQ(result, r.result);
        }
    }
    TAcmHostStream s(*m_host, PcmFormat(16000), BrevFormat(16000));
    ASSERT_EQ(s.Open(), 0);
    ACMDRVSTREAMSIZE size{};
    size.cbStruct = sizeof(size);
    // fdwSize 2 is neither of the size queries the rows use and is reported not supported.
    size.fdwSize = 2;
    EXPECT_EQ(m_host->Send(ACMDM_STREAM_SIZE, &s.Instance(), reinterpret_cast<LPARAM>(&size)),
              MMSYSERR_NOTSUPPORTED);
}

TEST_F(Brev32Driver, ConvertUsesWholeBlocksThatFit) {
    {
        TAcmHostStream enc(*m_host, PcmFormat(16000), BrevFormat(16000));
        ASSERT_EQ(enc.Open(), 0);
        // 500 samples is 1000 bytes, one whole block plus a partial one. With 200 bytes of room,
        // one 512-byte block is consumed and one 64-byte frame written.
        const auto r = enc.Convert(PcmBytes(brevtest::SpeechLike(16000, 500)), 200);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.srcUsed, 512u);
        EXPECT_EQ(r.dst.size(), 64u);
        EXPECT_EQ(r.dst[0] & 0x40, 0x40);       // IntraFrame (frame bit 9 = bit 6 of byte 0)
        const auto none = enc.Convert({}, 200); // nothing to do: nothing touched
        EXPECT_EQ(none.rc, 0);
        EXPECT_EQ(none.srcUsed, 0xDEADBEEFu);
        // Enough source but only 63 bytes of room: no whole frame fits, so nothing is consumed or
        // written.
        const auto small = enc.Convert(PcmBytes(std::vector<int16_t>(500)), 63);
        EXPECT_EQ(small.rc, 0);
        EXPECT_EQ(small.srcUsed, 0u);
        EXPECT_TRUE(small.dst.empty());
    }
    {
        TAcmHostStream dec(*m_host, BrevFormat(16000), PcmFormat(16000));
        ASSERT_EQ(dec.Open(), 0);
        // 1000 coded bytes hold 15 blocks, but room for 1536 PCM bytes takes only 3, so 3 × 64 =
        // 192 coded bytes are used.
        const auto r = dec.Convert(std::vector<uint8_t>(1000, 0), 3 * 512);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.srcUsed, 192u);
        EXPECT_EQ(r.dst.size(), 1536u);
        EXPECT_EQ(r.dst, std::vector<uint8_t>(1536, 0)); // bad sync decodes to silence
        // 511 bytes of room is one byte short of a PCM block, so the decoder converts nothing.
        const auto small = dec.Convert(std::vector<uint8_t>(1000, 0), 511);
        EXPECT_EQ(small.rc, 0);
        EXPECT_EQ(small.srcUsed, 0u);
        EXPECT_TRUE(small.dst.empty());
    }
}

// A stream with mismatched rates opens in either direction. Decoding to a PCM rate different from
// the coded rate fails at convert, while encoding converts regardless.
TEST_F(Brev32Driver, DecodingRefusesAnotherRateButEncodingIgnoresRates) {
    TAcmHostStream dec(*m_host, BrevFormat(16000), PcmFormat(8000));
    ASSERT_EQ(dec.Open(), 0);
    EXPECT_EQ(dec.Convert(std::vector<uint8_t>(64, 0), 512).rc, MMSYSERR_INVALPARAM);
    TAcmHostStream enc(*m_host, PcmFormat(8000), BrevFormat(16000));
    ASSERT_EQ(enc.Open(), 0);
    EXPECT_EQ(enc.Convert(std::vector<uint8_t>(512, 0), 64).rc, 0);
}

// The same 40 blocks are encoded in one call and in pieces whose size is not a multiple of 512.
// Identical output shows that the stream keeps its coding state and any leftover partial block
// between calls.
TEST_F(Brev32Driver, ConversionStateCarriesAcrossCalls) {
    const auto pcm = PcmBytes(brevtest::SpeechLike(16000, 256 * 40, 2));
    TAcmHostStream whole(*m_host, PcmFormat(16000), BrevFormat(16000));
    TAcmHostStream pieces(*m_host, PcmFormat(16000), BrevFormat(16000));
    ASSERT_EQ(whole.Open(), 0);
    ASSERT_EQ(pieces.Open(), 0);
    const auto a = whole.ConvertAll(pcm, static_cast<uint32_t>(pcm.size()));
    const auto b = pieces.ConvertAll(pcm, 3 * 512 + 100); // odd pieces carry a partial block
    ASSERT_EQ(a.size(), 40u * 64);
    EXPECT_EQ(a, b);
}

TEST_F(Brev32Driver, RoundTripAtEveryRate) {
    // Measured signal-to-noise ratios of the whole road PCM -> 1025 -> PCM through the driver,
    // two seconds each; the limits are a little below what the codec reaches.
    struct Row {
        uint32_t rate;
        double minTone;
        double minSpeech;
    };
    const Row rows[] = {
        {8000, 14, 11},  {11025, 25, 14}, {16000, 17, 17}, {22050, 25, 18},
        {32000, 23, 20}, {44100, 25, 20}, {48000, 25, 20},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.rate);
        // Two seconds of samples. Only whole 256-sample blocks survive: at 8000 Hz, 16000 samples
        // give 62 blocks, 3968 coded bytes and 15872 decoded samples.
        const size_t count = 2 * r.rate;
        struct Signal {
            const char* name;
            std::vector<int16_t> samples;
            double min;
        };
        // A minimum of 0 marks silence, which must decode to exact zeros rather than pass an SNR
        // threshold.
        const Signal signals[] = {
            {"tone", brevtest::Tone(static_cast<int>(r.rate), 1000, 10000, count), r.minTone},
            {"speech", brevtest::SpeechLike(static_cast<int>(r.rate), count), r.minSpeech},
            {"silence", std::vector<int16_t>(count, 0), 0},
        };
        for (const Signal& s : signals) {
            SCOPED_TRACE(s.name);
            TAcmHostStream enc(*m_host, PcmFormat(r.rate), BrevFormat(r.rate));
            TAcmHostStream dec(*m_host, BrevFormat(r.rate), PcmFormat(r.rate));
            ASSERT_EQ(enc.Open(), 0);
            ASSERT_EQ(dec.Open(), 0);
            // Separate encoder and decoder streams per signal, so each run starts from fresh
            // state.
            const auto coded = enc.ConvertAll(PcmBytes(s.samples), 4096);
            ASSERT_EQ(coded.size(), s.samples.size() / 256 * 64);
            const auto out = PcmSamples(dec.ConvertAll(coded, 640));
            ASSERT_EQ(out.size(), s.samples.size() / 256 * 256);
            if (s.min == 0) {
                EXPECT_EQ(out, std::vector<int16_t>(out.size(), 0));
                continue;
            }
            // SnrDb accounts for the decoder's one-block delay.
            const double snr = SnrDb(s.samples, out);
            // Prints each measured ratio so the limits in the table can be compared with what the
            // codec reaches.
            std::printf("[ SNR      ] %5u Hz %-6s %6.2f dB\n", r.rate, s.name, snr);
            EXPECT_GT(snr, s.min);
        }
    }
}

namespace {

// Fill value for every byte the driver must leave untouched.
constexpr uint8_t kGuard = 0xEE;

// Writes the low `width` bytes of value, least significant first. Example: 503 with width 2 writes
// 0xF7 then 0x01.
void PutLe(std::vector<uint8_t>& bytes, size_t at, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) {
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Text as the driver's wide fields hold it: UTF-16, little-endian.
void PutWide(std::vector<uint8_t>& bytes, size_t at, const char* text) {
    // Each character becomes one 16-bit unit with a zero high byte. No terminator is written, so
    // the text must land in a buffer that is already zero where it ends.
    for (size_t i = 0; text[i] != 0; ++i) {
        PutLe(bytes, at + 2 * i, static_cast<uint8_t>(text[i]), 2);
    }
}

// A caller's record: `size` in its size field, guard bytes everywhere else.
std::vector<uint8_t> Record(uint32_t size, size_t room) {
    // Only the 4-byte size field is set. `room` is larger than the size in the tests, so any write
    // beyond the declared size changes a guard byte.
    std::vector<uint8_t> bytes(room, kGuard);
    PutLe(bytes, 0, size, 4);
    return bytes;
}

} // namespace

// The image below is the complete record the driver is expected to produce, byte for byte at its
// offsets. For each declared size, the record must hold exactly that many leading bytes of the
// image, with the size field set to the bytes used.
TEST_F(Brev32Driver, DriverDetailsSitAtTheirOffsetsForShortAndLongRecords) {
    // The whole record as the driver fills it: 1800 bytes.
    std::vector<uint8_t> full(1800, 0);
    PutLe(full, 4, 0x63647561, 4); // 'audc'
    PutLe(full, 8, 0, 4);
    PutLe(full, 12, 33, 2);
    PutLe(full, 14, 503, 2);
    PutLe(full, 16, 0x03320000, 4); // 3.50.0
    PutLe(full, 20, 0x01020007, 4); // 1.2.7
    PutLe(full, 24, 1, 4);
    PutLe(full, 28, 2, 4);
    PutLe(full, 32, 0, 4);
    PutLe(full, 36, 0, 4); // no icon
    PutWide(full, 40, "Brevane");
    PutWide(full, 104, "Brevane");
    PutWide(full, 360, "Copyright (C) The Brevane Authors");
    PutWide(full, 776, "This is the FCS release of the wide band audio coder for ACM.");
    struct Row {
        uint32_t cbStruct;
        LRESULT rc;
        uint32_t used;
    };
    // Sizes under 4 cannot hold the size field and are refused. Sizes 37, 42 and 362 end inside a
    // field, so even partial fields must be copied byte-exact. 4000 is capped at 1800.
    const Row rows[] = {
        {0, MMSYSERR_INVALPARAM, 0},
        {3, MMSYSERR_INVALPARAM, 0},
        {4, 0, 4},
        {36, 0, 36},
        {37, 0, 37},
        {42, 0, 42},
        {360, 0, 360},
        {362, 0, 362},
        {1800, 0, 1800},
        {4000, 0, 1800},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.cbStruct);
        std::vector<uint8_t> record = Record(r.cbStruct, 4100);
        const std::vector<uint8_t> before = record;
        ASSERT_EQ(m_host->Send(ACMDM_DRIVER_DETAILS, record.data()), r.rc);
        if (r.rc != 0) {
            // A refused request must leave every byte as it was.
            EXPECT_EQ(record, before);
            continue;
        }
        // Expected bytes: the image prefix, the used size written over the size field, and guard
        // bytes for the rest of the buffer.
        std::vector<uint8_t> want(full.begin(), full.begin() + r.used);
        if (r.used >= 4) {
            PutLe(want, 0, r.used, 4);
        }
        want.resize(record.size(), kGuard);
        EXPECT_EQ(record, want);
    }
}

// For format details, the driver validates the format the record points at and writes back only
// the size, the support flag and an empty name. Every other byte, including the pointer and the
// format, must stay as the caller left it.
TEST_F(Brev32Driver, FormatRecordsSitAtTheirOffsetsForShortAndLongRecords) {
    // Format details: size, index, tag, support, then the format's address and its size;
    // 280 bytes in all on every build.
    const size_t pwfxAt = 16;
    // Offsets after the pointer depend on pointer width. On a 64-bit build the size field is at 24
    // and the name at 28, which is also the smallest accepted record.
    const size_t cbwfxAt = pwfxAt + sizeof(void*);
    const size_t nameAt = cbwfxAt + 4;
    WAVEFORMATEX pcm = PcmFormat(16000);
    struct Row {
        uint32_t cbStruct;
        LRESULT rc;
        uint32_t used;
    };
    const Row detailRows[] = {
        {0, MMSYSERR_INVALPARAM, 0},
        {static_cast<uint32_t>(nameAt - 1), MMSYSERR_INVALPARAM, 0},
        {static_cast<uint32_t>(nameAt), 0, static_cast<uint32_t>(nameAt)},
        {static_cast<uint32_t>(nameAt + 2), 0, static_cast<uint32_t>(nameAt + 2)},
        {280, 0, 280},
        {600, 0, 280},
    };
    for (const Row& r : detailRows) {
        SCOPED_TRACE(testing::Message() << "format details of " << r.cbStruct);
        std::vector<uint8_t> record = Record(r.cbStruct, 700);
        // Index, tag and support are cleared, so the support value of 1 in the expectation comes
        // from the driver.
        PutLe(record, 4, 0, 4);
        PutLe(record, 8, 0, 4);
        PutLe(record, 12, 0, 4);
        PutLe(record, pwfxAt, reinterpret_cast<uintptr_t>(&pcm), sizeof(void*));
        PutLe(record, cbwfxAt, 16, 4);
        const std::vector<uint8_t> before = record;
        ASSERT_EQ(m_host->Send(ACMDM_FORMAT_DETAILS, record.data(), ACM_FORMATDETAILSF_FORMAT),
                  r.rc);
        std::vector<uint8_t> want = before;
        if (r.rc == 0) {
            PutLe(want, 0, r.used, 4);
            PutLe(want, 12, 1, 4); // supported
            if (r.used >= nameAt + 2) {
                // Written only when the record reaches at least one UTF-16 unit into the name.
                PutLe(want, nameAt, 0, 2); // the name is the manager's to build
            }
        }
        EXPECT_EQ(record, want);
    }

    // Format tag details: size, index, tag, format size, support, standard formats, name.
    const Row tagRows[] = {
        {0, MMSYSERR_INVALPARAM, 0},
        {11, MMSYSERR_INVALPARAM, 0},
        {12, 0, 12},
        {26, 0, 26},
        {120, 0, 120},
        {500, 0, 120},
    };
    std::vector<uint8_t> tag(120, 0);
    PutLe(tag, 4, 1, 4);
    PutLe(tag, 8, 1025, 4);
    PutLe(tag, 12, 18, 4);
    PutLe(tag, 16, 1, 4);
    PutLe(tag, 20, 7, 4);
    PutWide(tag, 24, "Brev");
    for (const Row& r : tagRows) {
        SCOPED_TRACE(testing::Message() << "format tag details of " << r.cbStruct);
        std::vector<uint8_t> record = Record(r.cbStruct, 600);
        PutLe(record, 4, 1, 4); // index 1
        const std::vector<uint8_t> before = record;
        ASSERT_EQ(m_host->Send(ACMDM_FORMATTAG_DETAILS, record.data(), ACM_FORMATTAGDETAILSF_INDEX),
                  r.rc);
        std::vector<uint8_t> want = before;
        if (r.rc == 0) {
            // The answer's leading bytes replace the caller's, up to the used size.
            std::copy(tag.begin(), tag.begin() + r.used, want.begin());
            PutLe(want, 0, r.used, 4);
        }
        EXPECT_EQ(record, want);
    }
}

// For each record kind, the row gives the smallest size the driver accepts, the code it returns
// when refusing, where the needed fields sit and how to send the record. Every declared size below
// `needs` must be refused with that code and leave the record byte-for-byte unchanged. At `needs`
// the same code must not come back.
TEST_F(Brev32Driver, ShortRecordsAreRefusedAndLeftAlone) {
    WAVEFORMATEX pcm = PcmFormat(16000);
    WAVEFORMATEX brev = BrevFormat(16000);
    std::vector<uint8_t> pcmBytes(1024, 0);
    std::vector<uint8_t> coded(128, 0);
    auto address = [](const void* p) {
        return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
    };
    struct TField {
        size_t at;
        size_t width;
        uint64_t value;
    };
    struct Row {
        const char* name;
        uint32_t needs; // the smallest size the driver takes
        LRESULT refusal;
        std::vector<TField> fields;
        std::function<LRESULT(uint8_t* record, TAcmHostStream& stream)> send;
    };
    constexpr size_t kPtr = sizeof(void*);
    const Row rows[] = {
        {"open description",
         24,
         0,
         {{4, 4, 0x63647561}}, // 'audc'
         [&](uint8_t* record, TAcmHostStream&) -> LRESULT {
             const LRESULT id = m_host->Send(DRV_OPEN, 0, reinterpret_cast<LPARAM>(record));
             if (id != 0) {
                 m_host->SendAs(static_cast<DWORD_PTR>(id), DRV_CLOSE, 0, 0);
             }
             return id;
         }},
        {"format suggestion",
         static_cast<uint32_t>(sizeof(ACMDRVFORMATSUGGEST)),
         MMSYSERR_INVALPARAM,
         {{offsetof(ACMDRVFORMATSUGGEST, pwfxSrc), kPtr, address(&pcm)},
          {offsetof(ACMDRVFORMATSUGGEST, cbwfxSrc), 4, 16},
          {offsetof(ACMDRVFORMATSUGGEST, pwfxDst), kPtr, address(&brev)},
          {offsetof(ACMDRVFORMATSUGGEST, cbwfxDst), 4, 18}},
         [&](uint8_t* record, TAcmHostStream&) {
             return m_host->Send(ACMDM_FORMAT_SUGGEST, record);
         }},
        {"stream instance",
         static_cast<uint32_t>(offsetof(ACMDRVSTREAMINSTANCE, dwDriver) + sizeof(DWORD_PTR)),
         MMSYSERR_INVALPARAM,
         {{offsetof(ACMDRVSTREAMINSTANCE, pwfxSrc), kPtr, address(&pcm)},
          {offsetof(ACMDRVSTREAMINSTANCE, pwfxDst), kPtr, address(&brev)},
          {offsetof(ACMDRVSTREAMINSTANCE, dwDriver), kPtr, 0}},
         [&](uint8_t* record, TAcmHostStream&) {
             const LRESULT rc = m_host->Send(ACMDM_STREAM_OPEN, record);
             if (rc == MMSYSERR_NOERROR) {
                 m_host->Send(ACMDM_STREAM_CLOSE, record);
             }
             return rc;
         }},
        {"stream size",
         16,
         MMSYSERR_INVALPARAM,
         {{4, 4, ACM_STREAMSIZEF_SOURCE}, {8, 4, 1024}, {12, 4, 0}},
         [&](uint8_t* record, TAcmHostStream& stream) {
             return m_host->Send(ACMDM_STREAM_SIZE, &stream.Instance(),
                                 reinterpret_cast<LPARAM>(record));
         }},
        {"stream header",
         static_cast<uint32_t>(offsetof(ACMDRVSTREAMHEADER, cbDstLengthUsed) + 4),
         MMSYSERR_INVALPARAM,
         {{offsetof(ACMDRVSTREAMHEADER, pbSrc), kPtr, address(pcmBytes.data())},
          {offsetof(ACMDRVSTREAMHEADER, cbSrcLength), 4, pcmBytes.size()},
          {offsetof(ACMDRVSTREAMHEADER, cbSrcLengthUsed), 4, 0},
          {offsetof(ACMDRVSTREAMHEADER, pbDst), kPtr, address(coded.data())},
          {offsetof(ACMDRVSTREAMHEADER, cbDstLength), 4, coded.size()},
          {offsetof(ACMDRVSTREAMHEADER, cbDstLengthUsed), 4, 0}},
         [&](uint8_t* record, TAcmHostStream& stream) {
             return m_host->Send(ACMDM_STREAM_CONVERT, &stream.Instance(),
                                 reinterpret_cast<LPARAM>(record));
         }},
    };
    for (const Row& row : rows) {
        // `needs` is at least 16 in every row, so needs − 1 cannot wrap.
        for (uint32_t size : {0u, 4u, row.needs - 1, row.needs}) {
            SCOPED_TRACE(testing::Message() << row.name << " of " << size);
            // A fresh open stream per size supplies the instance that the size and convert rows
            // send with.
            TAcmHostStream stream(*m_host, pcm, brev);
            ASSERT_EQ(stream.Open(), 0);
            // Exactly the caller's bytes (at least its size field), so that the sanitizer
            // build sees any access beyond them; the fields that fit are filled in.
            std::vector<uint8_t> record(std::max<uint32_t>(size, 4), kGuard);
            PutLe(record, 0, size, 4);
            for (const TField& f : row.fields) {
                // Fields that do not fit the short record are left out, so the record holds only
                // what its declared size covers.
                if (f.at + f.width <= record.size()) {
                    PutLe(record, f.at, f.value, f.width);
                }
            }
            const std::vector<uint8_t> before = record;
            const LRESULT rc = row.send(record.data(), stream);
            if (size < row.needs) {
                EXPECT_EQ(rc, row.refusal);
                EXPECT_EQ(record, before);
            } else {
                // At the minimum size the call must at least get past the size check; its further
                // result is not checked here.
                EXPECT_NE(rc, row.refusal);
            }
        }
    }
}

// Tries every combination of source format, caller's destination and suggestion flags, including
// rates such as 7, 0x7FFFFFFF and 0xFFFFFFFF. Every suggestion the driver makes must then pass a
// query open with the original source. Example: 0x7FFFFFFF × 2 = 0xFFFFFFFE still fits a 32-bit
// PCM average, while 0xFFFFFFFF × 2 does not.
TEST_F(Brev32Driver, NeverSuggestsAFormatItsOwnStreamOpenRefuses) {
    const WAVEFORMATEX sources[] = {
        PcmFormat(8000), PcmFormat(48000),        PcmFormat(12345),       BrevFormat(16000),
        BrevFormat(7),   BrevFormat(0x7FFFFFFFu), BrevFormat(0xFFFFFFFFu)};
    WAVEFORMATEX stereo{};
    stereo.nChannels = 2;
    WAVEFORMATEX mono{};
    mono.nChannels = 1;
    const WAVEFORMATEX asked[] = {WAVEFORMATEX{}, stereo, mono, PcmFormat(8000), BrevFormat(8000)};
    const uint32_t flagSets[] = {0,
                                 ACM_FORMATSUGGESTF_NCHANNELS,
                                 ACM_FORMATSUGGESTF_WFORMATTAG,
                                 ACM_FORMATSUGGESTF_NSAMPLESPERSEC,
                                 ACM_FORMATSUGGESTF_WBITSPERSAMPLE,
                                 ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_NCHANNELS |
                                     ACM_FORMATSUGGESTF_NSAMPLESPERSEC |
                                     ACM_FORMATSUGGESTF_WBITSPERSAMPLE};
    int suggested = 0;
    for (const WAVEFORMATEX& source : sources) {
        for (const WAVEFORMATEX& ask : asked) {
            for (uint32_t flags : flagSets) {
                WAVEFORMATEX src = source;
                WAVEFORMATEX dst = ask;
                // Copies of the packed fields: a reference to one may be misaligned.
                const uint32_t srcTag = src.wFormatTag;
                const uint32_t srcRate = src.nSamplesPerSec;
                const uint32_t askTag = dst.wFormatTag;
                const uint32_t askChannels = dst.nChannels;
                SCOPED_TRACE(testing::Message()
                             << "source tag " << srcTag << " at " << srcRate << ", asked tag "
                             << askTag << " channels " << askChannels << ", flags " << flags);
                ACMDRVFORMATSUGGEST s{};
                s.cbStruct = sizeof(s);
                s.fdwSuggest = flags;
                s.pwfxSrc = &src;
                s.cbwfxSrc = sizeof(src);
                s.pwfxDst = &dst;
                s.cbwfxDst = sizeof(dst);
                // Refusals are allowed; only suggestions that succeed are checked.
                if (m_host->Send(ACMDM_FORMAT_SUGGEST, &s) != MMSYSERR_NOERROR) {
                    continue;
                }
                ++suggested;
                TAcmHostStream query(*m_host, source, dst);
                EXPECT_EQ(query.Open(ACM_STREAMOPENF_QUERY), MMSYSERR_NOERROR);
            }
        }
    }
    // At least one suggestion must succeed, so the check above is not vacuous.
    EXPECT_GT(suggested, 0);
}
