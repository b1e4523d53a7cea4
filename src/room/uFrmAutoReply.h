#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <memory>

namespace Ui {
class frmAutoReply;
}

// "自动回复设置": the reply to whispers, chosen from or added to a history kept in
// "Setting\AutoReply<id>.oskel". Made per use. User-interface thread.
class TfrmAutoReply : public QDialog {
    Q_OBJECT

public:
    explicit TfrmAutoReply(QWidget* owner);
    ~TfrmAutoReply() override;

    void SetValues(bool on, const QString& text, uint32_t ownId);
    [[nodiscard]] bool On() const { return m_on; }
    [[nodiscard]] const QString& Text() const { return m_text; }
    [[nodiscard]] QStringList History() const;

    void FormShow();
    void cbReplyChange();
    void btnClearAllClick();
    void btnOKClick();

private:
    std::unique_ptr<Ui::frmAutoReply> m_ui;
    uint32_t m_ownId = 0;
    bool m_on = false;
    QString m_text;
};
