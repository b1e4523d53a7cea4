/*
 * Runs one chat window with a single peer. Log HTML from chat lines, file events and the call is
 * queued by AppendHtml and written to the web pane by the write timer. Every kChatFlushWrites
 * writes, and on close, that text is stored as one database message and the pane is cleared.
 * Outgoing lines are encoded by the editor and sent through the client with their pictures;
 * incoming and outgoing lines both have their codes turned into image tags. File transfers are
 * offered, answered and tracked in a tab bar, and log links of the form verb_number are routed
 * back to file and call actions. The call's state decides the side pane's layout, and the peer's
 * frames are copied into a bitmap that the event filter paints.
 */
#include "im/uChatForm.h"

#include "av/uAVPlayback.h"
#include "av/uAVSetting.h"
#include "av/uAVSource.h"
#include "av/uChatPlayback.h"
#include "common/uHtmlText.h"
#include "common/uSessionID.h"
#include "im/uChatCall.h"
#include "im/uChatCallMedia.h"
#include "im/uChatPublicForm.h"
#include "im/uClient.h"
#include "im/uDB.h"
#include "im/uDataCenter.h"
#include "im/uFileDialog.h"
#include "im/uIMHtmlCodec.h"
#include "im/uIMMsgEditor.h"
#include "platform/uMessageBox.h"
#include "platform/uRichTextEdit.h"
#include "platform/uTimerSource.h"
#include "platform/uWebPane.h"
#include "ui_uChatForm.h"
#include "zephane/uWindowMessages.h"

#include <QActionGroup>
#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QUrl>

#include <charconv>
#include <cmath>
#include <filesystem>

namespace {

// The body of a new log.
const QString kBodyStart =
    QStringLiteral("<body style=\"scrollbar-face-color:#ADC4E5;scrollbar-3dlight-color:#CDD7E5;"
                   "scrollbar-highlight-color:#CDD7E5;scrollbar-shadow-color:#65A6E8;"
                   "scrollbar-dark-shadow-color:#C4DFFA;scrollbar-arrow-color:#C4DFFA;"
                   "scrollbar-track-color:#C4DFFA;\">");

// Side, in pixels, of the square peer head drawn in RefreshPeerInfo.
constexpr int kPeerHeadSize = 20;

// TDateTime counts days, fraction included, from midnight of 1899-12-30. The value is turned into
// rounded milliseconds, so 1.5 gives 129600000 ms, which is noon of 1899-12-31.
QDateTime ToQDateTime(TDateTime t) {
    const auto ms = static_cast<qint64>(std::llround(t * 86400000.0));
    return QDateTime(QDate(1899, 12, 30), QTime(0, 0)).addMSecs(ms);
}

// Adds a trailing slash so that file names can be appended directly: "/a/b" becomes "/a/b/",
// "/a/b/" is unchanged, and an empty path stays empty.
std::string FolderText(const std::filesystem::path& folder) {
    std::string text = folder.string();
    if (!text.empty() && text.back() != '/') {
        text += '/';
    }
    return text;
}

// The last part of a path: a send task holds the full path, a read task the name as offered.
std::string NameOf(const TFileTask& task) {
    return std::filesystem::path(task.fileName).filename().string();
}

// Succeeds only for a non-empty run of decimal digits that fills the whole text and fits in
// uint32_t. "42" gives 42, while "42x", "" and a number past the 32-bit range all fail.
bool ParseId(std::string_view text, uint32_t& id) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, id);
    return ec == std::errc() && ptr == end && !text.empty();
}

// Keeps only local-file URLs. Null data or data without URLs gives an empty list, which the drag
// handlers take as a refusal.
QStringList LocalFiles(const QMimeData* data) {
    QStringList files;
    if (data == nullptr || !data->hasUrls()) {
        return files;
    }
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) {
            files.push_back(url.toLocalFile());
        }
    }
    return files;
}

// The call's messages through the window's connection, none once the window is let go. The
// capture threads read the connection too: the window ends the call before it lets go.
class TFormCallLink final : public ICallLink {
public:
    explicit TFormCallLink(const TChatForm& form)
        : m_form(form) {}

    // Each call asks the form for its client again, so once the client is gone every message is
    // dropped without notice.
    void Invite(uint32_t peerId, uint8_t kind, const std::array<uint8_t, 8>& params) override {
        if (TClient* client = m_form.Client()) {
            client->Invite(peerId, kind, params);
        }
    }
    void AnsInvite(uint32_t peerId, uint8_t kind, bool accepted) override {
        if (TClient* client = m_form.Client()) {
            client->AnsInvite(peerId, kind, accepted);
        }
    }
    void EndAVChat(uint32_t peerId) override {
        if (TClient* client = m_form.Client()) {
            client->EndAVChat(peerId);
        }
    }
    void SendPeerData(uint32_t peerId, const uint8_t* data, size_t length) override {
        if (TClient* client = m_form.Client()) {
            client->SendPeerData(peerId, data, length);
        }
    }

private:
    const TChatForm& m_form;
};

// The call group's panels: the peer's video, his meter strip, the own video, the own strip with
// the end button, stacked from this top.
constexpr int kCallPanelTop = 20;
constexpr int kCallPanelLeft = 2;
constexpr int kCallPanelWidth = 176;
// Fixed widths of the right pane: with a call in the side group, and without one.
constexpr int kCallPaneWidth = 181;
constexpr int kSidePaneWidth = 145;
// Cap applied to both level meters' values in TimerVoiceTimer.
constexpr int kMeterMax = 10000;

} // namespace

