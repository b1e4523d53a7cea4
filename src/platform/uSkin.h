#pragma once

#include <QString>

// The skin of the whole process in place of the skin component: a Qt style sheet file applied to
// the application while the skin is on. A relative url(...) in the sheet is taken relative to
// the sheet's own folder. User-interface thread.
class TSkinData {
public:
    TSkinData() = default;
    ~TSkinData();
    TSkinData(const TSkinData&) = delete;
    TSkinData& operator=(const TSkinData&) = delete;

    // Switching on applies the sheet of the skin file (none: the application's own look);
    // switching off takes the sheet away.
    void SetActive(bool on);
    [[nodiscard]] bool Active() const { return m_active; }
    // Reads the sheet; a file that cannot be read gives no sheet. Applied at once while on.
    void SetSkinFile(const QString& file);
    [[nodiscard]] const QString& SkinFile() const { return m_file; }
    [[nodiscard]] const QString& StyleSheet() const { return m_sheet; }

private:
    void Apply() const;

    bool m_active = false;
    QString m_file;
    QString m_sheet;
};

// The sheet with every relative url(...) made absolute against `folder`.
[[nodiscard]] QString ResolveSheetUrls(const QString& sheet, const QString& folder);
