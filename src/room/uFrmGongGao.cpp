/*
 * Edits the temporary announcement. The constructor caps the editor at 1000 characters, fills the
 * font name and size lists with nothing selected, and connects the emoticon picker, the font
 * controls, the colour button and a copy/paste menu. Each font control calls FontControlsChanged,
 * which rebuilds m_font and the editor's current font. showEvent calls InitFont, which fills in
 * defaults and reapplies the font. EncodedText encodes through the shared codec of PublicForm,
 * using the rule from SetRule.
 */
#include "room/uFrmGongGao.h"

#include "platform/uMessageBox.h"
#include "platform/uRichTextEdit.h"
#include "room/uRoomSpeaker.h"
#include "room/uSPMsgEditor.h"
#include "ui_uFrmGongGao.h"
#include "zephane/uEmotionForm.h"
#include "zephane/uMessageCodec.h"
#include "zephane/uPublicForm.h"

#include <QColorDialog>
#include <QFileInfo>
#include <QMenu>

namespace {

constexpr int kMaxChars = 1000;
constexpr int kFontNameChars = 30;

} // namespace

TfrmGongGao::TfrmGongGao(QWidget* owner)
    : QDialog(owner)
    , m_ui(std::make_unique<Ui::frmGongGao>()) {
    m_ui->setupUi(this);
    // Button2 stays wired to reject below even though it is hidden.
    m_ui->Button2->hide();
    m_ui->pnlFont->hide();
    m_ui->reMsg->SetMaxLength(kMaxChars);
    FillFontNames(*m_ui->cbFontName);
    // Every size fits the uint8_t that FontControlsChanged stores; the largest is 72.
    for (const int size : {5, 6, 7, 8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72}) {
        m_ui->cbFontSize->addItem(QString::number(size));
    }
    // Nothing chosen yet: the first show takes the default font.
    m_ui->cbFontName->setCurrentIndex(-1);
    m_ui->cbFontSize->setCurrentIndex(-1);
    m_emotions = new TEmotionForm(this);
    m_emotions->SetOnSelect([this](int32_t number, int32_t, const QString& file) {
        bool isNumber = false;
        // A file whose base name is a number, such as "12.gif", gives emoticon 12; any other name
        // falls back to the number the picker passed.
        const int fromFile = QFileInfo(file).completeBaseName().toInt(&isNumber);
        (void)m_ui->reMsg->InsertEmotion(isNumber ? fromFile : number, file);
        m_ui->reMsg->setFocus();
    });
    connect(m_ui->Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(m_ui->Button2, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_ui->bttnFont, &QToolButton::clicked, this,
            [this] { m_ui->pnlFont->setVisible(!m_ui->pnlFont->isVisible()); });
    connect(m_ui->bttnEmotion, &QToolButton::clicked, this, [this] {
        if (m_emotions->isVisible()) {
            m_emotions->hide();
            return;
        }
        m_emotions->ShowPage(TEmotionKind::System);
        m_emotions->PopUpAt(*m_ui->bttnEmotion);
    });
    connect(m_ui->cbFontName, &QComboBox::currentIndexChanged, this,
            [this] { FontControlsChanged(); });
    connect(m_ui->cbFontSize, &QComboBox::currentIndexChanged, this,
            [this] { FontControlsChanged(); });
    for (QToolButton* b : {m_ui->bttnBold, m_ui->bttnItalic, m_ui->bttnUnderline}) {
        connect(b, &QToolButton::toggled, this, [this] { FontControlsChanged(); });
    }
    connect(m_ui->bttnColor, &QToolButton::clicked, this, [this] {
        const QColor chosen = QColorDialog::getColor(m_ui->reMsg->textColor(), this);
        if (chosen.isValid()) {
            // The colour is packed with red in the low byte, then green, then blue. For example,
            // (255,128,0) gives 0x0080FF. FontControlsChanged leaves this field alone, so the
            // colour stays between shows.
            m_font.color = uint32_t(chosen.red()) | (uint32_t(chosen.green()) << 8) |
                           (uint32_t(chosen.blue()) << 16);
            m_ui->reMsg->setTextColor(chosen);
        }
    });
    // The edit menu: copy, cut, paste, select all.
    m_ui->reMsg->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_ui->reMsg, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // exec blocks until an action is picked or the menu is dismissed, so the menu can live on
        // the stack.
        QMenu menu(this);
        menu.addAction(QStringLiteral("复制"), m_ui->reMsg, &QTextEdit::copy);
        menu.addAction(QStringLiteral("剪切"), m_ui->reMsg, &QTextEdit::cut);
        menu.addAction(QStringLiteral("粘贴"), m_ui->reMsg, &QTextEdit::paste);
        menu.addAction(QStringLiteral("全选"), m_ui->reMsg, &QTextEdit::selectAll);
        menu.exec(m_ui->reMsg->mapToGlobal(pos));
    });
}

