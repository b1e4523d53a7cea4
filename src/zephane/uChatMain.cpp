/*
 * Builds and runs the hall's main window. It has two web panes (hall and area list), trees of
 * favourite and recent rooms, a tray icon, and the hall connection: a UDP endpoint wrapped by
 * TPackUdp and driven by THall. The constructor fills every missing environment hook with a
 * default and wires everything together. The first show resolves the hall server without blocking,
 * waits at most one timer interval, and then finishes in ContinueFirstShow. Links clicked in the
 * panes are intercepted and turned into room entries or hall navigation, queued to run after the
 * hook has returned. Window messages posted to this window go to the messenger, the room window or
 * THall.
 */
#include "zephane/uChatMain.h"

#include "common/uGbk.h"
#include "common/uIniFile.h"
#include "common/uPackUdp.h"
#include "common/uProgramFolder.h"
#include "common/uSettingFiles.h"
#include "common/uUDP.h"
#include "platform/uMessageBox.h"
#include "platform/uPictureCheck.h"
#include "platform/uQtExecutor.h"
#include "platform/uShellOpen.h"
#include "platform/uTrayIcon.h"
#include "platform/uWindowPlace.h"
#include "ui_uChatMain.h"
#include "wnSelectNet.h"
#include "zephane/uBranding.h"
#include "zephane/uDebug.h"
#include "zephane/uEmotionMaker.h"
#include "zephane/uExit.h"
#include "zephane/uHallPrompts.h"
#include "zephane/uStartup.h"
#include "zephane/uWindowMessages.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>

#include <charconv>
#include <stdexcept>

namespace {

// A room number as the link and room number fields give it: decimal digits that fit in 32 bits.
bool ParseRoomNumber(QStringView text, uint32_t& out) {
    // toLatin1 turns every character outside Latin-1 into a byte that is not a digit, so such text
    // fails the parse below.
    const QByteArray bytes = text.toLatin1();
    if (bytes.isEmpty()) {
        return false;
    }
    uint32_t value = 0;
    const char* end = bytes.constData() + bytes.size();
    // Example: "123" parses fully; "12a" stops at 'a', so ptr differs from end and the call fails;
    // "5000000000" does not fit 32 bits and from_chars reports an error; a leading sign or space
    // also fails.
    const auto [ptr, ec] = std::from_chars(bytes.constData(), end, value);
    if (ec != std::errc() || ptr != end) {
        return false;
    }
    out = value;
    return true;
}

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Loads a picture into a label when the file exists.
void LoadLabel(QLabel* label, const QString& file) {
    if (!PictureExists(file)) {
        return;
    }
    const QPixmap picture(file);
    if (!picture.isNull()) {
        label->setPixmap(picture);
    }
}

// Up, down, hot and disabled pictures of a picture button: the down picture is shown while it
// is pressed.
void LoadButtonPictures(QToolButton* button, const QString& up, const QString& down,
                        const QString& hot, const QString& disabled) {
    if (!PictureExists(up)) {
        return; // without pictures the caption stays, so the button can still be found
    }
    QIcon icon;
    const QPixmap upPicture(up);
    icon.addPixmap(upPicture, QIcon::Normal);
    if (PictureExists(hot)) {
        icon.addPixmap(QPixmap(hot), QIcon::Active);
    }
    if (PictureExists(disabled)) {
        icon.addPixmap(QPixmap(disabled), QIcon::Disabled);
    }
    button->setText(QString());
    button->setIcon(icon);
    button->setIconSize(upPicture.size());
    // The pressed and released signals swap the whole icon. While the button is held, the down
    // picture shows in every mode; on release the first icon, with its hot and disabled pictures,
    // comes back.
    if (PictureExists(down)) {
        const QIcon pressed{QPixmap(down)};
        QObject::connect(button, &QToolButton::pressed, button,
                         [button, pressed] { button->setIcon(pressed); });
        QObject::connect(button, &QToolButton::released, button,
                         [button, icon] { button->setIcon(icon); });
    }
}

} // namespace

