#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <functional>

class QWidget;
class TWebPane;

// A pane of the room window that we write HTML into (public, private, loudspeaker, banner and
// background panes), as the window sees it; tests give the window a fake that keeps the HTML.
// User-interface thread only.
class IRoomPane {
public:
    // Takes the address of a link the user followed; true when it took the link.
    using TBeforeNavigate = std::function<bool(const QString& address)>;
    using TRightClick = std::function<void(const QPoint& globalPos)>;

    virtual ~IRoomPane() = default;
    virtual QWidget* Widget() = 0;
    // The empty page ("about:blank").
    virtual void OpenBlank() = 0;
    // The document's write, and the body's inner HTML followed by the HTML. False when the
    // document could not be written to (the window then writes the pane's page anew).
    [[nodiscard]] virtual bool Write(const QString& html) = 0;
    [[nodiscard]] virtual bool Append(const QString& html) = 0;
    virtual void ClearBody() = 0;
    virtual void ScrollToEnd() = 0;
    // One of our own fixed scripts.
    virtual void RunScript(const QString& script) = 0;
    // Copies the selected text to the clipboard.
    virtual void Copy() = 0;
    // The address of the link under the mouse, empty when none (the pane's status text).
    [[nodiscard]] virtual QString HoveredLink() const = 0;
    virtual void SetOnBeforeNavigate(TBeforeNavigate handler) = 0;
    // A right-button release over the pane.
    virtual void SetOnRightClick(TRightClick handler) = 0;
};

// The pane on TWebPane: a child object of the view it makes inside `parent`, so Qt frees both
// with the parent.
class TRoomWebPane final : public QObject, public IRoomPane {
    Q_OBJECT

public:
    explicit TRoomWebPane(QWidget* parent);

    QWidget* Widget() override;
    void OpenBlank() override;
    bool Write(const QString& html) override;
    bool Append(const QString& html) override;
    void ClearBody() override;
    void ScrollToEnd() override;
    void RunScript(const QString& script) override;
    void Copy() override;
    QString HoveredLink() const override;
    void SetOnBeforeNavigate(TBeforeNavigate handler) override;
    void SetOnRightClick(TRightClick handler) override;

private:
    TWebPane* m_view;
    TRightClick m_onRightClick;
};

// Makes the pane shown inside `parent` (one of the window's pane placeholders).
using TRoomPaneFactory = std::function<IRoomPane*(QWidget* parent)>;
[[nodiscard]] TRoomPaneFactory WebRoomPanes();
