#include "zephane/uDebug.h"

#include "common/uLogSink.h"
#include "ui_uDebug.h"

#include <QFile>
#include <QStringList>
#include <QTimer>

#include <memory>

namespace {

// Guards the pointer to the one window, so that DebugLog on another thread never reaches a
// window that is being freed. Lock order: this lock, then the window's own.
std::mutex& InstanceLock() {
    static std::mutex lock;
    return lock;
}

TDebugForm*& Instance() {
    static TDebugForm* form = nullptr;
    return form;
}

// The copy of every line on disk that ZEPHANE_DEBUG_LOG asks for (tests and bug reports read
// it); null without it. Lives with the window, under the instance lock.
std::unique_ptr<QFile>& LogFile() {
    static std::unique_ptr<QFile> file;
    return file;
}

void OpenLogFile() {
    const QString path = qEnvironmentVariable("ZEPHANE_DEBUG_LOG");
    if (path.isEmpty()) {
        return;
    }
    auto file = std::make_unique<QFile>(path);
    if (file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        LogFile() = std::move(file);
    }
}

} // namespace

TDebugForm::TDebugForm(QWidget* parent)
    : QMainWindow(parent)
    , m_ui(std::make_unique<Ui::DebugForm>())
    , m_timerUpdate(new QTimer(this)) {
    m_ui->setupUi(this);
    m_ui->mmLog->setMaximumBlockCount(kDebugLogMaxLines);
    m_timerUpdate->setObjectName(QStringLiteral("TimerUpdate"));
    m_timerUpdate->setInterval(kDebugLogUpdateMs);
    connect(m_timerUpdate, &QTimer::timeout, this, &TDebugForm::TimerUpdateTimer);
    connect(m_ui->miStayOnTop, &QAction::toggled, this, &TDebugForm::StayOnTopClick);
    m_timerUpdate->start();
}

TDebugForm::~TDebugForm() = default;

void TDebugForm::AddLine(const QString& line) {
    std::lock_guard guard(m_lock);
    m_pending.push_back(line);
    while (m_pending.size() > static_cast<size_t>(kDebugLogMaxLines)) {
        m_pending.pop_front();
    }
}

void TDebugForm::TimerUpdateTimer() {
    QStringList lines;
    {
        std::lock_guard guard(m_lock);
        if (m_pending.empty()) {
            return;
        }
        lines.reserve(static_cast<qsizetype>(m_pending.size()));
        for (QString& line : m_pending) {
            lines.append(std::move(line));
        }
        m_pending.clear();
    }
    m_ui->mmLog->appendPlainText(lines.join(QLatin1Char('\n')));
}

void TDebugForm::StayOnTopClick(bool checked) {
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, checked);
    if (visible) {
        show(); // changing the flags hides a shown window
    }
}

void CreateDebugForm() {
    {
        std::lock_guard guard(InstanceLock());
        if (Instance() != nullptr) {
            return;
        }
        Instance() = new TDebugForm();
        OpenLogFile();
    }
    SetLogSink([](std::string_view line) { DebugLog(line); });
}

void FreeDebugForm() {
    SetLogSink(nullptr);
    TDebugForm* form;
    {
        std::lock_guard guard(InstanceLock());
        form = Instance();
        Instance() = nullptr;
        LogFile().reset();
    }
    delete form;
}

TDebugForm* DebugForm() {
    std::lock_guard guard(InstanceLock());
    return Instance();
}

void DebugLog(const QString& text) {
    std::lock_guard guard(InstanceLock());
    if (Instance() != nullptr) {
        Instance()->AddLine(text);
    }
    if (LogFile() != nullptr) {
        // Flushed at once: the file must hold the lines even when the program dies.
        LogFile()->write(text.toUtf8() + '\n');
        LogFile()->flush();
    }
}

void DebugLog(std::string_view utf8) {
    DebugLog(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

void DebugLog(const char* utf8) {
    DebugLog(QString::fromUtf8(utf8));
}
