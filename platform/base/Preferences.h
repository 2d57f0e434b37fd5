// The per-application preferences store: Booleans, Integers and strings under text keys, with a
// registered-defaults layer that is never persisted. Every change is written through to a file in
// the config directory atomically (temporary file, flush, rename). platform/base; safe from any
// thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "platform/base/Url.h"

namespace korvane {

class Preferences {
public:
    using Value = std::variant<bool, std::int64_t, std::string>;

    // The application's store, Directories::configDirectory()/preferences. Made on first use.
    static Preferences& standard();

    // A store kept in `file`. Nothing is read until the first access. A file that cannot be parsed
    // reads as empty; it is renamed aside (nothing lost) and a console line says where.
    explicit Preferences(Url file);

    // Absent keys read as false / 0 / nothing. Stored values win over registered defaults.
    bool boolForKey(const std::string& key);
    std::int64_t integerForKey(const std::string& key);
    std::optional<std::string> stringForKey(const std::string& key);
    std::optional<Value> objectForKey(const std::string& key);

    void setBool(const std::string& key, bool value);
    void setInteger(const std::string& key, std::int64_t value);
    void setString(const std::string& key, const std::string& value);
    void removeObjectForKey(const std::string& key);

    // Adds to the defaults layer, which lives in memory only and is registered again at each launch.
    void registerDefaults(const std::map<std::string, Value>& defaults);

    const Url& fileURL() const { return m_file; }

private:
    void loadIfNeeded();
    void store(const std::string& key, std::optional<Value> value);
    std::optional<Value> lookup(const std::string& key);

    Url m_file;
    std::mutex m_mutex;
    bool m_loaded = false;
    std::map<std::string, Value> m_stored;
    std::map<std::string, Value> m_registered;
};

}  // namespace korvane