TKestrum_MainForm::TKestrum_MainForm(TClientParts parts, TMainFormEnv env, QWidget* parent)
    : QMainWindow(parent)
    , m_ui(std::make_unique<Ui::Kestrum_MainForm>())
    , m_parts(std::move(parts))
    , m_env(std::move(env))
    , m_messenger(std::make_unique<TNullMessenger>())
    , m_collection(ProgramPath(kCollectionFile))
    , m_history(ProgramPath(kHistoryFile)) {
    // The throw comes before setupUi, so no widgets exist yet; PrepareRoomWindow later calls the
    // factory without checking it.
    if (!m_parts.makeRoomWindow) {
        throw std::invalid_argument("TKestrum_MainForm: no room window factory");
    }
    if (m_env.skin != nullptr) {
        m_skin = m_env.skin;
    }
    m_ui->setupUi(this);
    // Every hook missing from env gets a default here, so the rest of the class calls them without
    // null checks.
    if (!m_env.makePane) {
        m_env.makePane = [](QWidget* p) -> IServicePage* { return new TServicePane(p); };
    }
    if (!m_env.resolver) {
        m_env.resolver = std::make_unique<TQtHostResolver>(this);
    }
    if (!m_env.prompts) {
        m_env.prompts = std::make_unique<TQtHallPrompts>(this);
    }
    if (!m_env.runExitDialog) {
        // The dialog is made once and reused on later closes through a static QPointer. The
        // pointer becomes null if the owner deletes the dialog, and a new one is made then.
        m_env.runExitDialog = [](QWidget* owner) {
            static QPointer<TfrmExit> dialog;
            if (dialog == nullptr) {
                dialog = new TfrmExit(owner);
            }
            dialog->exec();
            return dialog->Choice();
        };
    }
    if (!m_env.quit) {
        m_env.quit = PostEndOfEventLoop;
    }
    if (!m_env.runSelectNet) {
        m_env.runSelectNet = [](QWidget* owner) {
            static QPointer<TfmSelectNet> dialog;
            if (dialog == nullptr) {
                dialog = new TfmSelectNet(owner);
            }
            dialog->exec();
        };
    }
    if (!m_env.makeHallEndpoint) {
        m_env.makeHallEndpoint = [](TExecutor executor) -> std::unique_ptr<IUdpEndpoint> {
            return std::make_unique<TUDP>(std::move(executor));
        };
    }

    // 1. The panes open the empty page; program name and folder.
    m_wbHall = m_env.makePane(m_ui->pnlHall);
    m_wbHall->Widget()->setObjectName(QStringLiteral("wbHall"));
    m_ui->layoutHall->addWidget(m_wbHall->Widget());
    m_wbDistricts = m_env.makePane(m_ui->pnl2);
    m_wbDistricts->Widget()->setObjectName(QStringLiteral("wbDistricts"));
    m_ui->layoutPnl2->insertWidget(0, m_wbDistricts->Widget(), 1);
    // Both hooks let about:blank through unchanged, so these and later OpenBlank calls are never
    // redirected.
    m_wbHall->OpenBlank();
    m_wbDistricts->OpenBlank();
    m_wbHall->SetOnBeforeNavigate([this](const QString& a) { return wbHallBeforeNavigate2(a); });
    m_wbDistricts->SetOnBeforeNavigate(
        [this](const QString& a) { return wbRoomListBeforeNavigate2(a); });
    m_programName = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    m_programFolder = QString::fromStdString(ProgramFolder().string());

    m_tray = new TCoolTrayIcon(this);
    m_tray->setObjectName(QStringLiteral("CoolTrayIcon1"));
    m_hallWait = new QTimer(this);
    m_hallWait->setSingleShot(true);
    m_hallWait->setInterval(kHallResolveWaitMs);
    connect(m_hallWait, &QTimer::timeout, this, &TKestrum_MainForm::HallResolveTimeout);
    BuildMenus();
    Connect();

    // 2. No registration of a picture component: the rich-text layer animates pictures itself.
    // 3. The outside media engine.
    if (m_parts.loadAVEngine) {
        m_parts.loadAVEngine(this);
    }
    // 4. The loudspeaker template, part of the installation.
    QFile speaker(QString::fromStdString(ProgramPath("Setting\\SpeakerHtml.oskel").string()));
    if (speaker.open(QIODevice::ReadOnly)) {
        SpeakerTemplate = GbkToUtf8(speaker.readAll().toStdString());
    }
    // 5. The hall connection on any local port.
    m_executor = std::make_unique<TQtExecutor>();
    m_hallUdp = m_env.makeHallEndpoint(m_executor->Executor());
    // THall installs the hall server rule on it.
    m_hallPack =
        std::make_unique<TPackUdp>(*m_hallUdp, nullptr, SystemTickClock(), m_env.runResendThread);
    m_hallPack->SetPort(0);
    m_hall = std::make_unique<THall>(*m_hallPack, *this, *m_env.prompts, *this,
                                     THallUrls{AreaPageUrl, RechargeUrl}, m_parts.addTranser);
    // A failure is only logged, and construction goes on.
    if (!m_hallPack->SetActive(true)) {
        DebugLog("Hall: no local port for the hall connection");
    }
    // 6. The emoticon table, when missing.
    const QString emotion = QString::fromStdString(ProgramPath("Emotion").string()) + u'/';
    if (!QFileInfo::exists(emotion + QStringLiteral("emotion.ini"))) {
        EmotionMaker().MakeEmotionIni(emotion);
    }
    // 7. The shared resources.
    m_publicForm = std::make_unique<TPublicForm>(m_parts.makeAVSetting);
    // PublicForm is a process-wide pointer. The destructor clears it only while it still points at
    // this window's object.
    PublicForm = m_publicForm.get();
    // 8. The area list; maximised.
    m_wbDistricts->Open(QUrl(Q(AreaPageUrl)));
    m_hall->SetRoomLinkFlag(false);
    setWindowState(windowState() | Qt::WindowMaximized);
}

TKestrum_MainForm::~TKestrum_MainForm() {
    try {
        // The messenger window lives in pnl8; it goes before the panels do.
        m_messenger.reset();
        if (m_hallPack && m_hallPack->Active()) {
            m_hallPack->SetActive(false);
        }
        m_roomWindow.reset();
        // The hall is freed before the pack, and the pack before the endpoint, because each was
        // built on a reference to the next one.
        m_hall.reset();
        m_hallPack.reset();
        m_hallUdp.reset();
        if (m_executor) {
            m_executor->Refuse();
        }
        if (PublicForm == m_publicForm.get()) {
            PublicForm = nullptr;
        }
        m_publicForm.reset();
    } catch (...) {
        DebugLog("MainForm: an error while closing was ignored");
    }
}

