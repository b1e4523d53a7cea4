#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

class IRoomDialogHost;
class IRoomDialogLink;
struct TEmotionTagRule;

// Bracketed emoticon codes of the picker turned into pictures; other codes and any markup
// stay as they are (the cheer phrases are the program's own data).
[[nodiscard]] std::string EmotionCodesToHtml(const std::string& text, const TEmotionTagRule& rule);

// Cheering a user, and the cheer and vote answers and broadcasts of the room server.
// User-interface thread.
class TRoomCheers {
public:
    // `random(n)`: a number in 0..n-1.
    TRoomCheers(IRoomDialogHost& host, IRoomDialogLink& link, std::vector<std::string> phrases,
                std::function<size_t(size_t)> random);

    // bttnAcclaim.
    void bttnAcclaimClick();
    // ROOM_CMD_ACCLAIM_ANS, ROOM_CMD_ACCLAIM_NOTICE, ROOM_CMD_VOTE_ANS, ROOM_CMD_VOTE_NOTICE.
    void HandleAcclaimResult(std::span<const uint8_t> msg);
    void HandleAcclaimNotice(std::span<const uint8_t> msg);
    void HandleVoteAnswer(std::span<const uint8_t> msg);
    void HandleVoteNotice(std::span<const uint8_t> msg);

    [[nodiscard]] const std::vector<std::string>& Phrases() const { return m_phrases; }

private:
    IRoomDialogHost& m_host;
    IRoomDialogLink& m_link;
    std::vector<std::string> m_phrases;
    std::function<size_t(size_t)> m_random;
};
