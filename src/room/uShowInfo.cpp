/*
 * Builds the room's modal prompt: a picture chosen by icon kind, a wrapped text, an input line and
 * two centred buttons. It reports which button closed the prompt, together with the trimmed input.
 * ShowInfoDialog fills a TfrmShowInfo through SetButtons, SetContent and SetPasswordChar, runs it,
 * then reads Pressed and Input. A hook set with SetInfoHook takes every call instead of the
 * screen. Button 3 stays hidden, and Enter in the input line counts as button 1.
 */
#include "room/uShowInfo.h"

#include "common/uProgramFolder.h"
#include "ui_uShowInfo.h"

#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>

namespace {

// The fixed width the text wraps to; adjustSize then gives the height used to centre it against
// the picture.
constexpr int kTextWidth = 140;
constexpr int kInputGap = 5;

// Empty until SetInfoHook sets it; ShowInfoDialog tests it on every call.
TInfoHook g_hook;

} // namespace

std::filesystem::path InfoPicturePath(const QString& pictureFolder, int iconKind) {
    const char* name = nullptr;
    switch (iconKind) {
        case kInfoIconInformation:
            name = "System_Pop_Info.jpg";
            break;
        case kInfoIconQuestion:
            name = "System_Pop_Question.jpg";
            break;
        case kInfoIconWarning:
            name = "System_Pop_Warning.jpg";
            break;
        case kInfoIconError:
            name = "System_Pop_Error.jpg";
            break;
        // Any other kind gives an empty path, which SetContent takes as no picture, keeping the
        // form's own image.
        default:
            return {};
    }
    // Without a folder the program folder holds the pictures (not the root of the drive).
    const std::filesystem::path folder = pictureFolder.isEmpty()
                                             ? ProgramFolder()
                                             : std::filesystem::path(pictureFolder.toStdString());
    return folder / "Picture" / "HintInfo" / name;
}

std::pair<int, int> InfoButtonLefts(int panelWidth, int buttonWidth) {
    // Example: panel 300 and button 75 give third 100 and lefts 100 - 37 = 63 and 200 - 37 = 163;
    // integer division drops the halves.
    const int third = panelWidth / 3;
    return {third - buttonWidth / 2, 2 * third - buttonWidth / 2};
}

TfrmShowInfo::TfrmShowInfo(QWidget* owner)
    : QDialog(owner)
    , m_ui(std::make_unique<Ui::frmShowInfo>()) {
    m_ui->setupUi(this);
    m_ui->button3->hide();
    connect(m_ui->button1, &QPushButton::clicked, this, [this] { button1Click(); });
    connect(m_ui->button2, &QPushButton::clicked, this, [this] { button2Click(); });
    connect(m_ui->button3, &QPushButton::clicked, this, [this] { button3Click(); });
    connect(m_ui->edtInput, &QLineEdit::returnPressed, this, [this] { button1Click(); });
}

TfrmShowInfo::~TfrmShowInfo() = default;

void TfrmShowInfo::SetButtons(const QString& caption1, const QString& caption2) {
    m_ui->button1->setText(caption1);
    m_ui->button2->setText(caption2);
    // Uses the widths left by setupUi; each button keeps its vertical position.
    const auto [left1, left2] = InfoButtonLefts(m_ui->pnlBottom->width(), m_ui->button1->width());
    m_ui->button1->move(left1, m_ui->button1->y());
    m_ui->button2->move(left2, m_ui->button2->y());
}

void TfrmShowInfo::SetContent(const QString& text, const QString& input, int iconKind,
                              const QString& pictureFolder) {
    QLabel* label = m_ui->lblText;
    label->setFixedWidth(kTextWidth);
    label->setText(text);
    label->adjustSize();
    // Centres the text against the picture, 10 pixels higher, but never above the top. Example:
    // picture 100 and text 40 give (100 - 40) / 2 - 10 = 20; a text taller than the picture starts
    // at 0.
    const int top = (m_ui->imgInfo->height() - label->height()) / 2 - 10;
    label->move(label->x(), std::max(0, top));
    // The input line follows kInputGap pixels below the text, whatever the text's height.
    m_ui->edtInput->move(m_ui->edtInput->x(), label->y() + label->height() + kInputGap);
    m_ui->edtInput->setText(input);
    setTabOrder(m_ui->pnlMain, m_ui->pnlBottom);
    setTabOrder(m_ui->edtInput, m_ui->button1);
    const std::filesystem::path picture = InfoPicturePath(pictureFolder, iconKind);
    // A missing file leaves the picture from the form unchanged.
    if (!picture.empty() && std::filesystem::exists(picture)) {
        m_ui->imgInfo->setPixmap(QPixmap(QString::fromStdString(picture.string())));
    }
}

void TfrmShowInfo::SetPasswordChar(QChar passwordChar) {
    // Any non-null character hides the input; the character itself isn't used, the platform's echo
    // mark is shown instead.
    m_ui->edtInput->setEchoMode(passwordChar.isNull() ? QLineEdit::Normal : QLineEdit::Password);
}

void TfrmShowInfo::Press(int button) {
    m_pressed = button;
    // A hidden input line leaves m_input as it was, empty unless an earlier press set it.
    if (m_ui->edtInput->isVisible()) {
        m_input = m_ui->edtInput->text().trimmed();
    }
    // accept ends exec. Closing the window any other way rejects with m_pressed still 0.
    accept();
}

void TfrmShowInfo::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Brings the prompt to the front and puts focus in the input line, so Enter answers with
    // button 1 at once.
    raise();
    activateWindow();
    m_ui->edtInput->setFocus();
}

int ShowInfoDialog(TInfoRequest& request) {
    if (g_hook) {
        return g_hook(request);
    }
    TfrmShowInfo form(request.owner);
    form.setWindowTitle(request.caption);
    form.SetButtons(request.button1, request.button2);
    form.SetContent(request.text, request.input, request.iconKind, request.pictureFolder);
    form.SetPasswordChar(request.passwordChar);
    form.exec();
    // Copied back even when no button was pressed, and then it is the empty m_input.
    request.input = form.Input();
    return form.Pressed();
}

void SetInfoHook(TInfoHook hook) {
    g_hook = std::move(hook);
}
