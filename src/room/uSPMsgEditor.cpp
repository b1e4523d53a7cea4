/*
 * Provides the widget for writing one speaker message: a rich text box with a font panel, colour
 * choice, an emotion picker and a preview pane. Setup supplies the send action, encoding rule and
 * text filter, and SetPreview the pane and page template. Both must come before FormShow, which
 * writes the whole preview page and only then turns on live preview. From then on, each font
 * change or text edit re-encodes the text and replaces the inner HTML of element "a" by script.
 * Edits also pass through the filter, which may rebuild the text while a flag keeps that rebuild
 * from filtering itself again.
 */
#include "room/uSPMsgEditor.h"

#include "common/uHtmlText.h"
#include "common/uProgramFolder.h"
#include "platform/uRichTextEdit.h"
#include "room/uHtmlCodec.h"
#include "room/uRoomChatText.h"
#include "room/uRoomPane.h"
#include "room/uRoomSpeaker.h"
#include "ui_uSPMsgEditor.h"
#include "zephane/uBranding.h"
#include "zephane/uEmotionForm.h"
#include "zephane/uMessageCodec.h"
#include "zephane/uPublicForm.h"

#include <QColorDialog>
#include <QComboBox>
#include <QFileInfo>
#include <QFontDatabase>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QTextCursor>

namespace {

// FontControlsChanged keeps at most this many characters of a font name.
constexpr int kFontNameChars = 30;
// ShowPreview tells SpeakerHtml whether the own id differs from this account.
constexpr uint32_t kSystemAccount = 1;

// A fixed script that sets an element's inner HTML; the HTML travels as JSON.
QString SetInnerHtmlScript(const QString& element, const std::string& html) {
    // The id and the HTML reach the script as a JSON array literal, read as a[0] and a[1], rather
    // than pasted into the script's text; a page without that element is left as it is.
    const QJsonArray args{element, QString::fromStdString(html)};
    const QString json = QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact));
    return QStringLiteral("(function(a){var e=document.getElementById(a[0]);"
                          "if(e){e.innerHTML=a[1];}})(") +
           json + QStringLiteral(");");
}

} // namespace

void LoadEditorButtonPictures(QToolButton* font, QToolButton* emotion, QToolButton* vip) {
    // For each non-null button, a rule is built from name.bmp, nameOver.bmp and nameDown.bmp under
    // the skin's ChatRoom folder. Without the plain picture the button keeps its style. Hover and
    // pressed rules are added only when their files exist, so btnFont.bmp with btnFontDown.bmp
    // gives normal and pressed rules but no hover.
    const std::filesystem::path skin = ProgramFolder() / RelativePath(SkinPath);
    for (const auto& entry : {std::pair{font, "btnFont"}, std::pair{emotion, "btnEmotion"},
                              std::pair{vip, "btnVipEmotion"}}) {
        QToolButton* button = entry.first;
        const std::string name = entry.second;
        if (button == nullptr) {
            continue;
        }
        const auto rule = [&](const char* suffix) -> QString {
            const std::filesystem::path file = skin / "ChatRoom" / (name + suffix + ".bmp");
            if (!std::filesystem::exists(file)) {
                return {};
            }
            QString path = QString::fromStdString(file.string());
            // Quotes are escaped because the path sits inside url("...") in the style sheet.
            path.replace(QLatin1Char('"'), QStringLiteral("\\\""));
            return QStringLiteral("border-image: url(\"") + path + QStringLiteral("\");");
        };
        const QString up = rule("");
        if (up.isEmpty()) {
            continue;
        }
        QString sheet = QStringLiteral("*{") + up + QStringLiteral("}");
        if (const QString over = rule("Over"); !over.isEmpty()) {
            sheet += QStringLiteral("*:hover{") + over + QStringLiteral("}");
        }
        if (const QString down = rule("Down"); !down.isEmpty()) {
            sheet += QStringLiteral("*:pressed{") + down + QStringLiteral("}");
        }
        button->setStyleSheet(sheet);
    }
}

