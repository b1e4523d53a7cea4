#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

// Modal message boxes with the platform's buttons in Chinese; the text is shown as plain text,
// whatever it holds. Tests answer them through a hook instead of a modal loop. User-interface
// thread.

enum class TMsgButtons { Ok, YesNo, OkCancel };
enum class TMsgIcon { None, Information, Question, Warning, Error };
enum class TMsgResult { Ok, Yes, No, Cancel };

struct TMessageBoxRequest {
    QPointer<QWidget> owner; // null: no owner window
    QString caption;
    QString text;
    TMsgButtons buttons = TMsgButtons::Ok;
    TMsgIcon icon = TMsgIcon::None;
    // Yes and No: No is the default button (Enter answers No).
    bool noByDefault = false;
};

// Shows the box and waits for the answer; a box closed without a button answers Ok, No or
// Cancel. The box is centred on its owner's window, or, while that is hidden, on the window
// showing (the active one, else the largest); a box without an owner on the screen.
TMsgResult ShowMessageBox(const TMessageBoxRequest& request);

// The common case: caption "提示信息", OK, no icon.
void ShowInfoMessage(QWidget* owner, const QString& text);

// The window a box of this owner is centred on; null for the screen.
[[nodiscard]] QWidget* MessageBoxAnchor(QWidget* owner);

// While set, every box goes to the hook instead of the screen.
using TMessageBoxHook = std::function<TMsgResult(const TMessageBoxRequest&)>;
void SetMessageBoxHook(TMessageBoxHook hook);
