/*
 * Wraps a QSystemTrayIcon that is made only if a tray exists at construction. Setters store the
 * icon, hint, menu and visibility, and Sync pushes all of them at once, so calls made without a
 * tray are only remembered. A double click becomes DoubleClick.
 */
#include "platform/uTrayIcon.h"

#include <QMenu>
#include <QSystemTrayIcon>

namespace {

// Empty: ask the desktop.
std::optional<bool> g_availableForTests;

} // namespace

TCoolTrayIcon::TCoolTrayIcon(QObject* parent)
    : QObject(parent) {
    if (Available()) {
        m_tray = new QSystemTrayIcon(this);
        connect(m_tray, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    if (reason == QSystemTrayIcon::DoubleClick) {
                        emit DoubleClick();
                    }
                });
    }
}

TCoolTrayIcon::~TCoolTrayIcon() = default;

bool TCoolTrayIcon::Available() {
    if (g_availableForTests) {
        return *g_availableForTests;
    }
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TCoolTrayIcon::SetAvailableForTests(std::optional<bool> available) {
    g_availableForTests = available;
}

void TCoolTrayIcon::SetIcon(const QIcon& icon) {
    m_icon = icon;
    Sync();
}

void TCoolTrayIcon::SetHint(const QString& hint) {
    m_hint = hint;
    Sync();
}

void TCoolTrayIcon::SetPopupMenu(QMenu* menu) {
    m_menu = menu;
    Sync();
}

void TCoolTrayIcon::ShowIcon() {
    m_visible = true;
    Sync();
}

void TCoolTrayIcon::HideIcon() {
    m_visible = false;
    Sync();
}

void TCoolTrayIcon::Sync() {
    if (m_tray == nullptr) {
        return;
    }
    m_tray->setIcon(m_icon);
    m_tray->setToolTip(m_hint);
    // m_menu is a QPointer, so a menu that has been deleted is passed as null.
    m_tray->setContextMenu(m_menu);
    // A null icon keeps the tray hidden even after ShowIcon; a later SetIcon shows it then.
    m_tray->setVisible(m_visible && !m_icon.isNull());
}
