#pragma once

#include <QString>
#include <QVariant>

#include <memory>

class QSettings;

// The current user's "registry" on QSettings: a key such as "\Software\Oskel\" is a group of the
// user's settings file of this program (an INI file in the user's configuration folder, or the
// file given). Values are texts, integers and booleans. User-interface thread.
class TRegistry {
public:
    // The default file: "Zephane.conf" below the user's configuration folder for "Oskel".
    TRegistry();
    explicit TRegistry(const QString& file);
    ~TRegistry();
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    // Backslashes separate the levels; leading and trailing ones are ignored. False when the key
    // does not exist and `create` is false.
    [[nodiscard]] bool OpenKey(const QString& key, bool create);
    void CloseKey();
    [[nodiscard]] bool KeyExists(const QString& key) const;

    [[nodiscard]] bool ValueExists(const QString& name) const;
    [[nodiscard]] QString ReadString(const QString& name, const QString& def = {}) const;
    [[nodiscard]] int ReadInteger(const QString& name, int def = 0) const;
    [[nodiscard]] bool ReadBool(const QString& name, bool def = false) const;
    void WriteString(const QString& name, const QString& value);
    void WriteInteger(const QString& name, int value);
    void WriteBool(const QString& name, bool value);
    void DeleteValue(const QString& name);
    // Writes pending changes to the file.
    void Flush();

private:
    [[nodiscard]] QString Path(const QString& name) const;

    std::unique_ptr<QSettings> m_settings;
    QString m_key; // "Software/Oskel", empty while no key is open
};