void TKestrum_MainForm::BuildMenus() {
    m_pmCollect = new QMenu(this);
    m_pmCollect->setObjectName(QStringLiteral("pmCollect"));
    QAction* deleteCollect = m_pmCollect->addAction(QStringLiteral("删除"));
    // The menu actions read the tree's current item, which the context-menu handler in Connect
    // sets to the clicked item before the menu pops up; FillTree stores the room id in
    // Qt::UserRole.
    connect(deleteCollect, &QAction::triggered, this, [this] {
        if (QTreeWidgetItem* item = m_ui->tvCollection->currentItem()) {
            DeleteCollection(item->data(0, Qt::UserRole).toUInt());
            LoadCollection();
        }
    });

    m_pmHistory = new QMenu(this);
    m_pmHistory->setObjectName(QStringLiteral("pmHistory"));
    QAction* enter = m_pmHistory->addAction(QStringLiteral("进入房间(&C)"));
    QAction* collect = m_pmHistory->addAction(QStringLiteral("加入收藏(&E)"));
    QAction* deleteHistory = m_pmHistory->addAction(QStringLiteral("删除(&D)"));
    connect(enter, &QAction::triggered, this, [this] {
        if (QTreeWidgetItem* item = m_ui->tvHistory->currentItem()) {
            EnterRoom(item->data(0, Qt::UserRole).toUInt());
        }
    });
    connect(collect, &QAction::triggered, this, [this] {
        if (QTreeWidgetItem* item = m_ui->tvHistory->currentItem()) {
            // A room added from the recent list takes the item's visible text as its favourite
            // label.
            AddCollection(item->data(0, Qt::UserRole).toUInt(), item->text(0).toStdString());
            ShowInfoMessage(this, QStringLiteral("此房间已经添加到您的收藏夹"));
        }
    });
    connect(deleteHistory, &QAction::triggered, this, [this] {
        if (QTreeWidgetItem* item = m_ui->tvHistory->currentItem()) {
            DeleteHistory(item->data(0, Qt::UserRole).toUInt());
            LoadHistory();
        }
    });

    m_popupMenuExit = new QMenu(this);
    m_popupMenuExit->setObjectName(QStringLiteral("PopupMenuExit"));
    connect(m_popupMenuExit->addAction(QStringLiteral("显示窗体")), &QAction::triggered, this,
            &TKestrum_MainForm::ShowFromTray);
    connect(m_popupMenuExit->addAction(QStringLiteral("最小化到托盘")), &QAction::triggered, this,
            &TKestrum_MainForm::HideToTray);
    m_popupMenuExit->addSeparator();
    connect(m_popupMenuExit->addAction(QStringLiteral("退出")), &QAction::triggered, this,
            &QWidget::close);
}

void TKestrum_MainForm::Connect() {
    connect(m_ui->btnHallHome, &QToolButton::clicked, this, &TKestrum_MainForm::btnHallHomeClick);
    connect(m_ui->btnWebHome, &QToolButton::clicked, this, &TKestrum_MainForm::btnWebHomeClick);
    connect(m_ui->btnHelp, &QToolButton::clicked, this, &TKestrum_MainForm::btnHelpClick);
    connect(m_ui->btnSearch, &QToolButton::clicked, this, &TKestrum_MainForm::btnSearchClick);
    connect(m_ui->btnExit, &QToolButton::clicked, this, &QWidget::close);
    connect(m_ui->btnXiaLia, &QToolButton::clicked, this, &TKestrum_MainForm::imgMyFaceClick);
    connect(m_ui->btnDirectEnter, &QPushButton::clicked, this,
            &TKestrum_MainForm::btnDirectEnterClick);
    // Pressing Return in the room number field clicks the enter button, so both paths run
    // btnDirectEnterClick.
    connect(m_ui->edtRoomID, &QLineEdit::returnPressed, m_ui->btnDirectEnter, &QPushButton::click);
    connect(m_ui->cbSkin, &QComboBox::activated, this, &TKestrum_MainForm::cbSkinSelect);
    connect(m_ui->ScrollBar1, &QScrollBar::valueChanged, this,
            [this](int position) { m_wbDistricts->ScrollTo(0, position / 5 * 100); });
    for (QTreeWidget* tree : {m_ui->tvCollection, m_ui->tvHistory}) {
        connect(tree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
            EnterRoom(item->data(0, Qt::UserRole).toUInt());
        });
        QMenu* menu = tree == m_ui->tvCollection ? m_pmCollect : m_pmHistory;
        // A context request over an empty spot opens nothing; over an item, the item first becomes
        // current so the menu actions act on it.
        connect(tree, &QWidget::customContextMenuRequested, this, [tree, menu](const QPoint& p) {
            if (QTreeWidgetItem* item = tree->itemAt(p)) {
                tree->setCurrentItem(item);
                menu->popup(tree->viewport()->mapToGlobal(p));
            }
        });
    }
    connect(m_tray, &TCoolTrayIcon::DoubleClick, this, &TKestrum_MainForm::TrayDoubleClick);
    // Clicks on the pane headers, the face and the header background.
    for (QWidget* w :
         {static_cast<QWidget*>(m_ui->pnl3), static_cast<QWidget*>(m_ui->img_pnl3),
          static_cast<QWidget*>(m_ui->lbl3), static_cast<QWidget*>(m_ui->pnl7),
          static_cast<QWidget*>(m_ui->img_pnl7), static_cast<QWidget*>(m_ui->lbl7),
          static_cast<QWidget*>(m_ui->pnl5), static_cast<QWidget*>(m_ui->img_pnl5),
          static_cast<QWidget*>(m_ui->lbl5), static_cast<QWidget*>(m_ui->imgMyFace),
          static_cast<QWidget*>(m_ui->ImageBackGround), static_cast<QWidget*>(m_ui->pnl2)}) {
        // pnl2 is filtered for its resize events only; the other widgets are filtered for left
        // clicks.
        w->installEventFilter(this);
    }
}

