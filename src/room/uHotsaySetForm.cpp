/*
 * Edits the quick phrases: the constructor reads them into m_phrases, the combo box picks one by
 * its 1-based number, the memo edits it in place, and Apply writes the list, reads it back and
 * accepts. Signal blockers around each programmatic change keep the combo and memo handlers from
 * firing on the code's own updates.
 */
#include "room/uHotsaySetForm.h"

#include "common/uProgramFolder.h"
#include "platform/uMessageBox.h"
#include "room/uRoomPrompts.h"
#include "ui_uHotsaySetForm.h"

namespace {

// The longest phrase the memo keeps, counted in QString UTF-16 units.
constexpr int kMemoChars = 100;

} // namespace

THotsaySetForm::THotsaySetForm(QWidget* owner)
    : QDialog(owner)
    , m_ui(std::make_unique<Ui::HotsaySetForm>())
    , m_file(ProgramPath("Setting\\HotSay.oskel")) {
    m_ui->setupUi(this);
    m_phrases = ReadHotSayFile(m_file);
    connect(m_ui->cbHotSay, &QComboBox::currentIndexChanged, this, [this] { cbHotSayChange(); });
    connect(m_ui->memoHotSay, &QPlainTextEdit::textChanged, this, [this] { memoHotSayChange(); });
    connect(m_ui->btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
    connect(m_ui->btnDel, &QPushButton::clicked, this, [this] { btnDelClick(); });
    connect(m_ui->btnApply, &QPushButton::clicked, this, [this] { btnApplyClick(); });
    connect(m_ui->btnClose, &QPushButton::clicked, this, &QDialog::reject);
    FillPhraseList();
}

THotsaySetForm::~THotsaySetForm() = default;

void THotsaySetForm::FillPhraseList() {
    // Blocked so rebuilding the items does not run cbHotSayChange; then the first phrase is
    // selected and shown, or the memo is left as it is when there are none.
    const QSignalBlocker block(m_ui->cbHotSay);
    m_ui->cbHotSay->clear();
    for (qsizetype i = 0; i < m_phrases.size(); ++i) {
        m_ui->cbHotSay->addItem(QString::number(i + 1));
    }
    if (!m_phrases.isEmpty()) {
        m_ui->cbHotSay->setCurrentIndex(0);
        const QSignalBlocker memo(m_ui->memoHotSay);
        m_ui->memoHotSay->setPlainText(m_phrases[0]);
    }
}

void THotsaySetForm::cbHotSayChange() {
    const int index = m_ui->cbHotSay->currentIndex();
    if (index >= 0 && index < m_phrases.size()) {
        const QSignalBlocker memo(m_ui->memoHotSay);
        m_ui->memoHotSay->setPlainText(m_phrases[index]);
    }
}

void THotsaySetForm::memoHotSayChange() {
    QString text = m_ui->memoHotSay->toPlainText();
    // A longer text is cut to 100 characters and written back with the memo blocked, so this
    // handler does not run again; the cursor goes to the end.
    if (text.size() > kMemoChars) {
        text.truncate(kMemoChars);
        const QSignalBlocker memo(m_ui->memoHotSay);
        m_ui->memoHotSay->setPlainText(text);
        m_ui->memoHotSay->moveCursor(QTextCursor::End);
    }
    const int index = m_ui->cbHotSay->currentIndex();
    if (index >= 0 && index < m_phrases.size()) {
        m_phrases[index] = text;
    }
}

void THotsaySetForm::btnAddClick() {
    // The new phrase starts empty; combo and memo change with signals blocked, so neither handler
    // runs, and Apply refuses to save until it is filled or deleted.
    m_phrases.append(QString());
    const QSignalBlocker block(m_ui->cbHotSay);
    m_ui->cbHotSay->addItem(QString::number(m_phrases.size()));
    m_ui->cbHotSay->setCurrentIndex(static_cast<int>(m_phrases.size()) - 1);
    const QSignalBlocker memo(m_ui->memoHotSay);
    m_ui->memoHotSay->clear();
}

void THotsaySetForm::btnDelClick() {
    const int index = m_ui->cbHotSay->currentIndex();
    if (index < 0 || index >= m_phrases.size()) {
        return;
    }
    m_phrases.removeAt(index);
    {
        const QSignalBlocker memo(m_ui->memoHotSay);
        m_ui->memoHotSay->clear();
    }
    // Rebuilding renumbers the remaining phrases and selects the first.
    FillPhraseList();
}

void THotsaySetForm::btnApplyClick() {
    for (const QString& phrase : m_phrases) {
        // Any empty phrase, such as one added and never typed, stops the save with a message.
        if (phrase.isEmpty()) {
            (void)ShowMessageBox(
                {this, QStringLiteral("提示信息"), QStringLiteral("不允许包含空信息.")});
            return;
        }
    }
    if (!WriteHotSayFile(m_file, m_phrases)) {
        // On a failed write the dialog stays open with the edits.
        return;
    }
    // What was saved is what the file gives back (a phrase over two lines became two).
    m_phrases = ReadHotSayFile(m_file);
    FillPhraseList();
    m_saved = true;
    accept();
}

void THotsaySetForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Reset on each show, so Saved() reports whether this showing ended in a save.
    m_saved = false;
}