TChatForm::TChatForm(QWidget* owner, uint16_t mode, uint32_t peerId, TClient* client,
                     TChatFormDeps deps)
    : TNormalChatForm(owner, mode, peerId, client)
    , m_ui(std::make_unique<Ui::ChatForm>())
    , m_deps(std::move(deps))
    , m_ownTimers(m_deps.timers != nullptr ? nullptr : std::make_unique<TQtTimerSource>()) {
    m_ui->setupUi(this);
    // Uses the injected timer source when one is given, otherwise the one built in the initialiser
    // list. The voice meter timer below comes from the same source.
    ITimerSource& timers = m_deps.timers != nullptr ? *m_deps.timers : *m_ownTimers;
    m_timerWrite = timers.CreateTimer([this] { TimerWriteTimer(); });
    // Everything that reads the client's data is skipped when there is no client, and the editor
    // then keeps its own defaults for folder and font.
    if (client != nullptr) {
        client->RegStateNotifyUser(peerId);
        const TPathInfo& paths = client->DataCenter().SysInfo().Path;
        SetIMPicturesFolder(FolderText(paths.imImagesFolder));
    }
    setAcceptDrops(true);

    // The editor at the bottom of the chat pane.
    m_editor = new TIMMsgEditor(m_ui->pnlChat);
    m_editor->setFixedHeight(kMsgEditorHeight);
    m_ui->chatPaneLayout->addWidget(m_editor);
    if (client != nullptr) {
        m_editor->SetPictureFolder(
            QString::fromStdString(client->DataCenter().SysInfo().Path.picturesFolder.string()));
        m_editor->SetFont(client->DataCenter().ChatFont());
    }
    TChatPublicForm* resources = ChatPublicForm();
    m_editor->SetEmotions(resources != nullptr ? &resources->EmotionRes() : nullptr);
    // The send mode is read each time it is needed, so a change made through the send-mode menu
    // applies at once. Without a client it is 0.
    m_editor->SetSendMode(
        [this] { return Client() != nullptr ? Client()->DataCenter().SendMode() : 0; });
    m_editor->SetOnSend([this] { SendChatMessage(); });

    // The log.
    TWebPane& pane = Pane();
    pane.Write(kBodyStart);
    // Every navigation in the log is handed to LinkClicked, which reads the verb_number addresses
    // that the log's own links carry.
    pane.SetOnBeforeNavigate([this](const QString& address) {
        LinkClicked(address);
        return true; // every link is ours; nothing opens outside
    });
    pane.SetOnDropFiles([this](const QStringList& files) { OfferFiles(files); });
    m_webMenu = new QMenu(this);
    m_webMenu->addAction(QStringLiteral("复制"), this, [this] { Pane().Copy(); });
    connect(&pane, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { m_webMenu->popup(Pane().mapToGlobal(at)); });

    // The send-mode menu: two radio items that show the mode in force.
    m_sendModeMenu = new QMenu(this);
    auto* group = new QActionGroup(m_sendModeMenu);
    QAction* mode0 = m_sendModeMenu->addAction(QStringLiteral("按 Enter 键发送消息"));
    QAction* mode1 = m_sendModeMenu->addAction(QStringLiteral("按 Ctrl+Enter 键发送消息"));
    for (QAction* a : {mode0, mode1}) {
        a->setCheckable(true);
        group->addAction(a);
    }
    connect(mode0, &QAction::triggered, this, [this] { SetSendMode(0); });
    connect(mode1, &QAction::triggered, this, [this] { SetSendMode(1); });
    // The ticks are recomputed from the stored mode each time the menu opens, so they follow
    // changes made anywhere through the data center.
    connect(m_sendModeMenu, &QMenu::aboutToShow, this, [this, mode0, mode1] {
        const int current = Client() != nullptr ? Client()->DataCenter().SendMode() : 0;
        mode0->setChecked(current == 0);
        mode1->setChecked(current == 1);
    });
    connect(m_ui->bttnSendMode, &QToolButton::clicked, this, [this] {
        m_sendModeMenu->popup(
            m_ui->bttnSendMode->mapToGlobal(QPoint(0, m_ui->bttnSendMode->height() + 1)));
    });

    connect(m_ui->btnSend, &QPushButton::clicked, this, [this] { SendChatMessage(); });
    connect(m_ui->btnClose, &QPushButton::clicked, this, &QDialog::close);
    connect(m_ui->btnChatHistory, &QPushButton::clicked, this, [this] { acChatHistory(); });
    connect(m_ui->btnSendFile, &QToolButton::clicked, this, [this] { acSendFile(); });
    connect(m_ui->btnCancelTrans, &QToolButton::clicked, this, [this] { acCancelTrans(); });
    // Lets a release of the mouse on the peer's head or on the info label open the peer's details
    // through eventFilter.
    m_ui->imgTargetFace->installEventFilter(this);
    m_ui->lblTargetInfo->installEventFilter(this);

    m_ui->tcFiles->hide();
    m_ui->lblTransFileName->hide();
    m_ui->lblTransSize->hide();
    m_ui->lblTransRate->hide();
    if (resources != nullptr && !resources->DefaultAvatar().isNull()) {
        const QPixmap avatar = QPixmap::fromImage(resources->DefaultAvatar());
        m_ui->imgFaceTarget->setPixmap(avatar);
        m_ui->imgFaceLocal->setPixmap(avatar);
    }
    LayoutSidePanel(kSideNothing);

    // The call: the idle picture in both video panels, the capture form in the local one.
    QPixmap idle;
    if (resources != nullptr && !resources->DefaultAvatar().isNull()) {
        idle = QPixmap::fromImage(resources->DefaultAvatar());
    }
    m_ui->imgTargetV->setPixmap(idle);
    m_ui->imgLocalV->setPixmap(idle);
    // The call holds the link and the media by reference, and the link holds this window. The call
    // is built last so that both exist before it is used.
    m_callLink = std::make_unique<TFormCallLink>(*this);
    m_callMedia = std::make_unique<TChatCallMedia>(
        resources != nullptr ? resources->AVSetting() : nullptr, idle);
    m_call = std::make_unique<TChatCall>(PeerId(), *m_callLink, *m_callMedia,
                                         [this] { return Nick(PeerId()); });
    // The capture form is placed in the local video panel at the call panel width and stays hidden
    // until ShowCallState sees a running call.
    TAVSource& capture = m_callMedia->CaptureForm();
    capture.setParent(m_ui->pnlLocalAV);
    capture.setGeometry(0, 0, kCallPanelWidth, m_ui->pnlLocalAV->height());
    capture.hide();
    m_timerVoice = timers.CreateTimer([this] { TimerVoiceTimer(); });
    // WireAVChat creates the device submenus that FillDeviceMenus fills. ShowCallState then sets
    // up the side pane and the actions for the idle call.
    WireAVChat();
    FillDeviceMenus();
    ShowCallState();
}

TChatForm::~TChatForm() = default;

