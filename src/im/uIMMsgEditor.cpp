/*
 * Implements the chat window's message editor around the rich-text input reMsg and the font record
 * m_font, which the font bar, the colour dialog and the input's character format all read and
 * write. Pictures come in as chosen files or as pasted images, which are saved as GUID-named BMP
 * files in the picture folder; each is recorded in m_pictures with the hash that
 * TMessageCodec::PictureToHash gives for it. An event filter on the input and its viewport handles
 * the send key, file drops and the right-click menu. SetPictureFolder must run before any paste,
 * since pasted pictures are saved there, and ClearAll deletes the pasted files again.
 */
#include "im/uIMMsgEditor.h"

#include "im/uCapScreen.h"
#include "im/uChatPublicForm.h"
#include "im/uFileDialog.h"
#include "im/uGUID.h"
#include "platform/uRichTextEdit.h"
#include "ui_uIMMsgEditor.h"

#include <QClipboard>
#include <QColorDialog>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QTextCharFormat>

namespace {

// These are the fallbacks ApplyFont uses when the font record names a family or size that the
// combo boxes do not list.
const QString kDefaultFontName = QStringLiteral("宋体");
constexpr uint8_t kDefaultFontSize = 10;

// Colours are packed with red in the low byte, green next and blue above, so 0x0000FF is pure red;
// FromQColor packs them back the same way and drops alpha.
QColor ToQColor(uint32_t color) {
    return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                  static_cast<int>((color >> 16) & 0xFF));
}

uint32_t FromQColor(const QColor& color) {
    return static_cast<uint32_t>(color.red()) | (static_cast<uint32_t>(color.green()) << 8) |
           (static_cast<uint32_t>(color.blue()) << 16);
}

} // namespace

TIMMsgEditor::TIMMsgEditor(QWidget* parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::IMMsgEditor>()) {
    m_ui->setupUi(this);
    // The font bar starts hidden; bttnFormClick shows or hides it and changes the widget's height
    // to match.
    m_ui->pnlFont->hide();
    // The default font first, then the families of this system.
    m_ui->cbFontName->addItem(kDefaultFontName);
    for (const QString& family : QFontDatabase::families()) {
        if (family != kDefaultFontName) {
            m_ui->cbFontName->addItem(family);
        }
    }
    TRichTextEdit* input = m_ui->reMsg;
    input->SetMaxLength(kMsgEditorMaxChars);
    // The standard context menu is switched off; a right-button release on the viewport opens
    // m_menu in the event filter instead.
    input->setContextMenuPolicy(Qt::NoContextMenu);
    // Both objects are watched because key presses arrive at the text edit, while mouse and drag
    // events arrive at its viewport.
    input->installEventFilter(this);
    input->viewport()->installEventFilter(this);
    SetPicturesAllowed(true);
    m_codec.SetAllowUserPictures(true);
    m_menu = new QMenu(this);
    m_menu->addAction(QStringLiteral("复制"), input, &QTextEdit::copy);
    m_menu->addAction(QStringLiteral("粘贴"), input, &QTextEdit::paste);

    connect(input, &TRichTextEdit::PicturePasted, this,
            [this](const QImage& image) { OnPicturePasted(image); });
    // Typing after the text was emptied can lose the family, so every text change merges the
    // chosen family back into the format at the caret.
    connect(input, &QTextEdit::textChanged, this, [this] {
        // New input keeps the chosen font.
        QTextCharFormat format;
        format.setFontFamilies({QString::fromStdString(m_font.name)});
        m_ui->reMsg->mergeCurrentCharFormat(format);
    });
    connect(m_ui->bttnForm, &QToolButton::clicked, this, [this] { bttnFormClick(); });
    connect(m_ui->bttnCapScreen, &QToolButton::clicked, this, [this] { bttnCapScreenClick(); });
    connect(m_ui->bttnSendPic, &QToolButton::clicked, this, [this] { bttnSendPicClick(); });
    connect(m_ui->bttnFontColor, &QToolButton::clicked, this, [this] { bttnFontColorClick(); });
    connect(m_ui->cbFontName, &QComboBox::activated, this, [this] {
        // The family name is stored cut to kChatFontNamePlaces characters.
        m_font.name = m_ui->cbFontName->currentText().left(kChatFontNamePlaces).toStdString();
        ApplyToInput();
        m_ui->reMsg->setFocus();
    });
    connect(m_ui->cbFontSize, &QComboBox::activated, this, [this] {
        m_font.size = static_cast<uint8_t>(m_ui->cbFontSize->currentText().toInt());
        ApplyToInput();
        m_ui->reMsg->setFocus();
    });
    // All three buttons share one handler, which rebuilds the whole style from their checked
    // states.
    for (QToolButton* b : {m_ui->bttnBold, m_ui->bttnItalic, m_ui->bttnUnderline}) {
        connect(b, &QToolButton::clicked, this, [this] { StyleClicked(); });
    }
}

