#pragma once

#include "update/uUpdatePass.h"
#include "update/uVersionFile.h"

#include <QDialog>
#include <QString>
#include <QThread>

#include <atomic>
#include <filesystem>
#include <memory>

namespace Ui {
class frmDownLoadFile;
}

// The pass's end, posted by the worker to the window (WM_USER + 201).
inline constexpr int WM_UPDATE_DONE = 1225;

// Arguments 2, 3 and 4 of the updater's command line.
struct TUpdateInfo {
    std::filesystem::path newVersionFile;
    std::filesystem::path localVersionFile;
    std::filesystem::path clientPath;
};

// What tests change in the window: where the program folder is and how downloads wait.
struct TUpdateWindowEnv {
    std::filesystem::path programFolder; // empty: ProgramFolder()
    TResumableOptions download;
};

class TfrmDownLoadFile;

// Runs the window's pass, then posts WM_UPDATE_DONE with 1 (0 when the pass threw).
class TRunThread : public QThread {
public:
    explicit TRunThread(TfrmDownLoadFile& form)
        : m_form(form) {}

protected:
    void run() override;

private:
    TfrmDownLoadFile& m_form;
};

// The update window: lists what the service's version file offers over the installed one and,
// on "开始升级", runs the update pass on its worker. Ends with Accepted when the pass succeeded,
// Rejected otherwise (failed, cancelled or closed). User-interface thread, except RunUpdate.
class TfrmDownLoadFile : public QDialog {
    Q_OBJECT

public:
    explicit TfrmDownLoadFile(QWidget* parent = nullptr, TUpdateWindowEnv env = TUpdateWindowEnv());
    ~TfrmDownLoadFile() override;

    void SetUpdateInfo(const TUpdateInfo& info) { m_info = info; }
    // Reads both version files and "zip.ini" and lists what is offered, every item ticked.
    void BuildFileList();
    // The pass; the worker thread runs it.
    bool RunUpdate();
    // The pass has ended: Accepted on success, else the failure message and Rejected.
    void WMUpdateDone(int wParam);
    void ShowDownloading(const QString& name);

    [[nodiscard]] bool Cancelled() const { return m_cancelled; }
    // True while the worker runs the pass (also while it waits for a box to be answered).
    [[nodiscard]] bool Working() const { return m_worker != nullptr && m_worker->isRunning(); }
    [[nodiscard]] const TFileListDesc& NewList() const { return m_newList; }

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    class TView;
    void btnBeginUpdateClick();
    void btnCancelClick();
    void ShowProgress(const QString& text, int64_t position, int64_t maximum);
    void SetItemStatus(size_t row, const QString& status);
    void PassSucceeded();
    void StopWorker();

    std::unique_ptr<Ui::frmDownLoadFile> m_ui;
    TUpdateWindowEnv m_env;
    TUpdateInfo m_info;
    TFileListDesc m_newList;
    TFileListDesc m_localList;
    std::unique_ptr<TView> m_view;
    std::unique_ptr<TUpdatePass> m_pass;
    std::unique_ptr<TRunThread> m_worker;
    std::atomic<bool> m_success{false};
    bool m_cancelled = false;
    bool m_done = false;
};
