/*
 * Reads and writes section "Config" of a QSettings INI file with keys matched case-insensitively.
 * StoredKey lists the section's keys and returns the spelling already stored. Get reads through
 * that spelling, and Set reuses it, so a key that differs only in case never becomes a second
 * entry.
 */
#include "platform/settings.h"

namespace quillmark {

ConfigStore::ConfigStore(const QString& appName)
    : settings_(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, appName, appName)) {}

ConfigStore ConfigStore::AtPath(const QString& iniPath) {
    return ConfigStore(std::make_unique<QSettings>(iniPath, QSettings::IniFormat));
}

// Empty when no key matches; beginGroup and endGroup are paired, so the settings' group is left as
// found.
QString ConfigStore::StoredKey(const QString& key) const {
    settings_->beginGroup(QStringLiteral("Config"));
    const QStringList keys = settings_->childKeys();
    settings_->endGroup();
    for (const QString& k : keys)
        if (k.compare(key, Qt::CaseInsensitive) == 0) return k;
    return {};
}

QString ConfigStore::Get(const QString& key, const QString& def) const {
    const QString stored = StoredKey(key);
    if (stored.isEmpty()) return def;
    return settings_->value(QStringLiteral("Config/") + stored, def).toString();
}

void ConfigStore::Set(const QString& key, const QString& value) {
    const QString stored = StoredKey(key);
    // A key not yet stored is written under the caller's spelling.
    settings_->setValue(QStringLiteral("Config/") + (stored.isEmpty() ? key : stored), value);
}

} // namespace quillmark
