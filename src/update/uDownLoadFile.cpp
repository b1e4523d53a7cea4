/*
 * Shows the update dialog, which lists the files that need updating, runs an update pass on a
 * worker thread and shows its progress. Showing the dialog builds the list. The begin button turns
 * the rows into pass items and starts TRunThread, which runs the pass and queues WMUpdateDone back
 * to the dialog. TView forwards each report from the worker as a queued call on the dialog's
 * thread, and its error boxes block the worker until they are answered or cancelled. Cancel, close
 * and destruction all go through StopWorker, which releases a waiting box, cancels the pass and
 * joins the thread.
 */
#include "update/uDownLoadFile.h"

#include "common/uIniFile.h"
#include "common/uProgramFolder.h"
#include "platform/uMessageBox.h"
#include "ui_uDownLoadFile.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QPalette>
#include <QPointer>
#include <QScreen>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// Item brush $FFF0EA and panel colour 16709875 are 0x00BBGGRR colours.
const QColor kItemColor(0xEA, 0xF0, 0xFF);
const QColor kPanelColor(0xF3, 0xF9, 0xFE);
// Widths of the name, size and status columns; status text goes to column 2 in SetItemStatus.
constexpr int kColumnWidths[] = {185, 100, 100};

} // namespace

// Hands the pass's reports from the worker to the window's thread.
class TfrmDownLoadFile::TView final : public IUpdatePassView {
public:
    explicit TView(TfrmDownLoadFile& form)
        : m_form(&form) {}
    void ShowDownloading(const QString& name) override {
        Post([name](TfrmDownLoadFile& f) { f.ShowDownloading(name); });
    }
    void ShowProgress(const QString& text, int64_t position, int64_t maximum) override {
        Post([=](TfrmDownLoadFile& f) { f.ShowProgress(text, position, maximum); });
    }
    void SetItemStatus(size_t item, const QString& status) override {
        Post([=](TfrmDownLoadFile& f) { f.SetItemStatus(item, status); });
    }
    // The pass waits for the user's answer to each box, as the console runner's own box makes
    // it do: one box at a time, none left over when the pass ends. Cancel ends the wait.
    void ShowError(const QString& text) override {
        // The answer is shared because the queued lambda can still run after a cancel has let
        // ShowError return.
        auto answer = std::make_shared<TAnswer>();
        {
            const std::lock_guard lock(m_mutex);
            // Once Cancel has run, no box is shown and the worker does not wait.
            if (m_cancelled) {
                return;
            }
            // Recorded so that Cancel from another thread can end this wait.
            m_waiting = answer;
        }
        Post([text, answer](TfrmDownLoadFile& f) {
            // If Cancel finished the answer before the lambda ran, the box is skipped.
            if (!answer->Begin()) {
                return; // cancelled before it came up
            }
            ShowMessageBox({&f, QStringLiteral("错误"), text, TMsgButtons::Ok, TMsgIcon::Error});
            answer->End();
        });
        // Blocks the worker until the box is closed (End) or Cancel runs.
        answer->Wait();
        const std::lock_guard lock(m_mutex);
        m_waiting.reset();
    }
    // Any thread; the worker's wait for a box ends at once.
    void Cancel() {
        std::shared_ptr<TAnswer> waiting;
        {
            const std::lock_guard lock(m_mutex);
            // The flag is set under the same lock that ShowError reads it under. A ShowError
            // either sees it and returns, or has already registered an answer, which is cancelled
            // below, so no wait is missed.
            m_cancelled = true;
            waiting = m_waiting;
        }
        if (waiting) {
            waiting->Cancel();
        }
    }
    void PassSucceeded() override {
        Post([](TfrmDownLoadFile& f) { f.PassSucceeded(); });
    }

private:
    // One box the worker waits for: answered, or given up by a cancel.
    class TAnswer {
    public:
        // False when the wait was given up before the box came up.
        bool Begin() {
            const std::lock_guard lock(m_mutex);
            return !m_over;
        }
        void End() { Finish(); }
        void Cancel() { Finish(); }
        void Wait() {
            std::unique_lock lock(m_mutex);
            // The predicate also covers a Finish that ran before Wait began.
            m_changed.wait(lock, [this] { return m_over; });
        }

