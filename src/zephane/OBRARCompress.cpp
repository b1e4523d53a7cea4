/*
 * Runs the extractor from the program folder on a redirected console and turns its output into
 * progress events and a success flag. Extract clears the flag, checks that the extractor file
 * exists, then starts the console with the arguments built by ExtractorArguments and hooks three
 * callbacks. Output chunks that contain a percent raise OnCompressing and set the flag. Error
 * chunks are reported and clear the flag. The idle callback ends the console once Stop has been
 * called. The result needs the flag, exit code 0 and no stop; reports go to ReportError when it is
 * set, otherwise to a message box.
 */
#include "zephane/OBRARCompress.h"

#include "common/uProgramFolder.h"
#include "platform/uMessageBox.h"
#include "zephane/uConsole.h"

#include <QString>

#include <charconv>

namespace {

constexpr const char* kMissingExtractor = "在当前目录没找到 UnZLib.DLL 文件!";

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

std::filesystem::path ExtractorPath() {
    return ProgramFolder() / std::string(kExtractorName);
}

std::vector<std::string> ExtractorArguments(const std::string& archive, const std::string& folder,
                                            const std::string& password) {
    std::vector<std::string> args{"x", "-y"};
    // Only spaces and tabs count as blank here, so an empty password or "  " passes no -p switch,
    // while a password that contains a newline still does.
    const bool blank = password.find_first_not_of(" \t") == std::string::npos;
    if (!blank) {
        args.push_back("-p" + password);
    }
    args.push_back(archive);
    args.push_back(folder);
    return args;
}

std::optional<int> ProgressPercent(std::string_view chunk) {
    const size_t percent = chunk.find('%');
    if (percent == std::string_view::npos) {
        return std::nullopt;
    }
    // Example: for "  42 %\r" the part before "%" is "  42 ", trimmed to "  42"; the walk back
    // stops at index 2, so digits is "42" and the result is 42.
    std::string_view before = chunk.substr(0, percent);
    while (!before.empty() && IsBlank(before.back())) {
        before.remove_suffix(1);
    }
    size_t start = before.size();
    while (start > 0 && before[start - 1] >= '0' && before[start - 1] <= '9') {
        --start;
    }
    int value = 0;
    const std::string_view digits = before.substr(start);
    // A "%" with no digits right before it, as in "ab%", gives 0 rather than nullopt, so the chunk
    // still counts as progress; digits too large for int also fail in from_chars and give 0.
    if (digits.empty() ||
        std::from_chars(digits.data(), digits.data() + digits.size(), value).ec != std::errc()) {
        return 0;
    }
    return value;
}

void TOBRARCompress::Report(const std::string& text) {
    if (ReportError) {
        ReportError(text);
        return;
    }
    ShowUnpackReport(text);
}

void ShowUnpackReport(const std::string& text) {
    ShowMessageBox({nullptr, QStringLiteral("错误"), QString::fromStdString(text), TMsgButtons::Ok,
                    TMsgIcon::Error});
}

bool TOBRARCompress::CheckExtractor() {
    std::error_code ec;
    if (std::filesystem::is_regular_file(ExtractorPath(), ec)) {
        return true;
    }
    Report(kMissingExtractor);
    return false;
}

void TOBRARCompress::ConsoleOutput(TRedirectedConsole& sender, const std::string& text) {
    const std::optional<int> percent = ProgressPercent(text);
    if (!percent) {
        return;
    }
    if (OnCompressing) {
        OnCompressing(sender, *percent);
    }
    // A later progress chunk sets success again after an error chunk has cleared it, so whichever
    // kind of chunk came last decides the flag.
    m_success = true;
}

void TOBRARCompress::ConsoleError(TRedirectedConsole&, const std::string& text) {
    Report(text);
    m_success = false;
}

bool TOBRARCompress::Extract() {
    m_success = false;
    if (!CheckExtractor()) {
        return false;
    }
    TRedirectedConsole console(ExtractorPath().string(),
                               ExtractorArguments(RARFileName, UnPath, Password));
    console.OnOutput = [this](TRedirectedConsole& s, const std::string& t) { ConsoleOutput(s, t); };
    console.OnError = [this](TRedirectedConsole& s, const std::string& t) { ConsoleError(s, t); };
    console.OnIdle = [this](TRedirectedConsole& s) {
        if (m_stop) {
            s.Terminate();
        }
    };
    // If the console cannot run, the result is false whatever the callbacks have set.
    if (!console.Run()) {
        return false;
    }
    // Extract clears m_success but never m_stop, so after Stop every later Extract on the same
    // object also ends with false.
    return m_success && console.ExitCode() == 0 && !m_stop;
}

bool UnpackArchive(const std::filesystem::path& archive, const std::filesystem::path& folder) {
    // A fresh object has no ReportError, so any error text goes to the message box, which the
    // header ties to the user-interface thread.
    TOBRARCompress unpacker;
    unpacker.RARFileName = archive.string();
    unpacker.UnPath = folder.string();
    return unpacker.Extract();
}