TWebPane& TChatForm::Pane() {
    return *m_ui->wbChat;
}

TDateTime TChatForm::Now() const {
    return m_deps.now ? m_deps.now() : DateTimeNow();
}

std::string TChatForm::Nick(uint32_t userId) const {
    return Client() != nullptr ? Client()->DataCenter().GetNickName(userId)
                               : std::to_string(userId);
}

// ---- showing and closing ----

void TChatForm::showEvent(QShowEvent* event) {
    // Each time the window is shown, the peer's info is refreshed and both timers start; FormClose
    // stops them again.
    TNormalChatForm::showEvent(event);
    RefreshPeerInfo();
    m_timerWrite->Start(kChatWriteMs);
    m_timerVoice->Start(kChatVoiceMs);
    m_editor->Input()->setFocus();
}

void TChatForm::reject() {
    // Every way of closing the dialog comes here (the close button, Escape, the window's X).
    FormClose();
    TNormalChatForm::reject();
}

void TChatForm::FormClose() {
    // The call ends first, telling the peer while one runs. The timers then stop, so no further
    // batches are written, before the written text is stored and the editor is emptied.
    m_call->StopAVChat();
    m_timerWrite->Stop();
    m_timerVoice->Stop();
    FlushChatHistory();
    m_editor->ClearAll();
}

// The peer strip's height depends on the label's width, so it is laid out again on every resize.
void TChatForm::resizeEvent(QResizeEvent* event) {
    TNormalChatForm::resizeEvent(event);
    LayoutPeerInfo();
}

// ---- peer information ----

void TChatForm::RefreshPeerInfo() {
    // Without a client or a record, the title and the label show only the number. With a record
    // the label becomes number(nick): signature, for example "10001(nick): text", and a non-empty
    // nick replaces the number in the title.
    const QString number = QString::number(PeerId());
    QString caption = QStringLiteral("您正与") + number + QStringLiteral("聊天");
    QString label = number;
    int face = 0;
    int overlay = kIMStateOffline;
    if (TClient* client = Client()) {
        TDataCenter& data = client->DataCenter();
        // The guard is kept for the whole block in which the record pointer is used.
        auto guard = data.Guard();
        if (const TUserRecord* record = data.FindUser(PeerId())) {
            const QString nick = QString::fromStdString(record->detail.Value(kDetailNickName));
            const QString idiograph =
                QString::fromStdString(record->detail.Value(kDetailIdiograph));
            caption = QStringLiteral("您正与") + (nick.isEmpty() ? number : nick) +
                      QStringLiteral("聊天");
            face = record->detail.FaceIndex();
            // The first state entry becomes the head's overlay; the offline overlay is kept when
            // no record is found.
            overlay = record->state[0];
            if (!nick.isEmpty()) {
                label += QStringLiteral("(") + nick + QStringLiteral(")");
            }
            if (!idiograph.isEmpty()) {
                label += QStringLiteral(": ") + idiograph;
            }
        }
    }
    setWindowTitle(caption);
    m_ui->lblTargetInfo->setText(label);
    // Starts as a transparent 20 x 20 image, so without resources the head stays blank.
    QImage head(kPeerHeadSize, kPeerHeadSize, QImage::Format_ARGB32);
    head.fill(Qt::transparent);
    if (const TChatPublicForm* resources = ChatPublicForm()) {
        resources->DrawHead(face, head, overlay, kHeadMiddle);
    }
    m_ui->imgTargetFace->setPixmap(QPixmap::fromImage(head));
    LayoutPeerInfo();
}

void TChatForm::LayoutPeerInfo() {
    QFrame* strip = m_ui->pnlTargetInfo;
    QLabel* label = m_ui->lblTargetInfo;
    QLabel* head = m_ui->imgTargetFace;
    // Worked case: with a strip 300 wide, the label at x 30 and text 600 wide, labelWidth is 265
    // and the text overflows. labelHeight is then (600 / 265) * 14 + 14 = 42, and with a 20 px
    // head the strip is max(48, 24) = 48, putting the label at y 5.
    const int labelWidth = std::max(1, strip->width() - label->x() - 5);
    const int textWidth = label->fontMetrics().horizontalAdvance(label->text());
    const int labelHeight =
        textWidth > strip->width() - 5 - label->x() ? (textWidth / labelWidth) * 14 + 14 : 14;
    const int stripHeight = std::max(labelHeight + 6, head->height() + 4);
    strip->setFixedHeight(stripHeight);
    label->setGeometry(label->x(), (stripHeight - labelHeight) / 2 + 2, labelWidth, labelHeight);
    head->move(head->x(), (stripHeight - head->height()) / 2);
}

void TChatForm::ShowPeerInfo() {
    if (TClient* client = Client()) {
        client->ShowUserInfo(PeerId());
    }
}

void TChatForm::acChatHistory() {
    if (TClient* client = Client()) {
        client->ShowChatHistory(PeerId());
    }
}

void TChatForm::SetSendMode(int mode) {
    if (TClient* client = Client()) {
        client->DataCenter().SetSendMode(mode);
    }
}

void TChatForm::OnUserChanged(uint32_t userId, int kind) {
    // Only info or state changes of this window's peer redraw the strip; other users and other
    // kinds are ignored.
    if (userId == PeerId() && (kind == kUserChangedInfo || kind == kUserChangedState)) {
        RefreshPeerInfo();
    }
}

// ---- the log ----

void TChatForm::AppendHtml(std::string_view html) {
    // Only buffers the text. Nothing appears until the write timer's next tick, and every producer
    // of log text, the call's html signal included, goes through this queue.
    m_pending.append(html);
}

void TChatForm::TimerWriteTimer() {
    if (m_pending.empty()) {
        return;
    }
    // The buffer is emptied before the write, so anything appended during it waits for the next
    // tick.
    const std::string html = std::exchange(m_pending, {});
    Pane().Write(QString::fromStdString(html));
    Pane().ScrollToEnd();
    // A copy is kept for the database. After kChatFlushWrites writes it is stored and the pane
    // body is cleared, so the pane holds at most that many batches.
    m_written += html;
    if (++m_writes >= kChatFlushWrites) {
        FlushChatHistory();
        m_writes = 0;
    }
}

