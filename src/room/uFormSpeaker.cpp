/*
 * Builds the loudspeaker composer: two preview panes come from the factory, and a TSPMsgEditor is
 * placed in pnlSpeaker with its preview tied to wbSpeakView and to the template text. The kind
 * radio buttons, background combo and repeat spin box each write a member, and Line() later reads
 * those members together with the editor's encoded text and font. SelectKind sets the pane heights
 * and the text limit for a kind, then resets the background to index 0. Setup stores what
 * wbSpeakViewBeforeNavigate needs to report clicked user links.
 */
#include "room/uFormSpeaker.h"

#include "common/uFileOpt.h"
#include "common/uProgramFolder.h"
#include "platform/uRichTextEdit.h"
#include "room/uRoomSpeaker.h"
#include "room/uSPMsgEditor.h"
#include "ui_uFormSpeaker.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QVBoxLayout>

namespace {

constexpr int kEditorHeight = 100;

std::string SpeakerTemplateText() {
    // A template file that cannot be read gives an empty template, not an error.
    return ReadFileBytes(ProgramPath("Setting\\SpeakerHtml.oskel")).value_or(std::string());
}

} // namespace

TFormSpeaker::TFormSpeaker(QWidget* owner, const TRoomPaneFactory& makePane)
    : QDialog(owner)
    , m_ui(std::make_unique<Ui::FormSpeaker>()) {
    m_ui->setupUi(this);
    m_ui->pnltop->hide();
    m_speakView = makePane(m_ui->wbSpeakView);
    m_back = makePane(m_ui->wbBack);
    m_back->OpenBlank();
    // The handler's return value decides whether the pane cancels the navigation.
    m_speakView->SetOnBeforeNavigate(
        [this](const QString& address) { return wbSpeakViewBeforeNavigate(address); });
    m_editor = new TSPMsgEditor(m_ui->pnlSpeaker);
    auto* layout = new QVBoxLayout(m_ui->pnlSpeaker);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_editor);
    m_editor->setMinimumHeight(kEditorHeight);
    m_editor->SetPreview(m_speakView, SpeakerTemplateText());
    // The only item is index 0, which SelectKind selects again on every change of kind.
    m_ui->cbBgSelect->addItem(QStringLiteral("不使用背景图"));
    connect(m_ui->rbSSpeak, &QRadioButton::toggled, this, [this](bool on) {
        if (on) {
            SelectKind(0);
        }
    });
    connect(m_ui->rbBSpeak, &QRadioButton::toggled, this, [this](bool on) {
        if (on) {
            SelectKind(1);
        }
    });
    connect(m_ui->cbBgSelect, &QComboBox::currentIndexChanged, this,
            [this](int index) { SelectBackground(index); });
    connect(m_ui->sedtRtCount, &QSpinBox::valueChanged, this, [this](int v) { m_repeat = v; });
    connect(m_ui->btnPreview, &QPushButton::clicked, this, [this] { m_editor->ShowPreview(); });
    m_ui->rbSSpeak->setChecked(true);
    // setChecked fires toggled only when the state changes, so this call applies the heights and
    // text limit even if rbSSpeak starts out checked.
    SelectKind(0);
}

TFormSpeaker::~TFormSpeaker() = default;

void TFormSpeaker::Setup(const TSpeakerSetup& setup) {
    m_setup = setup;
    m_editor->Setup(setup);
}

TSpeakerLine TFormSpeaker::Line() const {
    TSpeakerLine line;
    line.text = m_editor->EncodedText();
    line.repeat = static_cast<uint32_t>(m_repeat);
    line.background = static_cast<uint8_t>(m_background);
    line.kind = m_kind;
    line.font = m_editor->Font();
    return line;
}

int TFormSpeaker::PreviewHeight() const {
    return m_ui->wbSpeakView->height();
}

void TFormSpeaker::SelectKind(uint8_t kind) {
    m_kind = kind;
    const int height = SpeakerPaneHeight(kind);
    m_ui->wbSpeakView->setFixedHeight(height);
    m_ui->wbBack->setFixedHeight(height);
    m_ui->cbBgSelect->setEnabled(kind != 0);
    // currentIndexChanged fires only if the index really moves, so SelectBackground runs here only
    // when another background was chosen before.
    m_ui->cbBgSelect->setCurrentIndex(0);
    m_editor->SetMaxLength(SpeakerTextLimit(kind));
}

void TFormSpeaker::SelectBackground(int index) {
    // The combo reports -1 when it is emptied, and that value is clamped to 0.
    m_background = std::max(index, 0);
    const std::string url = SpeakerBackgroundUrl(ProgramFolder(), m_background);
    // The URL goes in as a JSON array so that its quotes and backslashes stay escaped in the
    // script. An empty URL sets the background to 'none', and a page without 'bodybg' is left as
    // it is.
    const QJsonArray args{QString::fromStdString(url)};
    m_speakView->RunScript(
        QStringLiteral("(function(a){var e=document.getElementById('bodybg');if(e){"
                       "e.style.backgroundImage=a[0]?'url('+JSON.stringify(a[0])+')':'none';}})(") +
        QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact)) +
        QStringLiteral(");"));
}

bool TFormSpeaker::wbSpeakViewBeforeNavigate(const QString& address) {
    const std::optional<TPreviewLink> link = SpeakerPreviewLink(address);
    if (!link) {
        // An address that is not a preview link goes ahead.
        return false;
    }
    // The handler runs only for a nonzero user who is not oneself and only for a non-answer link,
    // and only when a handler is set.
    if (link->userId != 0 && link->userId != m_setup.ownId && !link->answer && m_setup.onUserLink) {
        m_setup.onUserLink(link->userId);
    }
    // Nothing of our own preview navigates away.
    return true;
}

void TFormSpeaker::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    m_editor->FormShow();
    m_editor->Editor().setFocus();
}