void FillFontNames(QComboBox& names) {
    // This family is added first and skipped in the loop, so it stays at index 0, the entry
    // ApplyFont falls back to.
    names.addItem(QStringLiteral("宋体"));
    for (const QString& family : QFontDatabase::families()) {
        if (family != QStringLiteral("宋体")) {
            names.addItem(family);
        }
    }
}

TSPMsgEditor::TSPMsgEditor(QWidget* parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::SPMsgEditor>()) {
    m_ui->setupUi(this);
    // The font panel starts hidden; bttnFontClick toggles it.
    m_ui->pnlFont->hide();
    m_ui->bttnClose->hide();
    m_ui->bttnEmotionVip->hide();
    m_ui->bttnInsertPic->hide();
    m_ui->bttnScreenShot->hide();
    m_ui->reMsg->SetPicturesAllowed(false);
    FillFontNames(*m_ui->cbFontName);
    // ApplyFont can select only a size found in this list.
    for (const int size : {5, 6, 7, 8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72}) {
        m_ui->cbFontSize->addItem(QString::number(size));
    }
    m_emotions = new TEmotionForm(this);
    // The middle number of a selection is ignored; OnEmotionSelect gets the number and the file.
    m_emotions->SetOnSelect(
        [this](int32_t number, int32_t, const QString& file) { OnEmotionSelect(number, file); });
    connect(m_ui->bttnSendMsg, &QPushButton::clicked, this, [this] {
        // Sending does nothing until Setup has supplied onSend.
        if (m_setup.onSend) {
            m_setup.onSend();
        }
    });
    connect(m_ui->bttnFont, &QToolButton::clicked, this, [this] { bttnFontClick(); });
    connect(m_ui->bttnEmotion, &QToolButton::clicked, this, [this] { bttnEmotionClick(); });
    connect(m_ui->reMsg, &QTextEdit::textChanged, this, [this] { reMsgChange(); });
    connect(m_ui->cbFontName, &QComboBox::currentIndexChanged, this,
            [this] { FontControlsChanged(); });
    connect(m_ui->cbFontSize, &QComboBox::currentIndexChanged, this,
            [this] { FontControlsChanged(); });
    for (QToolButton* b : {m_ui->bttnBold, m_ui->bttnItalic, m_ui->bttnUnderline}) {
        // Any toggle rebuilds the whole style from all three buttons.
        connect(b, &QToolButton::toggled, this, [this] { FontControlsChanged(); });
    }
    // The right-button menu copies and pastes.
    m_ui->reMsg->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_ui->reMsg, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        QMenu menu(this);
        menu.addAction(QStringLiteral("复制"), m_ui->reMsg, &QTextEdit::copy);
        menu.addAction(QStringLiteral("粘贴"), m_ui->reMsg, &QTextEdit::paste);
        menu.exec(m_ui->reMsg->mapToGlobal(pos));
    });
    connect(m_ui->bttnColor, &QToolButton::clicked, this, [this] {
        // m_font.color keeps red in the low byte, green next and blue above, so 0x0000FF is pure
        // red; cancelling the dialog leaves it unchanged.
        const QColor start(int(m_font.color & 0xFF), int((m_font.color >> 8) & 0xFF),
                           int((m_font.color >> 16) & 0xFF));
        const QColor chosen = QColorDialog::getColor(start, this);
        if (chosen.isValid()) {
            m_font.color = uint32_t(chosen.red()) | (uint32_t(chosen.green()) << 8) |
                           (uint32_t(chosen.blue()) << 16);
            m_ui->reMsg->setTextColor(chosen);
        }
    });
}

TSPMsgEditor::~TSPMsgEditor() = default;

TRichTextEdit& TSPMsgEditor::Editor() {
    return *m_ui->reMsg;
}

void TSPMsgEditor::Setup(const TSpeakerSetup& setup) {
    // The copy is read later by EncodedText, FormShow and reMsgChange.
    m_setup = setup;
}

void TSPMsgEditor::SetPreview(IRoomPane* pane, std::string speakerTemplate) {
    // With a null pane every preview method returns early.
    m_preview = pane;
    m_template = std::move(speakerTemplate);
}

