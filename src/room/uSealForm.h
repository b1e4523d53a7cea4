#pragma once

#include "room/uRoomSeals.h"

#include <QDialog>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TIconPage;

namespace Ui {
class fmSeal;
}

// "盖章": the seals on five pages by class; a double click on a chosen seal puts it on the
// target and the form stays open. Shown without waiting. User-interface thread.
class TfmSeal : public QDialog {
    Q_OBJECT

public:
    // TfmSeal::OnGiveSeal: target, seal, count (always 1).
    using TGiveSeal = std::function<void(uint32_t target, int32_t sealId, uint8_t count)>;

    explicit TfmSeal(QWidget* parent = nullptr);
    ~TfmSeal() override;

    // LoadSeals: once, when the room window creates the form.
    void LoadSeals(const TSealTable& seals);
    // ClearSeals: the copies go and the pages empty.
    void ClearSeals();
    void SetTarget(uint32_t userId) { m_target = userId; }
    void SetOnGiveSeal(TGiveSeal give) { m_onGiveSeal = std::move(give); }

    [[nodiscard]] uint32_t Target() const { return m_target; }
    [[nodiscard]] const std::vector<TSealIcon>& Icons() const { return m_icons; }
    [[nodiscard]] Ui::fmSeal& UiForm() { return *m_ui; }
    // The list view of page 1..5.
    [[nodiscard]] TIconPage* Page(int page) const;

    // The published handlers: hovering an item (its index in Icons), a click on a page at a
    // point of its list, a double click.
    void FormShow();
    void SealMouseMove(size_t icon);
    void SealClick(int page, QPoint point);
    void SealDblClick(int page);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<Ui::fmSeal> m_ui;
    std::vector<TSealIcon> m_icons;
    uint32_t m_target = 0;
    TGiveSeal m_onGiveSeal;
};