bool TKestrum_MainForm::eventFilter(QObject* watched, QEvent* event) {
    // Only left-button releases on the header widgets are taken. Returning true keeps the watched
    // widget from seeing that release.
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (watched == m_ui->pnl3 || watched == m_ui->img_pnl3 || watched == m_ui->lbl3) {
            ShowHallPane();
            return true;
        }
        if (watched == m_ui->pnl7 || watched == m_ui->img_pnl7 || watched == m_ui->lbl7) {
            ShowFriendsPane();
            return true;
        }
        if (watched == m_ui->pnl5 || watched == m_ui->img_pnl5 || watched == m_ui->lbl5) {
            ToggleCollectionPane();
            return true;
        }
        if (watched == m_ui->imgMyFace || watched == m_ui->ImageBackGround) {
            imgMyFaceClick();
            return true;
        }
    }
    if (watched == m_ui->pnl2 && event->type() == QEvent::Resize) {
        // The area list's scroll bar shows only while the pane is at most 300 pixels tall.
        m_ui->ScrollBar1->setVisible(m_ui->pnl2->height() <= 300);
    }
    return QMainWindow::eventFilter(watched, event);
}

void TKestrum_MainForm::Queue(std::function<void()> work) {
    // A queued invocation puts the work on the event loop, so it runs after the current handler,
    // such as a navigation hook, has returned.
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

QString TKestrum_MainForm::UserNumber() const {
    return QString::number(m_messenger->UserID());
}

QString TKestrum_MainForm::SkinFile(const QString& relative) const {
    return QString::fromStdString(ProgramPath(SkinPath + relative.toStdString()).string());
}

// A null messenger is replaced with TNullMessenger, so m_messenger is never null. It is embedded
// now only when the hall view already exists; otherwise InitHallView embeds it.
void TKestrum_MainForm::SetMessenger(std::unique_ptr<IMessenger> messenger) {
    if (!messenger) {
        messenger = std::make_unique<TNullMessenger>();
    }
    m_messenger = std::move(messenger);
    m_messenger->SetHallWindow(this);
    if (m_hallViewReady) {
        EmbedMessenger();
    }
}

// ---- showing ----

void TKestrum_MainForm::showEvent(QShowEvent* event) {
    FitToScreen(*this);
    QMainWindow::showEvent(event);
    // The first show runs FormShow. A show while the hall address is still awaited does nothing.
    // After ContinueFirstShow has cleared m_firstShow, every show reloads the hall page.
    if (m_firstShow && !m_waitingForHall) {
        FormShow();
    } else if (!m_firstShow) {
        NavigateHall(0);
    }
}

void TKestrum_MainForm::FormShow() {
    // 1.
    m_ui->pnl4->hide();
    m_ui->pnl8->hide();
    // 2. The hall server, resolved without blocking; the title text.
    const TIniFile setting(ProgramPath(kClientSettingFile));
    const TServerEntry server = ReadServerSetting(setting);
    const uint16_t port = PortOrDefault(server.hallServerPort, kDefaultHallServerPort);
    // The port is set at once with address 0, so the hall has a port even when the name never
    // resolves.
    m_hall->SetHallServer(0, port);
    m_titleText = ReadTitleName(setting);
    m_waitingForHall = true;
    m_hallResolved = false;
    QPointer<TKestrum_MainForm> self(this);
    // The callback may run before or after InitHallView below. It finishes the first show itself
    // only once the hall view is ready; otherwise step 5 sees m_hallResolved and does it.
    m_env.resolver->Resolve(Q(server.hallServerIP), [self, port](uint32_t ip) {
        if (self == nullptr || !self->m_waitingForHall) {
            return; // too late: the wait is over, the address stays 0
        }
        self->m_hall->SetHallServer(ip, port);
        self->m_hallResolved = true;
        if (self->m_hallViewReady) {
            self->ContinueFirstShow();
        }
    });
    // 3.
    InitHallView();
    // 4. The skin box.
    if (BrandIndex == 1) {
        m_ui->cbSkin->hide();
    } else {
        m_ui->cbSkin->show();
        m_ui->cbSkin->setCurrentText(BrandIndex == 0 ? QStringLiteral("粉色皮肤")
                                                     : QStringLiteral("蓝色皮肤"));
    }
    // 5. At most about 2 s for the hall server's address.
    if (m_hallResolved) {
        ContinueFirstShow();
    } else {
        m_hallWait->start();
    }
}

void TKestrum_MainForm::HallResolveTimeout() {
    if (m_waitingForHall) {
        ContinueFirstShow();
    }
}

void TKestrum_MainForm::ContinueFirstShow() {
    // The resolve callback, the timeout and FormShow can all reach this; the flag makes only the
    // first caller go on, and stopping the timer makes a later timeout harmless.
    if (!m_waitingForHall) {
        return;
    }
    m_waitingForHall = false;
    m_hallWait->stop();
    // 6. 7.
    m_hall->SendGetRelays();
    CopyUserInfo();
    NavigateHall(0);
    m_firstShow = false;
}

void TKestrum_MainForm::LoadPictures() {
    struct TButton {
        QToolButton* button;
        const char* k;
    };
    // Each button's four pictures share one suffix. Example: btnExit with "4" uses
    // Hall\onuse4.bmp, Hall\onmousedown4.bmp, Hall\onmouseover4.bmp and Hall\nouse4.bmp below
    // SkinPath.
    const TButton buttons[] = {{m_ui->btnHallHome, ""},
                               {m_ui->btnSearch, "1"},
                               {m_ui->btnWebHome, "2"},
                               {m_ui->btnExit, "4"},
                               {m_ui->btnHelp, "5"}};
    for (const TButton& b : buttons) {
        const QString k = QString::fromLatin1(b.k);
        // The search button's down picture has always been read with a leading backslash.
        const QString down = b.button == m_ui->btnSearch
                                 ? QStringLiteral("\\Hall\\onmousedown1.bmp")
                                 : QStringLiteral("Hall\\onmousedown") + k + QStringLiteral(".bmp");
        LoadButtonPictures(b.button, SkinFile(QStringLiteral("Hall\\onuse") + k + ".bmp"),
                           SkinFile(down),
                           SkinFile(QStringLiteral("Hall\\onmouseover") + k + ".bmp"),
                           SkinFile(QStringLiteral("Hall\\nouse") + k + ".bmp"));
    }
    LoadLabel(m_ui->ImageBackGround, SkinFile(QStringLiteral("Hall\\imgkuang_03.jpg")));
    LoadButtonPictures(m_ui->btnXiaLia, SkinFile(QStringLiteral("Hall\\sanjiao_onuse.bmp")),
                       SkinFile(QStringLiteral("Hall\\sanjiao_mouse_down.bmp")),
                       SkinFile(QStringLiteral("Hall\\sanjiao_mouse_over.bmp")),
                       SkinFile(QStringLiteral("Hall\\sanjiao_no_use.bmp")));
    LoadLabel(m_ui->ImageTopLeft, SkinFile(QStringLiteral("Hall\\topleft_03.jpg")));
    LoadLabel(m_ui->ImageRightTop, SkinFile(QStringLiteral("Hall\\hall_topbg.bmp")));
    LoadLabel(m_ui->imgLoginHint, SkinFile(QStringLiteral("imgLoginHint.bmp")));
}

void TKestrum_MainForm::InitHallView() {
    // The guard makes the pictures, tray icon and lists load only once per window.
    if (m_hallViewReady) {
        return;
    }
    // 1. 2.
    LoadPictures();
    // 3.
    m_tray->SetPopupMenu(m_popupMenuExit);
    m_tray->ShowIcon();
    // 4.
    LoadHistory();
    LoadCollection();
    m_hall->SendHallRefresh();
    // 5.
    m_hallViewReady = true;
    EmbedMessenger();
    // 6.
    if (m_titleText.empty()) {
        m_titleText = BrandTitle(BrandIndex);
    }
    SetTitle(m_titleText + kHallSuffix);
    // 7. The tray hint carries the branding's name, not the configured title.
    const QString brand = BrandIndex == 1 ? QStringLiteral("Taviq-") : QStringLiteral("Lumora-");
    m_tray->SetHint(brand + UserNumber());
    const QString trayIcon = QDir(m_programFolder).filePath(QStringLiteral("dorsel.ico"));
    m_tray->SetIcon(PictureExists(trayIcon) ? QIcon(trayIcon) : QIcon());
}

void TKestrum_MainForm::EmbedMessenger() {
    m_messenger->SetHallWindow(this);
    QWidget* window = m_messenger->Window();
    if (window == nullptr) {
        return;
    }
    // Reparenting as a plain widget makes the messenger's window part of pnl8. That is why the
    // destructor frees the messenger before the panels go.
    window->setParent(m_ui->pnl8, Qt::Widget);
    m_ui->layoutPnl8->addWidget(window);
    window->show();
}

// Copies the messenger's header into the labels. It runs on the first show, on
// WM_HALL_REFRESH_USER and after a room result that leaves the room.
void TKestrum_MainForm::CopyUserInfo() {
    const TMessengerHeader header = m_messenger->Header();
    m_ui->imgMyFace->setPixmap(header.face);
    m_ui->imgUserGroup->setPixmap(header.level);
    m_ui->lblUserTick->setText(header.points);
    m_ui->lblJinBi->setText(header.coins);
    m_ui->lblMyID->setText(header.userNumber);
    m_experienceAccount = m_messenger->ExperienceAccount();
    m_expiryDate = m_messenger->ExpiryDate();
}

void TKestrum_MainForm::NavigateHall(uint32_t area) {
    if (!m_hall) {
        return;
    }
    m_areaId = area;
    // Example: area 7 for user 12345 with a nonzero level opens RoomsPageUrl followed by
    // "areaid=7&userid=12345&level=1". Area 0 opens the hall page with the user number and the
    // password hash.
    if (area > 0) {
        const QString level =
            m_messenger->UserLevel() != 0 ? QStringLiteral("&level=1") : QStringLiteral("&level=0");
        m_wbHall->Open(QUrl(Q(RoomsPageUrl) + QStringLiteral("areaid=") + QString::number(area) +
                            QStringLiteral("&userid=") + UserNumber() + level));
        return;
    }
    m_wbHall->Open(QUrl(Q(HallPageUrl) + QStringLiteral("?UserName=") + UserNumber() +
                        QStringLiteral("&PWD=") + Q(m_messenger->PasswordMD5())));
}

void TKestrum_MainForm::EnterRoom(uint32_t roomId) {
    m_hall->EnterRoom(roomId);
}

// ---- links of the panes ----

bool TKestrum_MainForm::wbHallBeforeNavigate2(const QString& address) {
    if (address == u"about:blank") {
        return false;
    }
    // The exchange and message pages on branding 1's room host are reopened with the user number
    // appended; the reopening is queued, not done inside the hook.
    const QString taviq = Q(TaviqRoomHost());
    if (address == taviq + QStringLiteral("/exchange.aspx") ||
        address == taviq + QStringLiteral("/message.aspx")) {
        const QUrl target(address + QStringLiteral("?UserID=") + UserNumber());
        Queue([this, target] { m_wbHall->Open(target); });
        return true;
    }
    if (address.contains(QStringLiteral("www."))) {
        return false;
    }
    // A room link: the scheme part, the room number, "&", a flag and "/".
    const QString rest = address.mid(7);
    const qsizetype amp = rest.indexOf(u'&');
    const QString number = amp < 0 ? rest : rest.left(amp);
    QString flag = amp < 0 ? QString() : rest.mid(amp + 1);
    uint32_t roomId = 0;
    if (!ParseRoomNumber(number, roomId)) {
        return false;
    }
    flag.remove(u'/');
    // A link without "&" gives an empty flag, which clears the room link flag.
    m_hall->SetRoomLinkFlag(flag == u"1");
    Queue([this, roomId] { EnterRoom(roomId); });
    return true;
}

bool TKestrum_MainForm::wbRoomListBeforeNavigate2(const QString& address) {
    if (address == u"about:blank" || address == Q(AreaPageUrl)) {
        return false;
    }
    // Example: "...?areaid=12&x=1" gives from at the '1' and amp at the '&', so digits is "12" and
    // area 12 opens in the hall pane. Any address with "areaid=" is taken here, even when its
    // number fails to parse or is 0.
    const qsizetype key = address.indexOf(QStringLiteral("areaid="));
    if (key >= 0) {
        const qsizetype from = key + 7;
        const qsizetype amp = address.indexOf(u'&', from);
        const QString digits = address.mid(from, amp < 0 ? -1 : amp - from);
        uint32_t area = 0;
        if (ParseRoomNumber(digits, area) && area > 0) {
            m_areaId = area;
            Queue([this, area] { NavigateHall(area); });
        }
        return true;
    }
    // Every other link from the area pane opens in the hall pane instead.
    QUrl target(address);
    const QString getPara = Q(TaviqRoomHost()) + QStringLiteral("/GetPara.aspx");
    // User groups 0 and 6 get a blank hall pane; other groups get the page with their user number
    // and password hash.
    if (address == getPara) {
        const int32_t group = m_messenger->UserGroup();
        target = group == 0 || group == 6
                     ? QUrl()
                     : QUrl(getPara + QStringLiteral("?UserID=") + UserNumber() +
                            QStringLiteral("&pwd=") + Q(m_messenger->PasswordMD5()));
    }
    Queue([this, target] {
        if (target.isEmpty()) {
            m_wbHall->OpenBlank();
        } else {
            m_wbHall->Open(target);
        }
    });
    return true;
}

// ---- buttons ----

void TKestrum_MainForm::btnHallHomeClick() {
    NavigateHall(0);
    // The hall page and the area list both go back to their start, and the hall is asked for fresh
    // data.
    m_hall->SendHallRefresh();
    m_wbDistricts->Open(QUrl(Q(AreaPageUrl)));
}

void TKestrum_MainForm::btnWebHomeClick() {
    (void)OpenWebPage(this, QUrl(Q(WebIndexUrl)));
}

void TKestrum_MainForm::btnHelpClick() {
    (void)OpenWebPage(this, QUrl(Q(UserHelpUrl)));
}

void TKestrum_MainForm::btnSearchClick() {
    m_env.runSelectNet(this);
}

void TKestrum_MainForm::btnDirectEnterClick() {
    uint32_t roomId = 0;
    // The text is trimmed first; text that does not parse, or parses to 0, enters no room.
    if (!ParseRoomNumber(m_ui->edtRoomID->text().trimmed(), roomId)) {
        roomId = 0;
    }
    if (roomId != 0) {
        EnterRoom(roomId);
    }
}

void TKestrum_MainForm::imgMyFaceClick() {
    m_messenger->RunUserSetting();
}

void TKestrum_MainForm::cbSkinSelect(int index) {
    const QString item = m_ui->cbSkin->itemText(index);
    // Only the two listed items map to a skin, 0 or 2. The choice is only saved to the client
    // settings; BrandIndex and the loaded addresses are not changed here.
    int skin = -1;
    if (item == u"粉色皮肤") {
        skin = 0;
    } else if (item == u"蓝色皮肤") {
        skin = 2;
    }
    if (skin < 0) {
        return;
    }
    TIniFile setting(ProgramPath(kClientSettingFile));
    WriteSkin(setting, skin);
    if (!setting.Save()) {
        DebugLog("MainForm: the skin choice could not be saved");
    }
    ShowInfoMessage(this, QStringLiteral("修改成功，请退出系统重新登录。"));
}

void TKestrum_MainForm::ShowHallPane() {
    m_ui->pnl2->show();
    // pnl2 and pnl8 take turns: the first holds the area list, the second the embedded messenger.
    m_ui->pnl8->hide();
    m_hall->SendHallRefresh();
}

void TKestrum_MainForm::ShowFriendsPane() {
    m_ui->pnl2->hide();
    m_ui->pnl8->show();
}

void TKestrum_MainForm::ToggleCollectionPane() {
    m_ui->pnl4->setVisible(!m_ui->pnl4->isVisible());
}

// ---- favourites and recent rooms ----

void TKestrum_MainForm::FillTree(QTreeWidget* tree, const std::vector<TRoomListEntry>& rooms) {
    // The tree is cleared and rebuilt from the list, and each item keeps its room id as
    // Qt::UserRole data for the menus and double clicks.
    tree->clear();
    for (const TRoomListEntry& room : rooms) {
        auto* item = new QTreeWidgetItem(tree);
        item->setText(0, Q(room.label));
        item->setData(0, Qt::UserRole, room.roomId);
    }
}

void TKestrum_MainForm::AddCollection(uint32_t roomId, const std::string& label) {
    if (!m_collection.AddCollection(roomId, label)) {
        DebugLog("MainForm: the favourite rooms could not be saved");
    }
    LoadCollection();
}

void TKestrum_MainForm::AddHistory(uint32_t roomId, const std::string& label) {
    // Unlike AddCollection, any exception from saving or reloading is caught here and only logged.
    try {
        if (!m_history.AddHistory(roomId, label)) {
            DebugLog("MainForm: the recent rooms could not be saved");
        }
        LoadHistory();
    } catch (...) {
        DebugLog("MainForm: the recent rooms could not be updated");
    }
}

void TKestrum_MainForm::LoadCollection() {
    FillTree(m_ui->tvCollection, m_collection.Load());
}

void TKestrum_MainForm::LoadHistory() {
    FillTree(m_ui->tvHistory, m_history.Load());
}

void TKestrum_MainForm::DeleteCollection(uint32_t roomId) {
    if (!m_collection.Delete(roomId)) {
        DebugLog("MainForm: the favourite rooms could not be saved");
    }
}

void TKestrum_MainForm::DeleteHistory(uint32_t roomId) {
    if (!m_history.Delete(roomId)) {
        DebugLog("MainForm: the recent rooms could not be saved");
    }
}

void TKestrum_MainForm::RelabelRoom(uint32_t roomId, const std::string& label) {
    // Each list is loaded from its file to check for the room, so a room that is in neither list
    // is not added by a relabel.
    const auto listed = [roomId](const std::vector<TRoomListEntry>& rooms) {
        return std::any_of(rooms.begin(), rooms.end(),
                           [roomId](const TRoomListEntry& r) { return r.roomId == roomId; });
    };
    if (listed(m_collection.Load())) {
        AddCollection(roomId, label);
    }
    if (listed(m_history.Load())) {
        AddHistory(roomId, label);
    }
}

// ---- served to the room window ----

void TKestrum_MainForm::SetMoneyLabels(const QString& coins, const QString& points) {
    m_ui->lblJinBi->setText(coins);
    m_ui->lblUserTick->setText(points);
}

void TKestrum_MainForm::ShowMessageBox(const QString& caption, const QString& text) {
    ::ShowMessageBox({nullptr, caption, text, TMsgButtons::Ok, TMsgIcon::None});
}

// ---- IHallHost ----

void TKestrum_MainForm::PostHallMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    PostWindowMessage(this, message, wParam, lParam);
}

