// The per-user settings store: section "Config" of an INI file under the user's configuration folder,
// named after the executable. Keys match without regard to case.
#pragma once

#include <QSettings>
#include <QString>
#include <memory>

namespace quillmark {

class ConfigStore {
public:
    // The store of the application appName (~/.config/appName/appName.ini).
    explicit ConfigStore(const QString& appName);
    // A store in an explicit file (tests).
    static ConfigStore AtPath(const QString& iniPath);

    // The stored text of key, or def when absent.
    QString Get(const QString& key, const QString& def) const;
    // Stores under the spelling already in the store when there is one.
    void Set(const QString& key, const QString& value);
    void Sync() { settings_->sync(); }

private:
    explicit ConfigStore(std::unique_ptr<QSettings> s) : settings_(std::move(s)) {}
    QString StoredKey(const QString& key) const;
    std::unique_ptr<QSettings> settings_;
};

} // namespace quillmark