void TChatForm::FlushChatHistory() {
    if (m_written.empty()) {
        return;
    }
    // The text is stored as one message with type 0, sender the peer, stamped with Now().
    // m_written and the pane body are cleared even when there is no database to store into.
    TClient* client = Client();
    if (TDB* db = client != nullptr ? client->DataCenter().DB() : nullptr) {
        TDBMessage message;
        message.MsgType = 0;
        message.FromID = PeerId();
        message.Msg = m_written;
        message.MsgTime = Now();
        static_cast<void>(db->AddMessage(message));
    }
    m_written.clear();
    Pane().ClearBody();
}

// ---- chat lines ----

std::string TChatForm::CodeToHtml(std::string_view code, bool own,
                                  std::vector<QString>* shown) const {
    // A code starting with '@' is a hexadecimal picture number, so '@1a' is picture 26. A peer's
    // picture becomes a placeholder with id Image_26, which OnReadFileDone later points at the
    // received file. An own picture is looked up by hash among the editor's files, and its file
    // name is added to `shown`. A code that cannot be resolved gives an empty string.
    if (code.starts_with('@')) {
        const std::string_view hex = code.substr(1);
        uint32_t id = 0;
        const auto [ptr, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), id, 16);
        if (ec != std::errc() || ptr != hex.data() + hex.size() || hex.empty()) {
            return {};
        }
        if (!own) {
            // A placeholder until the picture file arrives.
            return "<img id=Image_" + std::to_string(id) + " src=\"" +
                   HtmlEscape(IMPicturesFolder() + "LoadingImg.gif") + "\">";
        }
        const TUserEmotion* picture = m_editor->Codec().FindUserEmotion(id);
        if (picture == nullptr) {
            return {};
        }
        for (const TPicFileInfo& entry : m_editor->Pictures()) {
            if (entry.hash == picture->Hash) {
                if (shown != nullptr) {
                    shown->push_back(entry.fileName);
                }
                return "<img src=\"" + HtmlEscape(entry.fileName.toStdString()) + "\">";
            }
        }
        return {};
    }
    TChatPublicForm* resources = ChatPublicForm();
    if (resources == nullptr) {
        return {};
    }
    const TEmotionRes& emotions = resources->EmotionRes();
    // Any other code is an emotion name: 'smile' matches the first emotion whose escaped key
    // contains "[smile]". Keys are escaped because the codes come from escaped text.
    const std::string wanted = "[" + std::string(code) + "]";
    for (const TEmotion& emotion : emotions.emotions) {
        if (HtmlEscape(emotion.key.toStdString()).find(wanted) != std::string::npos) {
            std::string folder = emotions.folder.toStdString();
            // The resource folder is used when it is set; otherwise the client's emotion folder is
            // used, with a trailing slash added.
            if (folder.empty() && Client() != nullptr) {
                folder = FolderText(Client()->DataCenter().SysInfo().Path.emotionFolder);
            }
            return "<img src='" + HtmlEscape(folder + emotion.File.toStdString()) + "'>";
        }
    }
    return {};
}

void TChatForm::OnChatMessage(uint32_t senderId, const std::string& message, const TChatFont& font,
                              TDateTime time) {
    if (senderId != PeerId()) {
        return;
    }
    // Only lines from this window's peer get here, and alert draws the user's attention to the
    // window.
    QApplication::alert(this);
    const QDateTime at = ToQDateTime(time);
    // A line from today shows only the time, while an older one also shows its date.
    const bool today = DateOf(time) == DateOf(Now());
    // A blank between the nick and the time, as in the own lines' headers.
    const QString when =
        at.toString(today ? QStringLiteral(" hh:mm:ss") : QStringLiteral(" yyyy-MM-dd hh:mm:ss"));
    AppendHtml(HeaderHtml(Nick(PeerId()) + when.toStdString(), false));
    // The text is HTML-escaped before its codes are converted, so the only markup in the body is
    // the image tags that CodeToHtml produces.
    const std::string body = ConvertMessageCodes(
        HtmlEscape(message), [this](std::string_view code) { return CodeToHtml(code, false); });
    AppendHtml(MessageHtml(body, font));
}

void TChatForm::SendChatMessage() {
    TRichTextEdit* input = m_editor->Input();
    if (input->document()->isEmpty()) {
        ShowMessageBox({this, QStringLiteral("提示信息"), QStringLiteral("消息内容不能为空"),
                        TMsgButtons::Ok, TMsgIcon::Information});
        return;
    }
    // An editor whose document is not empty can still encode to nothing; such a send is dropped
    // without a message.
    const std::string encoded = m_editor->EncodeMessage().toStdString();
    if (encoded.empty()) {
        return;
    }
    const TChatFont font = m_editor->Font();
    TClient* client = Client();
    if (client != nullptr) {
        client->DataCenter().SetChatFont(font);
        // With peer 0 nothing is sent, but the line is still shown in the log below.
        if (PeerId() != 0) {
            client->SendChat(PeerId(), encoded, font);
            // Every picture numbered so far goes along, as long as its file is there; a pasted
            // one went with the line that showed it first.
            for (const TUserEmotion& picture : m_editor->Codec().UserEmotions()) {
                for (const TPicFileInfo& entry : m_editor->Pictures()) {
                    // Pictures already marked as in the log, and pictures whose files are gone,
                    // are not sent.
                    if (entry.hash == picture.Hash && entry.flag != kPictureInLog &&
                        QFileInfo::exists(entry.fileName)) {
                        SendPictureFile(picture.Id, entry.fileName);
                    }
                }
            }
        }
    }
    // Own lines always show only the time.
    const QString when = ToQDateTime(Now()).toString(QStringLiteral(" hh:mm:ss"));
    // The header uses the own user's nick; without a client the id is 0, and Nick then gives "0".
    AppendHtml(HeaderHtml(
        Nick(client != nullptr ? client->DataCenter().UserID() : 0) + when.toStdString(), true));
    std::vector<QString> shown;
    const std::string body =
        ConvertMessageCodes(HtmlEscape(encoded), [this, &shown](std::string_view code) {
            return CodeToHtml(code, true, &shown);
        });
    AppendHtml(MessageHtml(body, font));
    // The log shows these from their files now: the files stay with the stored conversation.
    for (TPicFileInfo& entry : m_editor->Pictures()) {
        if (entry.flag == kPicturePasted &&
            std::find(shown.begin(), shown.end(), entry.fileName) != shown.end()) {
            entry.flag = kPictureInLog;
        }
    }
    // The input gets the focus back and is cleared only after the line has been logged.
    input->setFocus();
    input->Clear();
}