void TKestrum_MainForm::ShowHint(const std::string& text) {
    m_ui->lblLoginHint->setText(Q(text));
    m_ui->pnlLoginHint->adjustSize();
    const QRect area = centralWidget()->rect();
    // Centres the panel in the central widget. Example: an area of 800x600 has its centre at (399,
    // 299), and a 200x50 panel has its centre at (99, 24), so the panel moves to (300, 275).
    m_ui->pnlLoginHint->move(area.center() - m_ui->pnlLoginHint->rect().center());
    m_ui->pnlLoginHint->show();
    m_ui->pnlLoginHint->raise();
}

void TKestrum_MainForm::SetHintText(const std::string& text) {
    m_ui->lblLoginHint->setText(Q(text));
    if (m_ui->pnlLoginHint->isVisible()) {
        ShowHint(text); // sized to the new text and centred again
    }
}

void TKestrum_MainForm::HideHint() {
    m_ui->pnlLoginHint->hide();
}

void TKestrum_MainForm::ShowOnlineCount(uint16_t count) {
    m_ui->lblCurUserOnline->setText(QStringLiteral("当前在线人数：") + QString::number(count));
}

void TKestrum_MainForm::SetTitle(const std::string& title) {
    setWindowTitle(Q(title));
    SetApplicationTitle(Q(title));
}