TfrmGongGao::~TfrmGongGao() = default;

TRichTextEdit& TfrmGongGao::Editor() {
    return *m_ui->reMsg;
}

void TfrmGongGao::SetRule(const TEmotionTagRule& rule, bool guest) {
    m_rule = rule;
    m_guest = guest;
}

std::string TfrmGongGao::EncodedText() const {
    if (PublicForm == nullptr) {
        // With no PublicForm, only the trimmed plain text goes out, without emoticon encoding.
        return m_ui->reMsg->toPlainText().trimmed().toStdString();
    }
    TMessageCodec& codec = PublicForm->Codec();
    // The codec is shared, so this dialog's ranges are set again before every encoding.
    codec.SetRanges(m_rule.ranges);
    return codec.EncodeFromRichEdit(*m_ui->reMsg, m_guest, m_rule.memberRight).toStdString();
}

void TfrmGongGao::Clear() {
    m_ui->reMsg->Clear();
}

void TfrmGongGao::Button1Click() {
    // The check runs on the plain text. Returning after the box keeps the dialog open with the
    // text intact.
    if (HasWelcomeMarkup(m_ui->reMsg->toPlainText())) {
        (void)ShowMessageBox(
            {this, QStringLiteral("提示信息"), QStringLiteral("欢迎词中不能包含字符<->")});
        return;
    }
    accept();
}

void TfrmGongGao::InitFont() {
    // The blockers stop each default from triggering FontControlsChanged on its own; the explicit
    // call at the end applies everything once.
    const QSignalBlocker nameBlock(m_ui->cbFontName);
    const QSignalBlocker sizeBlock(m_ui->cbFontSize);
    if (m_ui->cbFontName->currentText().isEmpty()) {
        // If the font is not installed, findText returns -1 and the name stays empty.
        m_ui->cbFontName->setCurrentIndex(m_ui->cbFontName->findText(QStringLiteral("宋体")));
    }
    if (m_ui->cbFontSize->currentText().isEmpty()) {
        m_ui->cbFontSize->setCurrentIndex(m_ui->cbFontSize->findText(QStringLiteral("10")));
    }
    // Also a font chosen earlier: the editor was emptied since, and shows what goes out.
    FontControlsChanged();
}

void TfrmGongGao::FontControlsChanged() {
    // The name is cut to 30 characters, and the same cut name is used for the editor font below.
    m_font.name = m_ui->cbFontName->currentText().left(kFontNameChars).toStdString();
    m_font.size = static_cast<uint8_t>(m_ui->cbFontSize->currentText().toInt());
    // The style bits are 1 bold, 2 italic and 4 underline. For example, bold with underline gives
    // 5.
    m_font.style = static_cast<uint8_t>((m_ui->bttnBold->isChecked() ? 1 : 0) |
                                        (m_ui->bttnItalic->isChecked() ? 2 : 0) |
                                        (m_ui->bttnUnderline->isChecked() ? 4 : 0));
    QFont font(QString::fromStdString(m_font.name));
    font.setPointSize(std::max<int>(m_font.size, 1));
    font.setBold((m_font.style & 1) != 0);
    font.setItalic((m_font.style & 2) != 0);
    font.setUnderline((m_font.style & 4) != 0);
    m_ui->reMsg->setCurrentFont(font);
}

void TfrmGongGao::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    InitFont();
    LoadEditorButtonPictures(m_ui->bttnFont, m_ui->bttnEmotion, nullptr);
    m_ui->reMsg->setFocus();
}
