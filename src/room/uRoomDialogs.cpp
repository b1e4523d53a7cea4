/*
 * TRoomDialogs runs the room window's dialogs modally and hands their results back as values,
 * nullopt when the user cancels. Most forms are created on first use and kept, so a later run or a
 * follow-up call such as SpeakerLine, RoomListsChanged or ChangeUserInfoValues sees the same form;
 * the auto-reply and room-picture forms live for one run only. TVChatClientDialogLink forwards
 * each request to the connection its function returns at call time, answering "未登陆" or false when
 * there is none.
 */
#include "room/uRoomDialogs.h"

#include "platform/uRichTextEdit.h"
#include "platform/uServicePane.h"
#include "room/uFormChangeUserInfo.h"
#include "room/uFormSpeaker.h"
#include "room/uFrmAutoReply.h"
#include "room/uFrmGongGao.h"
#include "room/uFrmSetSalutatory.h"
#include "room/uHotsaySetForm.h"
#include "room/uRoomDialogHost.h"
#include "room/uRoomPrompts.h"
#include "room/uRoomSettingForm.h"
#include "room/uRoomSettings.h"
#include "room/uSPMsgEditor.h"
#include "room/uUpdateRoomPicForm.h"
#include "room/uVChatClient.h"

#include <QVBoxLayout>

// The pane and its zero-margin layout get holder as their Qt parent, so holder deletes them; the
// pane fills holder and is returned through its service-page interface.
IServicePage* ServicePaneIn(QWidget* holder) {
    auto* pane = new TServicePane(holder);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pane);
    return pane;
}

TRoomDialogs::TRoomDialogs(QWidget* owner, TRoomPaneFactory makePane, TServicePageFactory makePage)
    : m_owner(owner)
    , m_makePane(std::move(makePane))
    , m_makePage(std::move(makePage)) {
}

TRoomDialogs::~TRoomDialogs() = default;

void TRoomDialogs::RunSpeaker(const TSpeakerSetup& setup) {
    // Setup is applied on every run, while the form itself is kept so SpeakerLine can read the
    // composed line after exec returns.
    if (!m_speaker) {
        // No parent: the composer is a window of the desktop's own, like every room dialog.
        m_speaker = std::make_unique<TFormSpeaker>(nullptr, m_makePane);
    }
    m_speaker->Setup(setup);
    m_speaker->exec();
}

std::optional<TSpeakerLine> TRoomDialogs::SpeakerLine() {
    // Nullopt before the first RunSpeaker.
    if (!m_speaker) {
        return std::nullopt;
    }
    return m_speaker->Line();
}

void TRoomDialogs::ClearSpeaker() {
    // Before the composer exists there is nothing to clear or close.
    if (m_speaker) {
        m_speaker->Editor().Clear();
        m_speaker->Editor().Editor().setFocus();
    }
}

void TRoomDialogs::CloseSpeaker() {
    if (m_speaker) {
        m_speaker->close();
    }
}

std::optional<TAnnouncementLine> TRoomDialogs::RunAnnouncement(const TEmotionTagRule& rule,
                                                               bool guest) {
    // Unlike the other kept forms, this one has m_owner as its parent and is held by a raw
    // pointer.
    if (m_gongGao == nullptr) {
        m_gongGao = new TfrmGongGao(m_owner);
    }
    m_gongGao->SetRule(rule, guest);
    std::optional<TAnnouncementLine> line;
    if (m_gongGao->exec() == QDialog::Accepted) {
        line = TAnnouncementLine{m_gongGao->EncodedText(), m_gongGao->Font()};
    }
    // Emptied whatever happens, also when nothing went out.
    m_gongGao->Clear();
    return line;
}

bool TRoomDialogs::RunRoomSettings(TRoomSettingsSession& session) {
    if (!m_settings) {
        m_settings = std::make_unique<TRoomSettingForm>(nullptr);
        // The capture of this holds because the form is owned by this object; an upload request
        // from the settings form opens the room-picture form for that address.
        m_settings->SetOnUploadPicture(
            [this](const QString& address) { RunUpdateRoomPic(address); });
    }
    m_settings->Open(session);
    // Finish runs after exec whether the dialog was accepted or not.
    const bool ok = m_settings->exec() == QDialog::Accepted;
    // The session is the caller's and ends with this call.
    m_settings->Finish();
    return ok;
}

void TRoomDialogs::RoomListsChanged() {
    if (m_settings) {
        m_settings->ShowLists();
    }
}

// One kept form serves RunSalutatory, RefillSalutatory and KeepSalutatory, so they all act on the
// same form.
TfrmSetSalutatory& TRoomDialogs::Salutatory() {
    if (!m_salutatory) {
        m_salutatory = std::make_unique<TfrmSetSalutatory>(nullptr);
    }
    return *m_salutatory;
}

