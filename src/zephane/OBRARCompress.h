#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TRedirectedConsole;

// The outside extractor in the program folder; one name for the check and the start.
inline constexpr std::string_view kExtractorName = "UnZLib.DLL";

// Unpacks an archive with the outside extractor on a redirected console: "x -y [-p<password>]
// <archive> <folder>". Progress chunks ("NN%") on its output count as success until an error
// chunk arrives; the extractor must also exit with status 0. Extract blocks the calling thread.
class TOBRARCompress {
public:
    using TProgressEvent = std::function<void(TRedirectedConsole& console, int percent)>;
    // Shows a text to the user. Unset: a message box with the caption "错误" and the error icon,
    // which needs the user-interface thread; a caller on another thread sets its own.
    using TErrorReport = std::function<void(const std::string& text)>;

    std::string RARFileName;              // the archive
    std::string UnPath;                   // the destination folder
    std::string Password;                 // blanks only count as none
    int CompressLevel = 3;                // no effect on extraction
    std::vector<std::string> SourceFiles; // no effect on extraction
    TProgressEvent OnCompressing;
    TErrorReport ReportError;

    [[nodiscard]] bool Extract();
    // False, after telling the user, when the extractor is not in the program folder.
    [[nodiscard]] bool CheckExtractor();
    void ConsoleOutput(TRedirectedConsole& sender, const std::string& text);
    void ConsoleError(TRedirectedConsole& sender, const std::string& text);
    // Ends a running extraction at its next round (it then fails). Any thread.
    void Stop() { m_stop = true; }

private:
    void Report(const std::string& text);

    bool m_success = false;
    std::atomic<bool> m_stop{false};
};

std::filesystem::path ExtractorPath();
// The extractor's arguments after its program name.
std::vector<std::string> ExtractorArguments(const std::string& archive, const std::string& folder,
                                            const std::string& password);
// The number directly before the first "%" of an output chunk (blanks allowed around it); 0
// when there is none; nullopt for a chunk without "%".
std::optional<int> ProgressPercent(std::string_view chunk);

// How TOBRARCompress tells the user a text when no ReportError is set. User-interface thread.
void ShowUnpackReport(const std::string& text);

// Extracts the archive into the folder with a fresh TOBRARCompress.
[[nodiscard]] bool UnpackArchive(const std::filesystem::path& archive,
                                 const std::filesystem::path& folder);