void TChatForm::SendPictureFile(uint32_t pictureId, const QString& file) {
    TSendFileTask task;
    if (TClient* client = Client()) {
        // The picture number is passed where OfferFile passes a fresh unique id, and 1 where it
        // passes 0. The file handlers below treat only flag 0 as an ordinary file.
        client->SendFile(this, pictureId, PeerId(), file.toStdString(), 1, task);
    }
}

// ---- files ----

void TChatForm::acSendFile() {
    // The injected chooser, when set, replaces the dialog. An empty result means nothing is
    // offered.
    const QString file = m_deps.chooseFile
                             ? m_deps.chooseFile()
                             : TFileDialog::GetOpenFileName(this, QStringLiteral("发送文件"));
    if (!file.isEmpty()) {
        OfferFile(file);
    }
}

void TChatForm::OfferFile(const QString& path) {
    // Without a peer (id 0) no offer is made and no log line is written.
    if (PeerId() == 0) {
        return;
    }
    TSendFileTask task;
    if (TClient* client = Client()) {
        client->SendFile(this, GetUniqueID(), PeerId(), path.toStdString(), 0, task);
    }
    // The log line's cancel link carries the task number the client filled in, or a fresh unique
    // id when that number is still 0.
    AppendHtml(FileSendingHtml(QFileInfo(path).fileName().toStdString(),
                               task.taskId != 0 ? task.taskId : GetUniqueID()));
}

void TChatForm::OfferFiles(const QStringList& files) {
    for (const QString& file : files) {
        OfferFile(file);
    }
}

