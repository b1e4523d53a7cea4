/*
 * Maps registry-style keys and values onto a QSettings INI file, either the per-user default file
 * or a given one. A backslash-separated key becomes a slash-separated settings group; OpenKey
 * stores that group, and every value call prefixes its name with it through Path, so reads and
 * writes act on the key opened last. Opening a key writes nothing: a group appears in the file
 * only once a value below it is written.
 */
#include "platform/uRegistry.h"

#include <QSettings>
#include <QStringList>

namespace {

QString GroupOf(const QString& key) {
    // "\Software\A\B\" splits into Software, A and B, dropping the empty ends, and joins to
    // "Software/A/B".
    QStringList parts = key.split(u'\\', Qt::SkipEmptyParts);
    for (QString& p : parts) {
        p.replace(u'/', u'_'); // a slash would open another level of the group
    }
    return parts.join(u'/');
}

} // namespace

TRegistry::TRegistry()
    : m_settings(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                             QStringLiteral("Oskel"), QStringLiteral("Zephane"))) {
}

TRegistry::TRegistry(const QString& file)
    : m_settings(std::make_unique<QSettings>(file, QSettings::IniFormat)) {
}

TRegistry::~TRegistry() = default;

bool TRegistry::OpenKey(const QString& key, bool create) {
    const QString group = GroupOf(key);
    // With create set nothing is checked or written; the group comes into being with its first
    // value.
    if (!create && !KeyExists(key)) {
        return false;
    }
    m_key = group;
    return true;
}

void TRegistry::CloseKey() {
    m_key.clear();
}

bool TRegistry::KeyExists(const QString& key) const {
    const QString group = GroupOf(key);
    // An empty group, as from "\" alone, is the root and always counts as existing.
    if (group.isEmpty()) {
        return true;
    }
    // The trailing slash keeps a group "Soft" from matching keys under "Software/".
    const QString prefix = group + u'/';
    const QStringList keys = m_settings->allKeys();
    for (const QString& k : keys) {
        if (k.startsWith(prefix)) {
            return true;
        }
    }
    return false;
}

QString TRegistry::Path(const QString& name) const {
    QString leaf = name;
    // A slash in a value name would make a subgroup, so "a/b" is stored as "a_b".
    leaf.replace(u'/', u'_');
    return m_key.isEmpty() ? leaf : m_key + u'/' + leaf;
}

bool TRegistry::ValueExists(const QString& name) const {
    return m_settings->contains(Path(name));
}

QString TRegistry::ReadString(const QString& name, const QString& def) const {
    return m_settings->value(Path(name), def).toString();
}

int TRegistry::ReadInteger(const QString& name, int def) const {
    bool ok = false;
    // A missing or non-numeric value makes toInt fail, and def is returned.
    const int value = m_settings->value(Path(name)).toInt(&ok);
    return ok ? value : def;
}

bool TRegistry::ReadBool(const QString& name, bool def) const {
    const QVariant v = m_settings->value(Path(name));
    return v.isValid() ? v.toBool() : def;
}

void TRegistry::WriteString(const QString& name, const QString& value) {
    m_settings->setValue(Path(name), value);
}

void TRegistry::WriteInteger(const QString& name, int value) {
    m_settings->setValue(Path(name), value);
}

void TRegistry::WriteBool(const QString& name, bool value) {
    m_settings->setValue(Path(name), value);
}

void TRegistry::DeleteValue(const QString& name) {
    m_settings->remove(Path(name));
}

void TRegistry::Flush() {
    m_settings->sync();
}
