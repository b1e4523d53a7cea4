#pragma once

#include <QDialog>
#include <QString>

#include <array>
#include <memory>
#include <string>

namespace Ui {
class frmSetSalutatory;
}

// "设置欢迎词": the room's three welcome texts and its system whisper, joined with "-". Created
// once by the room window; it keeps the room's last text. User-interface thread.
class TfrmSetSalutatory : public QDialog {
    Q_OBJECT

public:
    explicit TfrmSetSalutatory(QWidget* owner);
    ~TfrmSetSalutatory() override;

    void SetOwnId(uint32_t id) { m_ownId = id; }
    [[nodiscard]] std::array<QString, 4> Texts() const;
    void SetTexts(const std::array<QString, 4>& texts);
    // The room's joined text (3102) and the edits from it.
    void Keep(const std::string& text) { m_text = text; }
    [[nodiscard]] const std::string& Text() const { return m_text; }
    [[nodiscard]] bool Changed() const { return m_changed; }

    // "确定": refuses markup and "-" with a box; else joins, marks changed, closes with OK.
    void btnOkClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::frmSetSalutatory> m_ui;
    uint32_t m_ownId = 0;
    std::string m_text;
    bool m_changed = false;
};