void TKestrum_MainForm::ShowFromTray() {
    if (isMinimized()) {
        // A minimised window comes back maximised rather than at its earlier size.
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
    }
    show();
    raise();
    activateWindow();
}

void TKestrum_MainForm::HideToTray() {
    // Without a system tray a hidden window could not be brought back: it is minimised only.
    if (TCoolTrayIcon::Available()) {
        hide();
    } else if (!isMinimized()) {
        showMinimized();
    }
}

void TKestrum_MainForm::TrayDoubleClick() {
    // A visible, unminimised window goes to the tray; any other state brings it back.
    if (isVisible() && !isMinimized()) {
        HideToTray();
    } else {
        ShowFromTray();
    }
}

IHallRoomWindow& TKestrum_MainForm::PrepareRoomWindow() {
    // The room window is made on first need and then kept, hidden until used. Its title and
    // account expiry are refreshed on every call.
    if (!m_roomWindow) {
        m_roomWindow = m_parts.makeRoomWindow(*this);
        m_roomWindow->Hide();
    }
    m_roomWindow->SetTitleText(m_titleText);
    m_roomWindow->SetAccountExpiry(m_experienceAccount, m_expiryDate);
    return *m_roomWindow;
}

// ---- window messages ----

bool TKestrum_MainForm::event(QEvent* event) {
    // Posted window messages arrive as TWindowMessageEvent and are consumed here; every other
    // event goes to QMainWindow.
    if (event->type() == TWindowMessageEvent::EventType()) {
        const auto* m = static_cast<TWindowMessageEvent*>(event);
        HandleWindowMessage(m->Message(), m->WParam(), m->LParam());
        return true;
    }
    return QMainWindow::event(event);
}

