/*
 * Adapts a TWebPane view to IRoomPane by forwarding each call to it. The constructor makes the
 * view inside the parent, puts it in the parent's layout and turns its context-menu requests into
 * right-click calls.
 */
#include "room/uRoomPane.h"

#include "platform/uWebPane.h"

#include <QLayout>
#include <QVBoxLayout>
#include <QWidget>

TRoomWebPane::TRoomWebPane(QWidget* parent)
    : m_view(new TWebPane(parent)) {
    // Parented to its own view, this object is deleted with the view, and so with the parent.
    setParent(m_view);
    if (parent != nullptr) {
        // A new QVBoxLayout installs itself on the parent, so the layout() call below is never
        // null.
        if (parent->layout() == nullptr) {
            auto* layout = new QVBoxLayout(parent);
            layout->setContentsMargins(0, 0, 0, 0);
        }
        parent->layout()->addWidget(m_view);
    }
    connect(m_view, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        if (m_onRightClick) {
            // The view reports the position in its own coordinates; the handler takes screen
            // coordinates.
            m_onRightClick(m_view->mapToGlobal(pos));
        }
    });
}

QWidget* TRoomWebPane::Widget() {
    return m_view;
}

void TRoomWebPane::OpenBlank() {
    m_view->OpenBlank();
}

bool TRoomWebPane::Write(const QString& html) {
    // Writes are queued until the page takes them; they do not fail here.
    m_view->Write(html);
    return true;
}

bool TRoomWebPane::Append(const QString& html) {
    m_view->Append(html);
    return true;
}

void TRoomWebPane::ClearBody() {
    m_view->ClearBody();
}

void TRoomWebPane::ScrollToEnd() {
    m_view->ScrollToEnd();
}

void TRoomWebPane::RunScript(const QString& script) {
    m_view->RunScript(script);
}

void TRoomWebPane::Copy() {
    m_view->Copy();
}

QString TRoomWebPane::HoveredLink() const {
    return m_view->HoveredLink();
}

void TRoomWebPane::SetOnBeforeNavigate(TBeforeNavigate handler) {
    m_view->SetOnBeforeNavigate(std::move(handler));
}

void TRoomWebPane::SetOnRightClick(TRightClick handler) {
    m_onRightClick = std::move(handler);
}

TRoomPaneFactory WebRoomPanes() {
    // The caller gets a raw pointer, but the Qt parent chain frees it.
    return [](QWidget* parent) -> IRoomPane* { return new TRoomWebPane(parent); };
}
