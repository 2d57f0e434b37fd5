/*
 * Keeps preferences in two maps, stored values and registered defaults, and mirrors the stored one
 * to a text file with one typed entry per line. The first read or change loads the file; a change
 * then edits the map and rewrites the whole file from it. Reads and changes take the one mutex and
 * then call lookup or loadIfNeeded, which take no lock themselves and rely on the caller holding
 * it. A file that does not parse completely is set aside as a whole, not salvaged line by line.
 */
#include "platform/base/Preferences.h"

#include <charconv>
#include <ctime>
#include <sstream>

#include "platform/base/Console.h"
#include "platform/base/Directories.h"
#include "platform/base/FileManager.h"

namespace korvane {

namespace {

// The first line must equal this exactly, so changing it makes parse refuse files written before
// the change.
constexpr const char* kHeader = "korvane-preferences 1";

// Keys and strings are stored escaped so that one entry is always one line of three fields.
std::string escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            // A bare space separates the fields, so one inside a key or string is replaced: key "a
            // b" with string "x y" is written as s a\sb x\sy.
            case ' ':
                out += "\\s";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// Reverses escape. A backslash at the end, or one before an unknown letter, yields nothing, which
// makes parse refuse the whole file.
std::optional<std::string> unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out.push_back(text[i]);
            continue;
        }
        if (++i == text.size()) {
            return std::nullopt;
        }
        switch (text[i]) {
            case '\\':
                out.push_back('\\');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 's':
                out.push_back(' ');
                break;
            default:
                return std::nullopt;
        }
    }
    return out;
}

// The leading letter records the type for parseValue. A new alternative in Value needs a letter in
// both functions, since the last branch here takes for granted that a string is left.
std::string serialize(const std::map<std::string, Preferences::Value>& entries) {
    std::ostringstream out;
    out << kHeader << '\n';
    for (const auto& [key, value] : entries) {
        if (const bool* flag = std::get_if<bool>(&value)) {
            out << "b " << escape(key) << ' ' << (*flag ? 1 : 0) << '\n';
        } else if (const std::int64_t* number = std::get_if<std::int64_t>(&value)) {
            out << "i " << escape(key) << ' ' << *number << '\n';
        } else {
            out << "s " << escape(key) << ' ' << escape(std::get<std::string>(value)) << '\n';
        }
    }
    return out.str();
}

std::optional<Preferences::Value> parseValue(char type, const std::string& text) {
    if (type == 'b' && (text == "0" || text == "1")) {
        return Preferences::Value(text == "1");
    }
    if (type == 'i') {
        std::int64_t number = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
        // The whole field must be a number that fits 64 bits: "12x" stops early and is refused, as
        // is a value out of range.
        if (ec != std::errc() || end != text.data() + text.size()) {
            return std::nullopt;
        }
        return Preferences::Value(number);
    }
    if (type == 's') {
        if (auto unescaped = unescape(text)) {
            return Preferences::Value(*unescaped);
        }
    }
    return std::nullopt;
}

std::optional<std::map<std::string, Preferences::Value>> parse(const std::string& contents) {
    std::istringstream in(contents);
    std::string line;
    if (!std::getline(in, line) || line != kHeader) {
        return std::nullopt;
    }
    std::map<std::string, Preferences::Value> entries;
    while (std::getline(in, line)) {
        auto firstSpace = line.find(' ');
        auto secondSpace = line.find(' ', firstSpace + 1);
        // With no space in the line, firstSpace is npos and adding 1 wraps to 0; such a line is
        // refused here, as is a type longer than one letter. An empty string value passes, because
        // its line still ends with the second space.
        if (firstSpace != 1 || secondSpace == std::string::npos) {
            return std::nullopt;
        }
        auto key = unescape(line.substr(2, secondSpace - 2));
        auto value = parseValue(line[0], line.substr(secondSpace + 1));
        if (!key || !value) {
            return std::nullopt;
        }
        // If a key is repeated, the last line wins.
        entries[*key] = *value;
    }
    return entries;
}

std::string asideName(const std::string& path) {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &parts);
    std::string candidate = path + ".corrupt-" + stamp;
    // Files set aside within the same second still get different names: the second ends in "-2",
    // the third in "-3".
    for (int n = 2; FileManager::fileExistsAtPath(candidate); ++n) {
        candidate = path + ".corrupt-" + stamp + "-" + std::to_string(n);
    }
    return candidate;
}

}  // namespace

Preferences& Preferences::standard() {
    // Never destroyed: see platform/dispatch/DispatchQueue.h.
    static auto* preferences =
        new Preferences(Directories::configDirectory().appendingPathComponent("preferences"));
    return *preferences;
}

Preferences::Preferences(Url file) : m_file(std::move(file)) {}