void TKestrum_MainForm::HandleWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
        case WM_HALL_REFRESH_USER:
            CopyUserInfo();
            return;
        case WM_INVITE_FRIENDS:
        // Friend and search requests are passed on unchanged to the messenger's own message
        // target.
        case WM_OPEN_SEARCH:
        case WM_ADD_FRIEND:
            PostWindowMessage(m_messenger->MessageTarget(), message, wParam, lParam);
            return;
        case WM_HALL_SET_POINTS:
            // The room's points are the room account's: the hall's own values (the messenger's)
            // are not overwritten with them, so the header can show those again after the room.
            return;
        case WM_HALL_AV_CHAT:
            m_messenger->OpenAVChat(static_cast<uint32_t>(wParam));
            return;
        case WM_HALL_SYNC_RING:
            if (m_roomWindow) {
                m_roomWindow->SetDisableLoginRing(m_messenger->DisableLoginRing());
            }
            return;
        case WM_HALL_VIEW_USER:
            m_messenger->ShowUserInfo(static_cast<uint32_t>(wParam));
            return;
        case WM_HALL_SYNC_PASSWORD:
            if (m_roomWindow) {
                m_messenger->SetPasswordMD5(m_roomWindow->ParamPasswordMD5());
            }
            return;
        default:
            m_hall->HandleWindowMessage(message, wParam, lParam);
            // In a room the header showed the room's account; back in the hall, its own.
            if (message == WM_HALL_ROOM_RESULT && m_hall->RoomID() == 0) {
                CopyUserInfo();
            }
            return;
    }
}