    private:
        void Finish() {
            {
                const std::lock_guard lock(m_mutex);
                m_over = true;
            }
            m_changed.notify_all();
        }
        std::mutex m_mutex;
        std::condition_variable m_changed;
        bool m_over = false;
    };

    template <class F> void Post(F fn) {
        TfrmDownLoadFile* form = m_form;
        // Runs fn on the form's thread; because form is the context object, Qt drops the call if
        // the form is already gone.
        QMetaObject::invokeMethod(
            form, [form, fn = std::move(fn)] { fn(*form); }, Qt::QueuedConnection);
    }
    TfrmDownLoadFile* m_form; // outlives the worker: the window waits for it
    std::mutex m_mutex;
    bool m_cancelled = false;
    std::shared_ptr<TAnswer> m_waiting;
};

void TRunThread::run() {
    // 1 when RunUpdate returned, 0 when it threw; WMUpdateDone does not read this value, and the
    // result itself reaches the window through m_success.
    int wParam = 1;
    try {
        (void)m_form.RunUpdate();
    } catch (...) {
        wParam = 0;
    }
    TfrmDownLoadFile* form = &m_form;
    QMetaObject::invokeMethod(
        form, [form, wParam] { form->WMUpdateDone(wParam); }, Qt::QueuedConnection);
}

TfrmDownLoadFile::TfrmDownLoadFile(QWidget* parent, TUpdateWindowEnv env)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::frmDownLoadFile>())
    , m_env(std::move(env)) {
    m_ui->setupUi(this);
    // An empty folder in the environment means the program's own folder.
    if (m_env.programFolder.empty()) {
        m_env.programFolder = ProgramFolder();
    }
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint |
                   Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    QPalette panel = m_ui->RzPanel1->palette();
    panel.setColor(QPalette::Window, kPanelColor);
    m_ui->RzPanel1->setPalette(panel);
    QTreeWidget* list = m_ui->ListViewUpdate;
    for (int c = 0; c < 3; ++c) {
        list->setColumnWidth(c, kColumnWidths[c]);
    }
    list->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    list->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    connect(m_ui->btnBeginUpdate, &QPushButton::clicked, this,
            &TfrmDownLoadFile::btnBeginUpdateClick);
    connect(m_ui->btnCancel, &QPushButton::clicked, this, &TfrmDownLoadFile::btnCancelClick);
    // Centres the dialog in the primary screen's available area; without a screen it stays where
    // it is.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
}

TfrmDownLoadFile::~TfrmDownLoadFile() {
    // Joins the worker before the members it uses (view, pass, lists) are destroyed.
    StopWorker();
}

void TfrmDownLoadFile::StopWorker() {
    if (m_view) {
        m_view->Cancel(); // a worker waiting for a box goes on at once
    }
    if (m_pass) {
        m_pass->Cancel();
    }
    // The worker never waits for this thread, so waiting for it here cannot lock up.
    if (m_worker) {
        // Called from both reject and the destructor; waiting on a thread that has already
        // finished returns at once.
        m_worker->wait();
    }
}

void TfrmDownLoadFile::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Rebuilding now would clear the rows that SetItemStatus addresses by row number.
    if (m_worker) {
        return; // shown again while the pass runs
    }
    m_ui->lblProgress->setText(QStringLiteral("0/0"));
    m_ui->lblDesc->clear();
    m_ui->ProgressBar1->setRange(0, 100);
    m_ui->ProgressBar1->setValue(0);
    BuildFileList();
}

void TfrmDownLoadFile::BuildFileList() {
    m_newList = LoadFileList(TIniFile(m_info.newVersionFile));
    m_localList = LoadFileList(TIniFile(m_info.localVersionFile));
    ::BuildFileList(m_newList, m_localList,
                    TIniFile(m_env.programFolder / std::string(kZipIniFile)));
    QTreeWidget* list = m_ui->ListViewUpdate;
    list->clear();
    for (size_t i = 0; i < m_newList.size(); ++i) {
        const TFileDesc& d = m_newList[i];
        if (d.state <= 0) {
            continue;
        }
        auto* item = new QTreeWidgetItem(list);
        item->setText(0, QString::fromStdString(d.Name));
        item->setText(1, QString::number(d.FileSize));
        item->setText(2, QString());
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        item->setCheckState(0, Qt::Checked);
        // Rows skip some entries, so each row stores its list index plus one; for example, the
        // entry at index 4 stores 5, and it is read back as 5 - 1 below.
        item->setData(0, Qt::UserRole, static_cast<qulonglong>(i + 1));
        for (int c = 0; c < 3; ++c) {
            item->setBackground(c, kItemColor);
        }
    }
}

