/*
 * Shows a modal message with a text, one link and a confirm button. Clicking the link opens its
 * address. The form reports whether the button closed it. ShowUrlInfoDialog fills and runs the
 * form, unless a hook set by SetUrlInfoHook answers instead.
 */
#include "room/uShowUrlInfo.h"

#include "common/uHtmlText.h"
#include "platform/uShellOpen.h"
#include "ui_uShowUrlInfo.h"

#include <QPushButton>
#include <QUrl>

namespace {

TUrlInfoHook g_hook;

} // namespace

TfrmShowUrlInfo::TfrmShowUrlInfo(QWidget* owner)
    : QDialog(owner)
    , m_ui(std::make_unique<Ui::frmShowUrlInfo>()) {
    m_ui->setupUi(this);
    connect(m_ui->button1, &QPushButton::clicked, this, [this] { button1Click(); });
    connect(m_ui->lblLink, &QLabel::linkActivated, this, [this] { LinkClick(); });
}

TfrmShowUrlInfo::~TfrmShowUrlInfo() = default;

void TfrmShowUrlInfo::SetContent(const QString& caption, const QString& text,
                                 const QString& linkCaption, const QString& linkAddress) {
    setWindowTitle(caption);
    m_ui->lblText->setText(text);
    // The label's link points to "#". The real address is kept here and opened by LinkClick, so
    // the shown markup never carries it.
    m_address = linkAddress;
    // Escaped so the caption shows as text inside the anchor markup.
    const std::string shown = HtmlEscape(linkCaption.toStdString());
    m_ui->lblLink->setText(QStringLiteral("<a href=\"#\">") + QString::fromStdString(shown) +
                           QStringLiteral("</a>"));
}

void TfrmShowUrlInfo::button1Click() {
    m_pressed = true;
    accept();
}

void TfrmShowUrlInfo::LinkClick() {
    // Opening the link neither closes the form nor counts as a press.
    ShellOpen(QUrl(m_address));
}

void TfrmShowUrlInfo::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    raise();
    activateWindow();
}

int ShowUrlInfoDialog(const TUrlInfoRequest& request) {
    if (g_hook) {
        return g_hook(request);
    }
    TfrmShowUrlInfo form(request.owner);
    form.SetContent(request.caption, request.text, request.linkCaption, request.linkAddress);
    form.exec();
    // Closing the window any other way leaves m_pressed false, giving 0.
    return form.Pressed() ? 1 : 0;
}

void SetUrlInfoHook(TUrlInfoHook hook) {
    g_hook = std::move(hook);
}
