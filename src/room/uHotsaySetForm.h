#pragma once

#include <QDialog>
#include <QStringList>

#include <filesystem>
#include <memory>

namespace Ui {
class HotsaySetForm;
}

// "设置快捷发言": the quick phrases of the room's input box, saved zipped as
// "Setting\HotSay.oskel". Created once by the room window. User-interface thread.
class THotsaySetForm : public QDialog {
    Q_OBJECT

public:
    explicit THotsaySetForm(QWidget* owner);
    ~THotsaySetForm() override;

    [[nodiscard]] const QStringList& Phrases() const { return m_phrases; }
    [[nodiscard]] bool Saved() const { return m_saved; }

    void FillPhraseList();
    void cbHotSayChange();
    void memoHotSayChange();
    void btnAddClick();
    void btnDelClick();
    void btnApplyClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::HotsaySetForm> m_ui;
    std::filesystem::path m_file;
    QStringList m_phrases;
    bool m_saved = false;
};