TIMMsgEditor::~TIMMsgEditor() {
    // Emptying the editor on destruction removes the saved files of pasted pictures that no line
    // took over.
    ClearAll();
}

TRichTextEdit* TIMMsgEditor::Input() const {
    return m_ui->reMsg;
}

void TIMMsgEditor::SetPictureFolder(const QString& folder) {
    m_pictureFolder = folder;
}

void TIMMsgEditor::SetEmotions(const TEmotionRes* emotions) {
    // A null table hands the codec an empty TEmotions, so no emoticon code is recognised.
    m_codec.SetEmotions(emotions != nullptr ? emotions->emotions : TEmotions{});
}

void TIMMsgEditor::SetPicturesAllowed(bool allowed) {
    m_ui->reMsg->SetPicturesAllowed(allowed);
}

const QString& TIMMsgEditor::EncodeMessage() {
    return m_codec.EncodeEditor(*m_ui->reMsg);
}

void TIMMsgEditor::ClearAll() {
    m_ui->reMsg->Clear();
    // Only kPicturePasted files are deleted: chosen files belong to the user, and kPictureInLog
    // files belong to the stored conversation.
    for (const TPicFileInfo& picture : m_pictures) {
        if (picture.flag == kPicturePasted) {
            QFile::remove(picture.fileName);
        }
    }
    m_pictures.clear();
}

void TIMMsgEditor::SetFont(const TChatFont& font) {
    m_font = font;
    ApplyFont();
}

void TIMMsgEditor::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The font is applied again on every show so that the combo boxes and the input match m_font,
    // which may have been changed through Font().
    ApplyFont();
}

void TIMMsgEditor::ApplyFont() {
    int nameAt = m_ui->cbFontName->findText(QString::fromStdString(m_font.name));
    // An unknown family is replaced in the record as well as in the box, so the font sent with a
    // message is always one this system lists.
    if (nameAt < 0) {
        m_font.name = kDefaultFontName.toStdString();
        nameAt = 0;
    }
    m_ui->cbFontName->setCurrentIndex(nameAt);
    int sizeAt = m_ui->cbFontSize->findText(QString::number(m_font.size));
    if (sizeAt < 0) {
        m_font.size = kDefaultFontSize;
        // If the size list lacks 10 as well, findText gives -1 and the size box is left with no
        // current item.
        sizeAt = m_ui->cbFontSize->findText(QString::number(kDefaultFontSize));
    }
    m_ui->cbFontSize->setCurrentIndex(sizeAt);
    m_ui->bttnBold->setChecked((m_font.style & 1) != 0);
    m_ui->bttnItalic->setChecked((m_font.style & 2) != 0);
    m_ui->bttnUnderline->setChecked((m_font.style & 4) != 0);
    ApplyToInput();
}

void TIMMsgEditor::ApplyToInput() {
    // The same font is set on the widget, merged into the caret format for the next typed text,
    // and merged over the whole document, so one font always covers the entire message.
    QFont font(QString::fromStdString(m_font.name));
    font.setPointSize(m_font.size);
    font.setBold((m_font.style & 1) != 0);
    font.setItalic((m_font.style & 2) != 0);
    font.setUnderline((m_font.style & 4) != 0);
    QTextCharFormat format;
    format.setFont(font);
    format.setForeground(ToQColor(m_font.color));
    m_ui->reMsg->setFont(font);
    m_ui->reMsg->mergeCurrentCharFormat(format);
    QTextCursor all(m_ui->reMsg->document());
    all.select(QTextCursor::Document);
    all.mergeCharFormat(format);
}

void TIMMsgEditor::StyleClicked() {
    // The style bits are 1 bold, 2 italic and 4 underline, so bold with underline gives 5.
    m_font.style = static_cast<uint8_t>((m_ui->bttnBold->isChecked() ? 1 : 0) |
                                        (m_ui->bttnItalic->isChecked() ? 2 : 0) |
                                        (m_ui->bttnUnderline->isChecked() ? 4 : 0));
    ApplyToInput();
    m_ui->reMsg->setFocus();
}

void TIMMsgEditor::SetFontColor(const QColor& color) {
    m_font.color = FromQColor(color);
    ApplyToInput();
}

