#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class QSystemTrayIcon;

// The notification-area icon of the main window. Where the desktop has no system tray the icon
// is never shown and Available() is false, so the window must not hide itself into it.
// User-interface thread.
class TCoolTrayIcon : public QObject {
    Q_OBJECT

public:
    explicit TCoolTrayIcon(QObject* parent = nullptr);
    ~TCoolTrayIcon() override;

    // Whether the desktop has a system tray. Tests fix the answer with SetAvailableForTests.
    [[nodiscard]] static bool Available();
    static void SetAvailableForTests(std::optional<bool> available);

    void SetIcon(const QIcon& icon);
    [[nodiscard]] const QIcon& Icon() const { return m_icon; }
    void SetHint(const QString& hint);
    [[nodiscard]] const QString& Hint() const { return m_hint; }
    // Not owned.
    void SetPopupMenu(QMenu* menu);
    [[nodiscard]] QMenu* PopupMenu() const { return m_menu; }
    // Shown only where a tray exists; IconVisible() tells whether it was asked for.
    void ShowIcon();
    void HideIcon();
    [[nodiscard]] bool IconVisible() const { return m_visible; }

signals:
    void DoubleClick();

private:
    void Sync();

    QSystemTrayIcon* m_tray = nullptr; // made when a tray exists
    QPointer<QMenu> m_menu;
    QIcon m_icon;
    QString m_hint;
    bool m_visible = false;
};
