#pragma once

#include "room/uRoomGiftLink.h"
#include "room/uRoomGifts.h"

#include <QPoint>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QListWidget;
class QListWidgetItem;
class TIconPage;
class TFormBigRoom;
class TfmBatchGift;
class TfmCancelSealTip;
class TfmLeftGift;
class TfmRewordGift;
class TfmSeal;
class TfrmGiftVi;
class TfrmGiftViewer;

// The room window's side of gifts, seals and exchanges: what the three features ask of the
// window besides its feature host (the private and top panes, labels, sound, the gift box), the
// gift pages, and the gift and seal windows, each made on first use and kept. Owned by the room
// window. User-interface thread.
class TRoomGiftWindows final : public IRoomGiftHost {
public:
    explicit TRoomGiftWindows(TFormBigRoom& window);
    ~TRoomGiftWindows() override;

    // ---- IRoomGiftHost ----
    void AppendPrivateHtml(const std::string& html) override;
    void SetTopBackground(const std::string& fileUrl) override;
    void ClearTopBody() override;
    void WriteTop(const std::string& html) override;
    void ShowMoney(std::optional<int64_t> coins, std::optional<int64_t> points) override;
    void ReportMoney() override;
    void OpenHorsePage() override;
    void PlaySound(const std::filesystem::path& file) override;
    bool SoundsOff() const override;
    void ResetGiftCount() override;
    uint32_t LinkColor() const override;
    const TSealTable& Seals() const override;
    void EnsureGiftBox() override;
    void ShowGiftBoxStatus(const QString& text) override;
    void FillGiftBox(const std::vector<std::pair<QString, QString>>& rows) override;

    // ---- The gift bar ----
    // FillGiftPages: the six pages from the gift table.
    void FillGiftPages();
    // The icons of the six pages at their places for the first page's width of now.
    void PlaceGiftPages();
    // GiftIconClick and GiftIconDblClick on an item of a page.
    void GiftIconClick(QListWidgetItem* item);
    // The gift target chosen in cbGiveTarget; nothing when none is.
    [[nodiscard]] std::optional<uint32_t> GiveTarget() const;
    // ShowGiftViewer and FillGiftList.
    void ShowGiftViewer();
    void FillGiftList(uint8_t direction, TGiftFind find, const QString& text);

    // ---- The windows ----
    void OpenBatch();                                    // btnBatchSendGiftClick
    void OpenSeal();                                     // actGiveSealExecute
    void OpenCancelSeal();                               // actCancelSealExecute
    void OpenGreeting();                                 // actRewordGiftExecute
    void ShowQuickGift(uint32_t user, const QPoint& at); // TRecvForm::btnGiftClick
    void OpenGiftBox();                                  // acShowMyGiftExecute

    // The windows once made (null before).
    [[nodiscard]] TfmRewordGift* Greeting() const { return m_greeting.get(); }
    [[nodiscard]] TfmLeftGift* QuickGift() const { return m_quickGift.get(); }
    [[nodiscard]] TfmBatchGift* Batch() const { return m_batch.get(); }
    [[nodiscard]] TfmSeal* Seal() const { return m_seal.get(); }
    [[nodiscard]] TfmCancelSealTip* CancelTip() const { return m_cancelTip.get(); }
    [[nodiscard]] TfrmGiftViewer* Viewer() const { return m_viewer.get(); }
    [[nodiscard]] TfrmGiftVi* GiftBox() const { return m_giftBox.get(); }

private:
    [[nodiscard]] std::vector<TIconPage*> Pages() const;
    [[nodiscard]] int GiftColumns() const;

    TFormBigRoom& m_window;
    std::unique_ptr<TfmRewordGift> m_greeting;
    std::unique_ptr<TfmLeftGift> m_quickGift;
    std::unique_ptr<TfmBatchGift> m_batch;
    std::unique_ptr<TfmSeal> m_seal;
    std::unique_ptr<TfmCancelSealTip> m_cancelTip;
    std::unique_ptr<TfrmGiftViewer> m_viewer;
    std::unique_ptr<TfrmGiftVi> m_giftBox;
    int m_giftColumns = 0; // the gift pages' columns their icons are placed for
};
