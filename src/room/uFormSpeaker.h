#pragma once

#include "room/uRoomDialogs.h"
#include "room/uRoomPane.h"

#include <QDialog>

#include <memory>
#include <optional>
#include <string>

class TSPMsgEditor;

namespace Ui {
class FormSpeaker;
}

// The loudspeaker composer "小喇叭": the notice, the editor, and an options panel (kind,
// background, repeat count, preview) that is not shown, so every line goes out small, without
// background and once. Created once and kept; its values stay between uses.
// User-interface thread.
class TFormSpeaker : public QDialog {
    Q_OBJECT

public:
    // `makePane` makes the preview panes wbSpeakView and wbBack.
    TFormSpeaker(QWidget* owner, const TRoomPaneFactory& makePane);
    ~TFormSpeaker() override;

    void Setup(const TSpeakerSetup& setup);
    [[nodiscard]] TSPMsgEditor& Editor() { return *m_editor; }
    // The line as it would go out now.
    [[nodiscard]] TSpeakerLine Line() const;

    [[nodiscard]] uint8_t Kind() const { return m_kind; }
    [[nodiscard]] int Background() const { return m_background; }
    [[nodiscard]] int Repeat() const { return m_repeat; }
    [[nodiscard]] int PreviewHeight() const;

    // rbSSpeak / rbBSpeak, cbBgSelect, sedtRtCount.
    void SelectKind(uint8_t kind);
    void SelectBackground(int index);
    // A navigation of the preview pane; true when it was taken (cancelled).
    bool wbSpeakViewBeforeNavigate(const QString& address);

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::FormSpeaker> m_ui;
    TSPMsgEditor* m_editor = nullptr; // child widget
    IRoomPane* m_speakView = nullptr; // owned by its placeholder
    IRoomPane* m_back = nullptr;
    TSpeakerSetup m_setup;
    int m_background = 0;
    int m_repeat = 1;
    uint8_t m_kind = 0;
};