void TIMMsgEditor::bttnFormClick() {
    const bool show = m_ui->pnlFont->isHidden();
    m_ui->pnlFont->setVisible(show);
    // The height changes by the bar's maximum height, so an editor 100 high with a 30-high bar
    // grows to 130 when the bar is shown and shrinks back when it is hidden.
    const int bar = m_ui->pnlFont->maximumHeight();
    setFixedHeight(height() + (show ? bar : -bar));
}

void TIMMsgEditor::bttnCapScreenClick() {
    // Only when ShowScreenCapture reports true is the clipboard pasted.
    if (ShowScreenCapture()) {
        PastePicture();
    }
}

void TIMMsgEditor::bttnSendPicClick() {
    const QString file = TFileDialog::GetOpenFileName(
        this, QStringLiteral("插入图片"), QStringLiteral("All (*.gif *.jpg *.jpeg *.bmp)"));
    if (!file.isEmpty()) {
        // The result is dropped: a file that holds no picture inserts and records nothing.
        static_cast<void>(InsertPictureFile(file));
    }
}

void TIMMsgEditor::bttnFontColorClick() {
    const QColor color = QColorDialog::getColor(ToQColor(m_font.color), this);
    if (color.isValid()) {
        SetFontColor(color);
    }
}

bool TIMMsgEditor::InsertPictureFile(const QString& file) {
    TRichTextEdit* input = m_ui->reMsg;
    if (!input->InsertPictureFile(file)) {
        return false;
    }
    // The hash of the picture as the document holds it, which is what the codec hashes.
    const int caret = input->textCursor().position();
    for (const TRichPicture& p : input->Pictures()) {
        if (p.position == caret - 1) {
            // The hash is taken from the image the document holds rather than from the file, so it
            // matches what the codec computes when it encodes the message.
            m_pictures.push_back({kPictureChosen, file, TMessageCodec::PictureToHash(p.image)});
            return true;
        }
    }
    return false;
}

void TIMMsgEditor::PastePicture() {
    // With pictures disallowed, or with no image on the clipboard, nothing is pasted at all; a
    // picture the input reports through PicturePasted is saved by OnPicturePasted.
    if (!m_ui->reMsg->PicturesAllowed()) {
        return;
    }
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (data == nullptr || !data->hasImage()) {
        return;
    }
    m_ui->reMsg->paste();
}

void TIMMsgEditor::OnPicturePasted(const QImage& image) {
    // Kept as a file, so that it can be offered with the message.
    const QString file = QDir(m_pictureFolder).filePath(NewGUIDString() + QStringLiteral(".bmp"));
    // If the save fails, nothing is recorded, and the picture stays in the input with no file
    // behind it.
    if (!image.save(file, "BMP")) {
        return;
    }
    m_pictures.push_back({kPicturePasted, file, TMessageCodec::PictureToHash(image)});
}

bool TIMMsgEditor::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if ((watched == m_ui->reMsg || watched == m_ui->reMsg->viewport()) &&
        (type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop)) {
        // Dropped files stop here and insert nothing: only a drop beside the input offers them.
        auto* drop = static_cast<QDropEvent*>(event);
        const QMimeData* data = drop->mimeData();
        // Only file-only data is caught; a drop that also carries text falls through to the input.
        // Accepting the proposed action keeps the DragMove and Drop events coming to this filter.
        if (data != nullptr && data->hasUrls() && !data->hasText()) {
            drop->acceptProposedAction();
            return true;
        }
    }
    if (watched == m_ui->reMsg && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            const bool ctrl = (key->modifiers() & Qt::ControlModifier) != 0;
            // The mode is read on every key, and without a callback it is 0. In mode 0, Enter
            // sends and Ctrl+Enter makes a new paragraph; in mode 1, Ctrl+Enter sends and a plain
            // Enter goes on to the input. Any other mode never sends.
            const int mode = m_sendMode ? m_sendMode() : 0;
            if ((mode == 0 && !ctrl) || (mode == 1 && ctrl)) {
                if (m_onSend) {
                    // Sending is queued so that m_onSend runs after this key event has returned;
                    // the key is swallowed even when no handler is set.
                    QMetaObject::invokeMethod(
                        this, [this] { m_onSend(); }, Qt::QueuedConnection);
                }
                return true;
            }
            if (ctrl) {
                m_ui->reMsg->textCursor().insertBlock();
                return true;
            }
        }
    }
    if (watched == m_ui->reMsg->viewport() && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
        // The menu opens at the screen position of the click, not the viewport position.
        m_menu->popup(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