void TChatForm::dragEnterEvent(QDragEnterEvent* event) {
    // A drag is accepted only when it carries at least one local file, and the same test is
    // repeated on every move.
    if (!LocalFiles(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    }
}

void TChatForm::dragMoveEvent(QDragMoveEvent* event) {
    if (!LocalFiles(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    }
}

void TChatForm::dropEvent(QDropEvent* event) {
    const QStringList files = LocalFiles(event->mimeData());
    if (!files.isEmpty()) {
        event->acceptProposedAction();
        OfferFiles(files);
    }
}

void TChatForm::Replace(const std::string& id, const char* text) {
    // Queues a script that puts plain text in place of the log element with that id, so a link
    // cannot be clicked twice.
    AppendHtml(ReplaceElementScript(id, text));
}

void TChatForm::ReplaceOfferLinks(uint32_t taskId) {
    // An offer has two links; both are replaced once either is answered or the peer cancels.
    Replace("acceptfile_" + std::to_string(taskId), "接收");
    Replace("refusefile_" + std::to_string(taskId), "谢绝");
}

void TChatForm::CancelSend(uint32_t taskId) {
    Replace("cancelsend_" + std::to_string(taskId), "取消");
    // The tab goes and the client is told even when the task is unknown to it.
    RemoveTransferTab(taskId);
    if (TClient* client = Client()) {
        client->CancelSendFile(taskId);
    }
}

void TChatForm::CancelRead(uint32_t taskId) {
    RemoveTransferTab(taskId);
    if (TClient* client = Client()) {
        client->CancelReadFile(taskId);
    }
}

void TChatForm::AcceptFile(uint32_t taskId) {
    if (TClient* client = Client()) {
        client->AnsSendFile(taskId, true);
    }
    ReplaceOfferLinks(taskId);
}

void TChatForm::RefuseFile(uint32_t taskId) {
    ReplaceOfferLinks(taskId);
    if (TClient* client = Client()) {
        client->AnsSendFile(taskId, false);
    }
}

void TChatForm::acCancelTrans() {
    // An empty tab bar has no current tab, so there is nothing to cancel.
    const int at = m_ui->tcFiles->currentIndex();
    if (at < 0) {
        return;
    }
    const uint32_t taskId = m_ui->tcFiles->tabData(at).toUInt();
    // A tab does not record its direction, so both cancels are issued for its task number.
    CancelRead(taskId);
    CancelSend(taskId);
}

void TChatForm::LinkClicked(const QString& address) {
    if (address == QStringLiteral("about:blank")) {
        return;
    }
    const int split = address.indexOf(u'_');
    if (split < 0) {
        return;
    }
    QString verb = address.left(split);
    if (verb.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive)) {
        verb = verb.mid(7);
    }
    verb = verb.toLower();
    // The last character, the closing slash of the link's href, is dropped, so "12/" gives "12".
    const std::string argument = address.mid(split + 1).chopped(1).toLower().toStdString();
    uint32_t id = 0;
    if (!ParseId(argument, id)) {
        return; // every link of ours carries a number
    }
    if (verb == u"cancelsend") {
        CancelSend(id);
    } else if (verb == u"acceptfile") {
        AcceptFile(id);
    } else if (verb == u"refusefile") {
        RefuseFile(id);
    } else if (verb == u"cancelinvite") {
        // For the invite verbs the number is the call kind (0 video, 1 voice), not a task number.
        m_call->CancelInvite(id);
    } else if (verb == u"acceptinvite") {
        m_call->AnswerInvite(id, true);
    } else if (verb == u"refuseinvite") {
        m_call->AnswerInvite(id, false);
    } else if (verb == u"dir") {
        // The folder is stored by OnReadFileDone under the task number; unknown numbers are
        // ignored, and the injected opener replaces the desktop service when set.
        const auto folder = m_savedFolders.find(id);
        if (folder == m_savedFolders.end()) {
            return;
        }
        if (m_deps.openFolder) {
            m_deps.openFolder(folder->second);
        } else {
            QDesktopServices::openUrl(QUrl::fromLocalFile(folder->second));
        }
    }
}

void TChatForm::InfoLine(const std::string& html) {
    AppendHtml(InfoLineHtml(html));
}

void TChatForm::OnFileOffer(TReadFileTask& task) {
    if (task.peer != PeerId()) {
        return;
    }
    // Setting the task's window claims offers from this peer for this window. Only flag 0 gets an
    // offer line with accept and refuse links; a picture arrives without one.
    task.window = this;
    if (task.flag == 0) {
        AppendHtml(FileOfferHtml(Nick(PeerId()), task.fileName, task.taskId));
    }
}

void TChatForm::OnSendFileAccepted(const TSendFileTask& task) {
    if (task.flag == 0) {
        // Once the peer has accepted, the own cancel link becomes plain text.
        Replace("cancelsend_" + std::to_string(task.taskId), "取消");
    }
}

void TChatForm::OnSendFileRefused(const TSendFileTask& task) {
    if (task.flag == 0) {
        InfoLine("对方拒绝了接收文件“" + HtmlEscape(NameOf(task)) + "”");
        Replace("cancelsend_" + std::to_string(task.taskId), "取消");
    }
}

void TChatForm::OnSendFileDone(const TSendFileTask& task) {
    if (task.flag != 0) {
        // Each handler below returns early for a picture task, so only ordinary files touch the
        // tab bar and the log.
        return; // a picture of a line: the line shows it from its file, which stays
    }
    RemoveTransferTab(task.taskId);
    InfoLine("文件“" + HtmlEscape(NameOf(task)) + "”发送完成");
}

void TChatForm::OnSendFileFailed(const TSendFileTask& task) {
    if (task.flag != 0) {
        return;
    }
    RemoveTransferTab(task.taskId);
    InfoLine("文件“" + HtmlEscape(NameOf(task)) + "”发送失败");
}

void TChatForm::OnPeerCancelRead(const TSendFileTask& task) {
    if (task.flag != 0) {
        return;
    }
    RemoveTransferTab(task.taskId);
    InfoLine("对方已取消接收文件“" + HtmlEscape(NameOf(task)) + "”");
}

void TChatForm::OnPeerCancelSend(const TReadFileTask& task) {
    if (task.flag != 0) {
        return;
    }
    RemoveTransferTab(task.taskId);
    InfoLine("对方已取消发送文件“" + HtmlEscape(NameOf(task)) + "”");
    // The offer was still open in the log, so its accept and refuse links become text.
    ReplaceOfferLinks(task.taskId);
}

void TChatForm::OnReadFileDone(const TReadFileTask& task) {
    if (task.flag != 0) {
        // A picture replaces the placeholder Image_<task> written by CodeToHtml with the received
        // file.
        AppendHtml(SetImageScript(task.taskId, task.fileName));
        return;
    }
    RemoveTransferTab(task.taskId);
    const std::string folder = std::filesystem::path(task.fileName).parent_path().string();
    m_savedFolders[task.taskId] = QString::fromStdString(folder);
    const std::string link = "dir_" + std::to_string(task.taskId);
    InfoLine("文件“" + HtmlEscape(NameOf(task)) + "”接收完成，已经保存到目录：“<a href=\"http://" +
             link + "/\">" + HtmlEscape(folder) + "</a>”");
}

void TChatForm::OnReadFileFailed(const TReadFileTask& task) {
    if (task.flag != 0) {
        return;
    }
    RemoveTransferTab(task.taskId);
    InfoLine("文件“" + HtmlEscape(NameOf(task)) + "”接收失败");
}

void TChatForm::OnSendFileProgress(const TSendFileTask& task, uint32_t bytesPerSecond) {
    if (task.flag == 0) {
        Progress(task, bytesPerSecond, false);
    }
}

void TChatForm::OnReadFileProgress(const TReadFileTask& task, uint32_t bytesPerSecond) {
    if (task.flag == 0) {
        Progress(task, bytesPerSecond, true);
    }
}

void TChatForm::Progress(const TFileTask& task, uint32_t bytesPerSecond, bool reading) {
    QTabBar* tabs = m_ui->tcFiles;
    // The bar counts in kilobytes when bytes would not fit its range.
    const int shift = task.fileSize > 0x7FFFFFFFu ? 10 : 0;
    int at = -1;
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->tabData(i).toUInt() == task.taskId) {
            at = i;
            break;
        }
    }
    // The first progress report of a task adds a tab numbered after the existing ones, makes it
    // current and brings the file group into the side pane.
    if (at < 0) {
        at = tabs->addTab(QString::number(tabs->count() + 1));
        tabs->setTabData(at, task.taskId);
        tabs->setCurrentIndex(at);
        m_ui->ProgressBarFile->setMaximum(static_cast<int>(task.fileSize >> shift));
        LayoutSidePanel(m_sideFlags | kSideFiles);
    }
    // Only the current tab's task updates the labels and the bar; other tasks' reports only make
    // sure their tab exists.
    if (tabs->currentIndex() != at) {
        return;
    }
    m_ui->lblTransFileName->setText(
        (reading ? QStringLiteral("正在接收：") : QStringLiteral("正在发送：")) +
        QString::fromStdString(NameOf(task)));
    m_ui->ProgressBarFile->setMaximum(static_cast<int>(task.fileSize >> shift));
    m_ui->ProgressBarFile->setValue(static_cast<int>(task.bytesDone >> shift));
    // Sizes are shown in whole kilobytes, and the unit's case differs between reading and sending.
    m_ui->lblTransSize->setText(QStringLiteral("%1/%2 %3")
                                    .arg(task.bytesDone >> 10)
                                    .arg(task.fileSize >> 10)
                                    .arg(reading ? QStringLiteral("K") : QStringLiteral("k")));
    // The rate is shown in whole kilobytes per second: 1536 B/s shows as 1.
    m_ui->lblTransRate->setText(QStringLiteral("%1 k/s").arg(bytesPerSecond / 1024));
}

void TChatForm::RemoveTransferTab(uint32_t taskId) {
    QTabBar* tabs = m_ui->tcFiles;
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->tabData(i).toUInt() == taskId) {
            tabs->removeTab(i);
            break;
        }
    }
    // The tabs are renumbered 1..n even when no tab matched, so their texts keep following their
    // positions.
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setTabText(i, QString::number(i + 1));
    }
    // When the last tab goes, the file group leaves the side pane while the call bits stay.
    if (tabs->count() == 0) {
        LayoutSidePanel(static_cast<uint8_t>(m_sideFlags & ~kSideFiles));
    }
}

