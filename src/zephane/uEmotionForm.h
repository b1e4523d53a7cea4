#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class QTimer;

namespace Ui {
class EmotionForm;
}

// A sheet of the picker: 15 columns by 7 rows of 30 x 30 pixel cells.
constexpr int kEmotionColumns = 15;
constexpr int kEmotionRows = 7;
constexpr int kEmotionCell = 30;
constexpr int kEmotionsPerPage = kEmotionColumns * kEmotionRows;
constexpr int kEmotionCheckMs = 200;

// The page layout and number ranges of "Emotion\EmConfig.Ini".
struct TEmotionConfig {
    int32_t SysCount = 1;
    int32_t SysStartId = 0;
    int32_t SysEndId = 0;
    int32_t VipCount = 1;
    int32_t VipStartId = 0;
    int32_t VipEndId = 0;
};
// Missing file or keys give the defaults above.
[[nodiscard]] TEmotionConfig ReadEmotionConfig(const QString& file);

enum class TEmotionKind : uint8_t { System = 0, Vip = 1 };

// The emoticon number a click on cell `hot` picks; -1 for no hot cell on the system kind.
[[nodiscard]] int32_t EmotionPickNumber(TEmotionKind kind, int32_t hot, const TEmotionConfig& c,
                                        int32_t vipPage);
// The number whose picture the preview shows for a cell.
[[nodiscard]] int32_t EmotionPreviewNumber(TEmotionKind kind, int32_t cell, const TEmotionConfig& c,
                                           int32_t vipPage);
// Whether the cell gets the hot frame: its range on the page, compared as whole numbers.
[[nodiscard]] bool EmotionHotFrameAllowed(TEmotionKind kind, int32_t cell, const TEmotionConfig& c,
                                          int32_t vipPage);

// The emoticon picker that the room's and the messenger's editors pop up: one sheet of cells a
// page, a hot frame and a preview under the mouse, a pick on a click. Created once by its
// owner, then only shown and hidden; it closes itself when it stops being the active window.
// User-interface thread.
class TEmotionForm : public QWidget {
    Q_OBJECT

public:
    // (emoticon number, always 0, picture path).
    using TOnSelect = std::function<void(int32_t number, int32_t zero, const QString& file)>;

    explicit TEmotionForm(QWidget* parent = nullptr);
    ~TEmotionForm() override;

    void SetOnSelect(TOnSelect onSelect) { m_onSelect = std::move(onSelect); }
    void ShowPage(TEmotionKind kind);
    // Shows the picker centred above the button (below it when it would leave the screen at the
    // top, never left of the screen's left edge) as the active window, which it must stay to
    // stay open.
    void PopUpAt(const QWidget& button);

    [[nodiscard]] const TEmotionConfig& Config() const { return m_config; }
    [[nodiscard]] TEmotionKind PageKind() const { return m_kind; }
    [[nodiscard]] int32_t HotCell() const { return m_hot; }
    [[nodiscard]] int32_t SysPage() const { return m_sysPage; }
    [[nodiscard]] int32_t VipPage() const { return m_vipPage; }
    [[nodiscard]] const QString& EmotionFolder() const { return m_folder; }

    // The handlers, public for tests: mouse move and click on pbImgs, the page buttons and one
    // round of TimerCheck.
    void HotTrack(int x, int y);
    void pbImgsClick();
    void bttnPriorClick();
    void bttnNextClick();
    void TimerCheckTimer();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void StepPage(int delta);
    void LoadSheet(const QString& relative);
    void DrawCellFrame(int32_t cell, QRgb colour);
    [[nodiscard]] QString PicturePath(int32_t number) const;

    std::unique_ptr<Ui::EmotionForm> m_ui;
    QTimer* m_timerCheck;
    TOnSelect m_onSelect;
    int32_t m_hot = -1;
    TEmotionKind m_kind = TEmotionKind::System;
    QString m_folder;
    TEmotionConfig m_config;
    int32_t m_sysPage = 1;
    int32_t m_vipPage = 1;
    QImage m_sheet; // the page shown, with its frames drawn in
};