// ---- closing, minimising ----

void TKestrum_MainForm::closeEvent(QCloseEvent* event) {
    // FormCloseQuery: inside a room the close request only leaves the room (FormClose).
    if (m_hall->RoomID() != 0) {
        event->ignore();
        m_hall->BackToHall();
        return;
    }
    // Any answer other than exit or change user cancels the close.
    switch (m_env.runExitDialog(this)) {
        case TfrmExit::ChoiceExit:
            break;
        case TfrmExit::ChoiceChangeUser:
            // Changing user keeps the window open and runs the messenger's login again.
            event->ignore();
            m_messenger->RunLogin();
            return;
        default:
            event->ignore();
            return;
    }
    // FormClose in the hall: the program ends.
    m_terminating = true;
    // The skin is switched off and the hall pane blanked before the close is accepted.
    m_skin->SetActive(false);
    m_wbHall->OpenBlank();
    event->accept();
    // A chat or file window still open must not keep the program alive.
    m_env.quit();
}

void TKestrum_MainForm::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized() && TCoolTrayIcon::Available()) {
        // Minimising hides the window to the tray, after the state change is done.
        Queue([this] {
            // The state is checked again when the queued work runs, so a window restored in the
            // meantime stays shown.
            if (isMinimized()) {
                hide();
            }
        });
    }
}