std::optional<std::string> TRoomDialogs::RunSalutatory(uint32_t ownId) {
    TfrmSetSalutatory& form = Salutatory();
    form.SetOwnId(ownId);
    // Cancelled, or accepted without a change, both give nullopt, so nothing has to be sent.
    if (form.exec() != QDialog::Accepted || !form.Changed()) {
        return std::nullopt;
    }
    return form.Text();
}

void TRoomDialogs::RefillSalutatory() {
    TfrmSetSalutatory& form = Salutatory();
    // Rebuilt from the form's current text with the split flag false, while KeepSalutatory splits
    // the given text with it true.
    form.SetTexts(SplitSalutatory(QString::fromStdString(form.Text()), false));
}

void TRoomDialogs::KeepSalutatory(const std::string& text) {
    TfrmSetSalutatory& form = Salutatory();
    form.Keep(text);
    form.SetTexts(SplitSalutatory(QString::fromStdString(text), true));
}

std::optional<TAutoReplyValues> TRoomDialogs::RunAutoReply(const TAutoReplyValues& values,
                                                           uint32_t ownId) {
    // Built for this run only, so each run starts from the values passed in.
    TfrmAutoReply form(nullptr);
    form.SetValues(values.on, values.text, ownId);
    if (form.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return TAutoReplyValues{form.On(), form.Text()};
}

std::optional<TUserInfoValues> TRoomDialogs::RunChangeUserInfo(const TUserInfoValues& values) {
    if (!m_userInfo) {
        m_userInfo = std::make_unique<TFormChangeUserInfo>(nullptr, m_makePage);
    }
    m_userInfo->SetValues(values);
    if (m_userInfo->exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return m_userInfo->Values();
}

// Nullopt before the first RunChangeUserInfo; afterwards whatever the kept form holds, also after
// a cancelled run.
std::optional<TUserInfoValues> TRoomDialogs::ChangeUserInfoValues() const {
    if (!m_userInfo) {
        return std::nullopt;
    }
    return m_userInfo->Values();
}

bool TRoomDialogs::RunHotSay() {
    if (!m_hotSay) {
        m_hotSay = std::make_unique<THotsaySetForm>(nullptr);
    }
    // The exec result is ignored; the answer is whatever Saved reports once the form closes.
    m_hotSay->exec();
    return m_hotSay->Saved();
}

void TRoomDialogs::RunUpdateRoomPic(const QString& address) {
    // Built per call; its exec result is not reported back.
    TUpdateRoomPicForm form(nullptr, m_makePage);
    form.SetAddress(address);
    form.exec();
}

// ---- The connection's slice ----

std::string TVChatClientDialogLink::SendChat(uint32_t target, const std::string& text,
                                             uint8_t publicFlag, uint8_t extra, uint8_t kind,
                                             const TChatFont& font) {
    // The connection is looked up on each call, so a change of room takes effect without
    // rebuilding the link.
    TVChatClient* c = m_connection();
    if (c == nullptr) {
        return "未登陆";
    }
    return c->SendChat(target, text, publicFlag, extra, kind, font);
}

bool TVChatClientDialogLink::SetRoomInfo(const TRoomInfo& info) {
    TVChatClient* c = m_connection();
    // False both when there is no connection and when the client refuses; callers cannot tell the
    // two apart.
    return c != nullptr && c->SetRoomInfo(info);
}

bool TVChatClientDialogLink::RequestManagers(uint8_t list) {
    TVChatClient* c = m_connection();
    return c != nullptr && c->RequestManagers(list);
}

bool TVChatClientDialogLink::AddManager(uint32_t user, uint8_t list) {
    TVChatClient* c = m_connection();
    return c != nullptr && c->AddManager(user, list);
}

bool TVChatClientDialogLink::RemoveManager(uint32_t user, uint8_t list) {
    TVChatClient* c = m_connection();
    return c != nullptr && c->RemoveManager(user, list);
}

bool TVChatClientDialogLink::SetSalutatory(const std::string& text) {
    TVChatClient* c = m_connection();
    return c != nullptr && c->SetSalutatory(text);
}

bool TVChatClientDialogLink::ChangeUserInfo(const std::string& nick, const std::string& newDigest,
                                            const std::string& sex, const std::string& age,
                                            bool locationVisible, bool hidden) {
    TVChatClient* c = m_connection();
    return c != nullptr && c->ChangeUserInfo(nick, newDigest, sex, age, locationVisible, hidden);
}

std::string TVChatClientDialogLink::Acclaim(uint32_t user) {
    TVChatClient* c = m_connection();
    // As in SendChat, a missing connection comes back as the text "未登陆".
    if (c == nullptr) {
        return "未登陆";
    }
    return c->Acclaim(user);
}

bool TVChatClientDialogLink::ExchangeTick(int64_t points) {
    TVChatClient* c = m_connection();
    return c != nullptr && c->ExchangeTick(points);
}