void TChatForm::LayoutSidePanel(uint8_t flags) {
    // Repeating the current flags changes nothing. This is also why ShowCallState can call this on
    // every state change.
    if (flags == m_sideFlags) {
        return;
    }
    m_sideFlags = flags;
    QFrame* pane = m_ui->pnlRight;
    // Setting minimum and maximum together fixes the pane's width.
    const auto width = [pane](int w) {
        pane->setMinimumWidth(w);
        pane->setMaximumWidth(w);
    };
    if (flags == kSideNothing) {
        m_ui->RzGroupFile->hide();
        m_ui->rzGroupFriend->show();
        m_ui->RzGroupSelf->show();
        m_ui->RzGroupAVChat->hide();
        // The width without a call, also after one: the log gets back what the call took.
        width(kSidePaneWidth);
        return;
    }
    m_ui->RzGroupFile->setVisible((flags & kSideFiles) != 0);
    // The panels of the call group stacked in order; the group fits them.
    const auto stack = [this](std::initializer_list<QWidget*> panels) {
        // Worked case: panels of heights 144, 30, 144 and 30 are placed at y 20, 164, 194 and 338,
        // and the group's height becomes 368.
        int top = kCallPanelTop;
        for (QWidget* panel : panels) {
            panel->setGeometry(kCallPanelLeft, top, kCallPanelWidth, panel->height());
            panel->show();
            top += panel->height();
        }
        m_ui->RzGroupAVChat->setFixedHeight(top);
    };
    // The video bit takes precedence over the voice bit. The voice layout hides both video panels
    // and stacks only the two strips.
    if ((flags & kSideVideo) != 0) {
        m_ui->rzGroupFriend->hide();
        m_ui->RzGroupSelf->hide();
        stack({m_ui->pnlTargetAV, m_ui->pnlAVCtrl2, m_ui->pnlLocalAV, m_ui->pnlAVCtrl});
        m_ui->RzGroupAVChat->show();
        width(kCallPaneWidth);
    } else if ((flags & kSideVoice) != 0) {
        m_ui->pnlTargetAV->hide();
        m_ui->pnlLocalAV->hide();
        stack({m_ui->pnlAVCtrl2, m_ui->pnlAVCtrl});
        m_ui->RzGroupAVChat->show();
        // Wide enough for the strips and their end button.
        width(kCallPaneWidth);
    } else {
        width(kSidePaneWidth);
        m_ui->RzGroupAVChat->hide();
        m_ui->rzGroupFriend->show();
        m_ui->RzGroupSelf->show();
    }
}

bool TChatForm::eventFilter(QObject* watched, QEvent* event) {
    // A release on the head or the label opens the peer's details and is consumed.
    if ((watched == m_ui->imgTargetFace || watched == m_ui->lblTargetInfo) &&
        event->type() == QEvent::MouseButtonRelease) {
        ShowPeerInfo();
        return true;
    }
    // The peer's video box is painted only from m_frameBitmap at its origin, and the widget's own
    // painting is skipped.
    if (watched == m_ui->pbTargetVideo && event->type() == QEvent::Paint) {
        QPainter painter(m_ui->pbTargetVideo);
        painter.drawImage(0, 0, m_frameBitmap);
        return true;
    }
    return TNormalChatForm::eventFilter(watched, event);
}

// ---- the call ----

void TChatForm::WireAVChat() {
    m_avMenu = new QMenu(this);
    m_avMenu->setObjectName(QStringLiteral("ppAVChat"));
    m_avMenu->addAction(m_ui->acAVChat);
    m_avMenu->addAction(m_ui->acAChat);
    m_avMenu->addSeparator();
    m_videoDrvMenu = m_avMenu->addMenu(QStringLiteral("选择视频设备"));
    m_videoDrvMenu->setObjectName(QStringLiteral("miVideoDrv"));
    m_audioDrvMenu = m_avMenu->addMenu(QStringLiteral("选择音频设备"));
    m_audioDrvMenu->setObjectName(QStringLiteral("miAudioDrv"));
    connect(m_ui->bttnAVChat, &QToolButton::clicked, this, [this] {
        // The menu opens right below the call button.
        m_avMenu->popup(m_ui->bttnAVChat->mapToGlobal(QPoint(0, m_ui->bttnAVChat->height())));
    });
    connect(m_ui->acAVChat, &QAction::triggered, this, [this] { m_call->InviteAV(kCallVideo); });
    connect(m_ui->acAChat, &QAction::triggered, this, [this] { m_call->InviteAV(kCallVoice); });
    connect(m_ui->acStopAVChat, &QAction::triggered, this, [this] { m_call->StopAVChat(); });
    // The end button carries the stop action, so button and action run the same StopAVChat.
    m_ui->btnStopAVChat->setDefaultAction(m_ui->acStopAVChat);

    connect(m_call.get(), &TChatCall::html, this,
            [this](const std::string& piece) { AppendHtml(piece); });
    connect(m_call.get(), &TChatCall::stateChanged, this, [this] { ShowCallState(); });
    TVideoPlayback& video = m_callMedia->VideoPlayer();
    video.OnFrame = [this](const uint8_t* frame, uint32_t size, const TBitmapInfoHeader& header) {
        OnPeerFrame(frame, size, header);
    };
    video.OnIdle = [this](const QPixmap& picture, int flag) { OnPeerIdle(picture, flag); };
    m_ui->pbTargetVideo->installEventFilter(this);
}

// One radio item per device of the shared device object, the first ticked; the ticked ones are
// what a call captures from.
void TChatForm::FillDeviceMenus() {
    const TChatPublicForm* resources = ChatPublicForm();
    const TAVSetting* settings = resources != nullptr ? resources->AVSetting() : nullptr;
    const auto fill = [this, settings](QMenu* menu, bool audio) {
        auto* group = new QActionGroup(menu);
        group->setExclusive(true);
        // Without settings the count is 0. The menu is then disabled and no device is given to the
        // call, so that capture never starts.
        const int count = settings == nullptr ? 0
                          : audio             ? settings->AudioDeviceCount()
                                              : settings->VideoDeviceCount();
        for (int i = 0; i < count; ++i) {
            const std::string name =
                audio ? settings->AudioDeviceName(i) : settings->VideoDeviceName(i);
            QAction* item = menu->addAction(QString::fromStdString(name));
            item->setCheckable(true);
            item->setChecked(i == 0);
            item->setData(i);
            group->addAction(item);
        }
        menu->setEnabled(count > 0);
        // Picking a device only changes what the next StartCapture uses; a capture already running
        // keeps its device.
        connect(group, &QActionGroup::triggered, this, [this, audio](QAction* item) {
            if (audio) {
                m_call->SetAudioDevice(item->data().toInt());
            } else {
                m_call->SetVideoDevice(item->data().toInt());
            }
        });
        return count > 0 ? std::optional<int>(0) : std::nullopt;
    };
    m_call->SetVideoDevice(fill(m_videoDrvMenu, false));
    m_call->SetAudioDevice(fill(m_audioDrvMenu, true));
}