void TSPMsgEditor::SetMaxLength(int chars) {
    m_ui->reMsg->SetMaxLength(chars);
}

std::string TSPMsgEditor::EncodedText() const {
    // Without PublicForm the plain text is taken, trimmed.
    if (PublicForm == nullptr) {
        return m_ui->reMsg->toPlainText().trimmed().toStdString();
    }
    TMessageCodec& codec = PublicForm->Codec();
    // The codec belongs to PublicForm, so the rule's ranges are set on it again before each
    // encoding.
    codec.SetRanges(m_setup.rule.ranges);
    return codec.EncodeFromRichEdit(*m_ui->reMsg, m_setup.guest, m_setup.rule.memberRight)
        .toStdString();
}

void TSPMsgEditor::FormShow() {
    ApplyFont();
    // The header is built once here, then ShowPreview and every later live update reuse it.
    m_header = SpeakerHeaderHtml(m_setup.ownId, m_setup.ownNick, m_setup.linkColor, WebHomeUrl);
    ShowPreview();
    // Live updates start only after the full page has been written, so font or text changes before
    // FormShow send no scripts to the pane.
    m_livePreview = true;
    LoadEditorButtonPictures(m_ui->bttnFont, m_ui->bttnEmotion, m_ui->bttnEmotionVip);
}

void TSPMsgEditor::ApplyFont() {
    // Signals are blocked because FontControlsChanged calls this method; without the blockers,
    // setting the boxes here would call it back.
    const QSignalBlocker nameBlock(m_ui->cbFontName);
    const QSignalBlocker sizeBlock(m_ui->cbFontSize);
    const int nameIndex = m_ui->cbFontName->findText(QString::fromStdString(m_font.name));
    // An unknown name falls back to the first entry, so the stored name and the box agree.
    if (nameIndex < 0) {
        m_font.name = "宋体"; // the first name of the box
    }
    m_ui->cbFontName->setCurrentIndex(std::max(nameIndex, 0));
    // A size not in the list leaves the box as it was, yet the font below still uses m_font.size.
    const int sizeIndex = m_ui->cbFontSize->findText(QString::number(m_font.size));
    if (sizeIndex >= 0) {
        m_ui->cbFontSize->setCurrentIndex(sizeIndex);
    }
    // Style bits are 1 bold, 2 italic and 4 underline; a style of 5 checks bold and underline.
    for (auto [button, bit] : {std::pair{m_ui->bttnBold, 1}, std::pair{m_ui->bttnItalic, 2},
                               std::pair{m_ui->bttnUnderline, 4}}) {
        const QSignalBlocker block(button);
        button->setChecked((m_font.style & bit) != 0);
    }
    QFont font(QString::fromStdString(m_font.name));
    font.setPointSize(m_font.size);
    font.setBold((m_font.style & 1) != 0);
    font.setItalic((m_font.style & 2) != 0);
    font.setUnderline((m_font.style & 4) != 0);
    m_ui->reMsg->setCurrentFont(font);
}

void TSPMsgEditor::FontControlsChanged() {
    m_font.name = m_ui->cbFontName->currentText().left(kFontNameChars).toStdString();
    // A size text that is not a number gives 0.
    m_font.size = static_cast<uint8_t>(m_ui->cbFontSize->currentText().toInt());
    m_font.style = static_cast<uint8_t>((m_ui->bttnBold->isChecked() ? 1 : 0) |
                                        (m_ui->bttnItalic->isChecked() ? 2 : 0) |
                                        (m_ui->bttnUnderline->isChecked() ? 4 : 0));
    ApplyFont();
    m_ui->reMsg->setFocus();
    if (m_livePreview) {
        UpdatePreviewText();
    }
}