void TfrmDownLoadFile::btnBeginUpdateClick() {
    // After a successful pass, PassSucceeded has relabelled this button, and it now closes the
    // dialog as accepted.
    if (m_done && m_success) {
        accept();
        return;
    }
    if (m_worker) {
        return;
    }
    m_ui->btnBeginUpdate->setEnabled(false);
    // The ticks are read here, on this thread, before the pass starts.
    std::vector<TUpdatePass::TItem> items;
    QTreeWidget* list = m_ui->ListViewUpdate;
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        const QTreeWidgetItem* item = list->topLevelItem(row);
        const size_t index = item->data(0, Qt::UserRole).toULongLong() - 1;
        items.push_back({m_newList.at(index), item->checkState(0) == Qt::Checked});
    }
    // The view is created first because the pass keeps a reference to it.
    m_view = std::make_unique<TView>(*this);
    TUpdatePass::TEnv env;
    env.programFolder = m_env.programFolder;
    env.newVersionFile = m_info.newVersionFile;
    env.localVersionFile = m_info.localVersionFile;
    env.download = m_env.download;
    m_pass = std::make_unique<TUpdatePass>(std::move(env), std::move(items), *m_view);
    m_worker = std::make_unique<TRunThread>(*this);
    m_worker->start();
}

bool TfrmDownLoadFile::RunUpdate() {
    // Written on the worker thread; WMUpdateDone reads it only after wait(), which orders the two.
    m_success = false;
    const bool ok = m_pass->RunUpdate();
    m_success = ok;
    return ok;
}

void TfrmDownLoadFile::btnCancelClick() {
    reject();
}

void TfrmDownLoadFile::reject() {
    // It counts as cancelled only while the pass is unfinished, so a WMUpdateDone still queued
    // then returns without a box.
    m_cancelled = !m_done;
    // The thread must be stopped before the dialog closes.
    StopWorker();
    QDialog::reject();
}

void TfrmDownLoadFile::WMUpdateDone(int) {
    m_done = true;
    // Makes sure the thread has ended so that m_success is final before it is read.
    if (m_worker) {
        m_worker->wait();
    }
    if (m_cancelled) {
        return;
    }
    if (m_success) {
        done(QDialog::Accepted);
        return;
    }
    ShowMessageBox({this, QCoreApplication::applicationName(),
                    QStringLiteral("下载文件失败，请重新进行升级"), TMsgButtons::Ok,
                    TMsgIcon::None});
    done(QDialog::Rejected);
}

void TfrmDownLoadFile::ShowDownloading(const QString& name) {
    m_ui->lblDesc->setText(name.isEmpty() ? QString() : QStringLiteral("正在下载：") + name);
}

void TfrmDownLoadFile::ShowProgress(const QString& text, int64_t position, int64_t maximum) {
    m_ui->lblProgress->setText(text);
    if (maximum <= 0) {
        m_ui->ProgressBar1->setRange(0, 100); // an empty range would show a busy bar
        m_ui->ProgressBar1->setValue(0);
        return;
    }
    // The bar counts in bytes while they fit its range, else in kilobytes.
    const int64_t scale = maximum > INT_MAX ? 1024 : 1;
    m_ui->ProgressBar1->setRange(0, static_cast<int>(maximum / scale));
    m_ui->ProgressBar1->setValue(
        static_cast<int>(std::clamp<int64_t>(position, 0, maximum) / scale));
}

void TfrmDownLoadFile::SetItemStatus(size_t row, const QString& status) {
    // The item index matches the tree row because the items were collected in row order; a row out
    // of range gives null and is ignored.
    if (QTreeWidgetItem* item = m_ui->ListViewUpdate->topLevelItem(static_cast<int>(row))) {
        item->setText(2, status);
    }
}

void TfrmDownLoadFile::PassSucceeded() {
    // The begin button is re-enabled as a finish button, and cancel is disabled since nothing is
    // left to stop.
    m_ui->btnBeginUpdate->setEnabled(true);
    m_ui->btnBeginUpdate->setText(QStringLiteral("完成"));
    m_ui->btnCancel->setEnabled(false);
}