void Preferences::loadIfNeeded() {
    if (m_loaded) {
        return;
    }
    // Set before reading, so the file is tried only once per object, whether it turns out absent,
    // readable or damaged.
    m_loaded = true;
    if (!FileManager::fileExistsAtPath(m_file.path())) {
        return;
    }
    auto contents = FileManager::readContents(m_file);
    auto entries = contents ? parse(*contents) : std::nullopt;
    if (entries) {
        m_stored = std::move(*entries);
        return;
    }
    // Keep the unreadable file for whoever wants to look at it, and go on with defaults.
    const std::string aside = asideName(m_file.path());
    auto moved = FileManager::moveItem(m_file, Url::fileURLWithPath(aside));
    consoleLog(
        "Preferences file " + m_file.path() + " could not be read; " +
        (moved ? "kept it as " + aside : "left it in place (" + moved.error().localizedDescription() + ")") +
        " and started from the defaults");
}

// The caller holds m_mutex. A stored value hides a registered default even when it is false, 0 or
// an empty string.
std::optional<Preferences::Value> Preferences::lookup(const std::string& key) {
    loadIfNeeded();
    if (auto it = m_stored.find(key); it != m_stored.end()) {
        return it->second;
    }
    if (auto it = m_registered.find(key); it != m_registered.end()) {
        return it->second;
    }
    return std::nullopt;
}

std::optional<Preferences::Value> Preferences::objectForKey(const std::string& key) {
    std::lock_guard lock(m_mutex);
    return lookup(key);
}

// Converts whatever type is found: a number is true unless it is 0, a string only in the exact
// spellings below, so "Yes" or "on" reads as false.
bool Preferences::boolForKey(const std::string& key) {
    std::lock_guard lock(m_mutex);
    auto value = lookup(key);
    if (!value) {
        return false;
    }
    if (const bool* flag = std::get_if<bool>(&*value)) {
        return *flag;
    }
    if (const std::int64_t* number = std::get_if<std::int64_t>(&*value)) {
        return *number != 0;
    }
    const auto& text = std::get<std::string>(*value);
    return text == "YES" || text == "yes" || text == "true" || text == "TRUE" || text == "1";
}

std::int64_t Preferences::integerForKey(const std::string& key) {
    std::lock_guard lock(m_mutex);
    auto value = lookup(key);
    if (!value) {
        return 0;
    }
    if (const bool* flag = std::get_if<bool>(&*value)) {
        return *flag ? 1 : 0;
    }
    if (const std::int64_t* number = std::get_if<std::int64_t>(&*value)) {
        return *number;
    }
    const auto& text = std::get<std::string>(*value);
    std::int64_t number = 0;
    // Takes a leading number and ignores the rest, so "12px" gives 12; text that starts with no
    // number, or with one out of range, leaves 0.
    std::from_chars(text.data(), text.data() + text.size(), number);
    return number;
}

std::optional<std::string> Preferences::stringForKey(const std::string& key) {
    std::lock_guard lock(m_mutex);
    auto value = lookup(key);
    if (!value) {
        return std::nullopt;
    }
    if (const std::string* text = std::get_if<std::string>(&*value)) {
        return *text;
    }
    if (const std::int64_t* number = std::get_if<std::int64_t>(&*value)) {
        return std::to_string(*number);
    }
    return std::get<bool>(*value) ? "1" : "0";
}

// The setters and removeObjectForKey all end here, which is why they take no lock. No value means
// erase, after which a registered default for the key shows again.
void Preferences::store(const std::string& key, std::optional<Value> value) {
    std::lock_guard lock(m_mutex);
    // Must come before the edit: the whole map is written out below, so entries not yet loaded
    // would vanish from the file.
    loadIfNeeded();
    if (value) {
        m_stored[key] = std::move(*value);
    } else {
        m_stored.erase(key);
    }
    auto directory = m_file.deletingLastPathComponent();
    Status status = FileManager::createDirectory(directory, true);
    if (status) {
        status = FileManager::writeAtomically(m_file, serialize(m_stored));
    }
    // A failed save is only logged; the new value stays in memory and goes out with the next save
    // that succeeds.
    if (!status) {
        consoleLog("Could not save preferences: " + status.error().localizedDescription());
    }
}

void Preferences::setBool(const std::string& key, bool value) {
    store(key, Value(value));
}
void Preferences::setInteger(const std::string& key, std::int64_t value) {
    store(key, Value(value));
}
void Preferences::setString(const std::string& key, const std::string& value) {
    store(key, Value(value));
}
void Preferences::removeObjectForKey(const std::string& key) {
    store(key, std::nullopt);
}

// A key registered again takes the later value. Stored entries are not touched, so nothing needs
// loading or saving.
void Preferences::registerDefaults(const std::map<std::string, Value>& defaults) {
    std::lock_guard lock(m_mutex);
    for (const auto& [key, value] : defaults) {
        m_registered[key] = value;
    }
}

}  // namespace korvane