void TSPMsgEditor::UpdatePreviewText() {
    if (m_preview == nullptr) {
        return;
    }
    // Emotion codes are replaced with the member right and the rule, and ApplySpeakerTemplate
    // wraps the result with the header and font.
    const std::string msg =
        ReplaceEmotionCodes(EncodedText(), m_setup.rule.memberRight, m_setup.rule);
    m_preview->RunScript(
        SetInnerHtmlScript(QStringLiteral("a"), ApplySpeakerTemplate(m_header, msg, m_font)));
}

void TSPMsgEditor::ShowPreview() {
    if (m_preview == nullptr) {
        return;
    }
    // The whole page is rebuilt from the template, with the header followed by the encoded text.
    const std::string text = SpeakerTextHtml(
        ReplaceEmotionCodes(EncodedText(), m_setup.rule.memberRight, m_setup.rule), m_font);
    // Straight into the pane: no page file on disk.
    (void)m_preview->Write(QString::fromStdString(
        SpeakerHtml(m_template, m_header + text, "", m_setup.ownId != kSystemAccount)));
}

void TSPMsgEditor::bttnFontClick() {
    m_ui->pnlFont->setVisible(!m_ui->pnlFont->isVisible());
    if (m_preview != nullptr) {
        // The preview shows the plain text, escaped and in the chosen colour, not the encoded
        // message.
        m_preview->RunScript(SetInnerHtmlScript(
            QStringLiteral("a"), m_header + "<font color=" + ColorToHtml(m_font.color) + ">" +
                                     HtmlEscape(m_ui->reMsg->toPlainText().toStdString()) +
                                     "</font>"));
    }
}

void TSPMsgEditor::reMsgChange() {
    // Clear and the inserts below fire textChanged again; this flag stops that from filtering the
    // rebuilt text.
    if (m_filtering) {
        return;
    }
    if (m_livePreview) {
        UpdatePreviewText();
    }
    // Empty text, or no filter from Setup, skips filtering.
    if (m_ui->reMsg->toPlainText().trimmed().isEmpty() || !m_setup.filter) {
        return;
    }
    const std::optional<std::vector<TRichPart>> filtered =
        FilterRichRuns(ReadRichParts(*m_ui->reMsg->document()), m_setup.filter);
    // A nullopt result leaves the text as typed.
    if (!filtered) {
        return;
    }
    m_filtering = true;
    // The caret is saved before rebuilding, then clamped to characterCount() - 1 because the
    // filtered text may be shorter: a caret at 10 in a 6-character result lands at 6, the end.
    const int caret = m_ui->reMsg->textCursor().position();
    m_ui->reMsg->Clear();
    QTextCursor cursor = m_ui->reMsg->textCursor();
    for (const TRichPart& part : *filtered) {
        // Picture parts without a file are dropped.
        if (!part.isPicture) {
            m_ui->reMsg->insertPlainText(part.text);
        } else if (!part.picture.file.isEmpty()) {
            (void)m_ui->reMsg->InsertEmotion(part.picture.emotion, part.picture.file);
        }
    }
    cursor = m_ui->reMsg->textCursor();
    cursor.setPosition(std::min(caret, m_ui->reMsg->document()->characterCount() - 1));
    m_ui->reMsg->setTextCursor(cursor);
    m_filtering = false;
    // The preview is updated again so that it shows the filtered text.
    if (m_livePreview) {
        UpdatePreviewText();
    }
}

void TSPMsgEditor::Clear() {
    m_ui->reMsg->Clear();
}

void TSPMsgEditor::bttnEmotionClick() {
    // The button toggles the form, opening it on the system page.
    if (m_emotions->isVisible()) {
        m_emotions->hide();
        return;
    }
    m_emotions->ShowPage(TEmotionKind::System);
    m_emotions->PopUpAt(*m_ui->bttnEmotion);
}

void TSPMsgEditor::OnEmotionSelect(int number, const QString& file) {
    bool isNumber = false;
    // A numeric file base name wins over the number, so "12.gif" inserts emotion 12; any other
    // name uses the number given.
    const int fromFile = QFileInfo(file).completeBaseName().toInt(&isNumber);
    (void)m_ui->reMsg->InsertEmotion(isNumber ? fromFile : number, file);
    m_ui->reMsg->setFocus();
}
