#pragma once

#include "im/uBaseClientForm.h"
#include "im/uDateTime.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class ICallLink;
class ITimer;
class ITimerSource;
class QMenu;
class QPixmap;
class TChatCall;
class TChatCallMedia;
class TIMMsgEditor;
class TWebPane;
struct TBitmapInfoHeader;

namespace Ui {
class ChatForm;
}

// What the chat window takes from outside; tests replace each.
struct TChatFormDeps {
    ITimerSource* timers = nullptr;                 // null: Qt timers
    std::function<TDateTime()> now;                 // null: local time
    std::function<void(const QString&)> openFolder; // null: the desktop's file manager
    std::function<QString()> chooseFile;            // the "send file" dialog; null: a file dialog
};

// Bits of the side panel's layout.
constexpr uint8_t kSideNothing = 1; // always set
constexpr uint8_t kSideFiles = 2;   // a file transfer is listed
constexpr uint8_t kSideVideo = 4;   // a video call runs
constexpr uint8_t kSideVoice = 8;   // a voice call runs

constexpr uint32_t kChatWriteMs = 100;
// The call's level meters are read this often.
constexpr uint32_t kChatVoiceMs = 200;
// The log is stored in the database and emptied after this many writes.
constexpr int kChatFlushWrites = 1001;

// The one-to-one chat window: the conversation with the peer as an HTML log, the message
// editor, chat lines both ways with fonts, emoticons and pictures, file offers, answers, cancels
// and progress through links in the log and the transfer group, and the log stored in the local
// database by pieces, and the voice and video call with the peer (TChatCall; the window shows
// its state, both pictures and the level meters). It reacts only to what concerns its peer.
// Closing hides it (ending a call): it stays registered and is found again for the peer.
// User-interface thread.
class TChatForm : public TNormalChatForm {
    Q_OBJECT

public:
    TChatForm(QWidget* owner, uint16_t mode, uint32_t peerId, TClient* client,
              TChatFormDeps deps = {});
    ~TChatForm() override;

    // ---- notifications ----
    void OnChatMessage(uint32_t senderId, const std::string& message, const TChatFont& font,
                       TDateTime time) override;
    void OnUserChanged(uint32_t userId, int kind) override;
    void OnSendFileFailed(const TSendFileTask& task) override;
    void OnSendFileRefused(const TSendFileTask& task) override;
    void OnSendFileAccepted(const TSendFileTask& task) override;
    void OnSendFileDone(const TSendFileTask& task) override;
    void OnSendFileProgress(const TSendFileTask& task, uint32_t bytesPerSecond) override;
    void OnPeerCancelRead(const TSendFileTask& task) override;
    void OnReadFileFailed(const TReadFileTask& task) override;
    void OnFileOffer(TReadFileTask& task) override;
    void OnReadFileDone(const TReadFileTask& task) override;
    void OnReadFileProgress(const TReadFileTask& task, uint32_t bytesPerSecond) override;
    void OnPeerCancelSend(const TReadFileTask& task) override;
    void OnInvite(const TIMInvite& invite) override;
    // Posted to the window as WM_IM_INVITE_ANSWER, then WMInviteAnswer.
    void OnInviteAnswer(const TIMInviteAns& answer) override;
    void OnAVChatEnd(const TIMEndAV& end) override;
    void OnPeerData(const TIMPeerData& data) override;
    // A running call ends (and is told) while the connection is still there.
    void DetachClient() override;

    // ---- actions ----
    // Sends what the editor holds (refused with a message box when it is empty).
    void SendChatMessage();
    // Offers the file to the peer and writes the waiting line.
    void OfferFile(const QString& path);
    // A link of the log, as the pane gives its address.
    void LinkClicked(const QString& address);
    void CancelSend(uint32_t taskId);
    void CancelRead(uint32_t taskId);
    void AcceptFile(uint32_t taskId);
    void RefuseFile(uint32_t taskId);
    // The cancel button of the transfer group: the selected transfer, both ways.
    void acCancelTrans();
    void acSendFile();
    void acChatHistory();
    void ShowPeerInfo();
    void SetSendMode(int mode);

    // ---- the call ----
    TChatCall& Call() { return *m_call; }
    // The video call action, as the messenger main window runs it (nothing while it is
    // disabled).
    void acAVChat();
    void WMInviteAnswer(uint32_t kind, bool accepted);
    // The video player's frame (DIB pixels, bottom row first) and idle events.
    void OnPeerFrame(const uint8_t* frame, uint32_t size, const TBitmapInfoHeader& header);
    void OnPeerIdle(const QPixmap& picture, int flag);
    // The level meters' round.
    void TimerVoiceTimer();
    // The last peer frame, the size of pbTargetVideo.
    [[nodiscard]] const QImage& FrameBitmap() const { return m_frameBitmap; }

    // ---- the log ----
    // Appends a piece; the writer puts it into the log on its next round.
    void AppendHtml(std::string_view html);
    // The writer's round.
    void TimerWriteTimer();
    // Stores what was written since the last flush and empties the visible log.
    void FlushChatHistory();
    [[nodiscard]] const std::string& PendingHtml() const { return m_pending; }
    [[nodiscard]] const std::string& WrittenHtml() const { return m_written; }

    // ---- what the window shows ----
    void RefreshPeerInfo();
    void LayoutPeerInfo();
    void LayoutSidePanel(uint8_t flags);
    [[nodiscard]] uint8_t SideFlags() const { return m_sideFlags; }
    void RemoveTransferTab(uint32_t taskId);
    TIMMsgEditor& Editor() { return *m_editor; }
    TWebPane& Pane();

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void reject() override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Closing: the writer stops, the log is stored, the editor emptied.
    void FormClose();
    TDateTime Now() const;
    [[nodiscard]] std::string Nick(uint32_t userId) const;
    // `shown` collects the picture files an own line shows.
    [[nodiscard]] std::string CodeToHtml(std::string_view code, bool own,
                                         std::vector<QString>* shown = nullptr) const;
    void InfoLine(const std::string& html);
    void Replace(const std::string& id, const char* text);
    void ReplaceOfferLinks(uint32_t taskId);
    void Progress(const TFileTask& task, uint32_t bytesPerSecond, bool reading);
    void SendPictureFile(uint32_t pictureId, const QString& file);
    void OfferFiles(const QStringList& files);
    void WireAVChat();
    void FillDeviceMenus();
    // Side panel, actions and capture form as the call's state says.
    void ShowCallState();

    std::unique_ptr<Ui::ChatForm> m_ui;
    TChatFormDeps m_deps;
    std::unique_ptr<ITimerSource> m_ownTimers;
    std::unique_ptr<ITimer> m_timerWrite;
    TIMMsgEditor* m_editor = nullptr;
    QMenu* m_sendModeMenu = nullptr;
    QMenu* m_webMenu = nullptr;
    std::string m_pending;
    std::string m_written; // written since the last flush
    int m_writes = 0;
    uint8_t m_sideFlags = 0;
    std::map<uint32_t, QString> m_savedFolders; // task id -> the folder of a received file

    // The call: its media outlive it (its destructor stops their capture first).
    std::unique_ptr<ICallLink> m_callLink;
    std::unique_ptr<TChatCallMedia> m_callMedia;
    std::unique_ptr<TChatCall> m_call;
    std::unique_ptr<ITimer> m_timerVoice;
    QMenu* m_avMenu = nullptr; // ppAVChat
    QMenu* m_videoDrvMenu = nullptr;
    QMenu* m_audioDrvMenu = nullptr;
    QImage m_frameBitmap;
};