void TChatForm::ShowCallState() {
    // Keeps the other side bits, such as the file group, and replaces only the video and voice
    // bits with the call's current kind.
    uint8_t flags = m_sideFlags & static_cast<uint8_t>(~(kSideVideo | kSideVoice));
    if (m_call->State() == TCallState::Video) {
        flags |= kSideVideo;
    } else if (m_call->State() == TCallState::Voice) {
        flags |= kSideVoice;
    }
    LayoutSidePanel(flags);
    // Both invite actions are usable only while the call is idle.
    m_ui->acAVChat->setEnabled(m_call->ActionsEnabled());
    m_ui->acAChat->setEnabled(m_call->ActionsEnabled());
    TAVSource& capture = m_callMedia->CaptureForm();
    capture.setVisible(m_call->InCall());
    // During a call the capture form is shown and raised above its siblings in the local panel.
    if (m_call->InCall()) {
        capture.raise();
    }
}

void TChatForm::acAVChat() {
    // Triggers the same action as the menu item, which invites the peer to a video call.
    m_ui->acAVChat->trigger();
}

void TChatForm::OnInvite(const TIMInvite& invite) {
    m_call->OnInvite(invite);
}

void TChatForm::OnInviteAnswer(const TIMInviteAns& answer) {
    // Only the peer's answers are reposted. event() hands them to the call later, with the kind as
    // WParam and the answer as LParam.
    if (answer.fromId == PeerId()) {
        PostWindowMessage(this, WM_IM_INVITE_ANSWER, answer.type, answer.accepted);
    }
}

void TChatForm::WMInviteAnswer(uint32_t kind, bool accepted) {
    m_call->OnInviteAnswer(kind, accepted);
}

void TChatForm::OnAVChatEnd(const TIMEndAV& end) {
    m_call->OnAVChatEnd(end);
}

void TChatForm::OnPeerData(const TIMPeerData& data) {
    m_call->OnPeerData(data);
}

void TChatForm::DetachClient() {
    // The call is stopped while Client() still gives the connection, so a running call's peer is
    // told before the base class lets go.
    m_call->StopAVChat();
    TNormalChatForm::DetachClient();
}

bool TChatForm::event(QEvent* event) {
    if (event->type() == TWindowMessageEvent::EventType()) {
        const auto* message = static_cast<TWindowMessageEvent*>(event);
        if (message->Message() == WM_IM_INVITE_ANSWER) {
            // Only an LParam of 1 counts as accepted; any other value is a refusal.
            WMInviteAnswer(static_cast<uint32_t>(message->WParam()), message->LParam() == 1);
            return true;
        }
    }
    return TNormalChatForm::event(event);
}

void TChatForm::OnPeerFrame(const uint8_t* frame, uint32_t size, const TBitmapInfoHeader& header) {
    // The first frame hides the idle picture that covers the video box.
    if (!m_ui->imgTargetV->isHidden()) {
        m_ui->imgTargetV->hide();
    }
    const QSize box = m_ui->pbTargetVideo->size();
    // The bitmap follows the box's size; a new one starts black and keeps whatever areas the
    // frames do not cover.
    if (m_frameBitmap.size() != box) {
        m_frameBitmap = QImage(box, QImage::Format_RGB888);
        m_frameBitmap.fill(Qt::black);
    }
    // A negative height only means top-down rows; its magnitude is the row count.
    const int width = header.biWidth;
    const int height = header.biHeight < 0 ? -header.biHeight : header.biHeight;
    // The frame must hold width * height * 3 bytes. For 176 x 144, 76031 bytes gives 76031 / 3 /
    // 176 = 143 < 144 and is dropped.
    if (frame == nullptr || width <= 0 || height <= 0 ||
        size / 3 / static_cast<uint32_t>(width) < static_cast<uint32_t>(height)) {
        return;
    }
    // Unscaled at (0, 0); DIB rows are blue, green, red, the bottom row first unless the height
    // is negative.
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    // The frame is cropped to the box and never scaled.
    const int rows = std::min(height, box.height());
    const int columns = std::min(width, box.width());
    for (int y = 0; y < rows; ++y) {
        // With a positive height the rows are bottom-up: output row 0 reads input row height - 1,
        // e.g. row 143 of 144.
        const int from = header.biHeight > 0 ? height - 1 - y : y;
        const uint8_t* in = frame + rowBytes * static_cast<size_t>(from);
        uint8_t* out = m_frameBitmap.scanLine(y);
        for (int x = 0; x < columns; ++x) {
            // Swaps the first and third bytes, turning each blue-green-red pixel into the
            // red-green-blue order of the bitmap.
            out[3 * x] = in[3 * x + 2];
            out[3 * x + 1] = in[3 * x + 1];
            out[3 * x + 2] = in[3 * x];
        }
    }
    // The repaint goes through eventFilter, which draws the bitmap.
    m_ui->pbTargetVideo->update();
}

void TChatForm::OnPeerIdle(const QPixmap& /*picture*/, int flag) {
    // A non-zero flag shows the panel's own idle picture; the picture passed in is not used.
    m_ui->imgTargetV->setVisible(flag != 0);
}

void TChatForm::TimerVoiceTimer() {
    // Both levels are capped at kMeterMax before they reach the meters.
    m_ui->lVoice->setValue(std::min(m_callMedia->CaptureLevel(), kMeterMax));
    m_ui->rVoice->setValue(std::min(m_callMedia->PlaybackLevel(), kMeterMax));
}
