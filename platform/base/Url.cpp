/*
 * Builds and takes apart URL values. Paths of file URLs, including those from the appending and
 * deleting methods, pass through normalizedPath, while other text is edited as plain characters.
 * These operations return a new value and leave their source unchanged.
 */
#include "platform/base/Url.h"

#include <filesystem>

namespace korvane {

namespace {

std::string normalizedPath(const std::string& path) {
    std::filesystem::path p(path);
    if (p.is_relative()) {
        std::error_code ec;
        p = std::filesystem::current_path(ec) / p;
    }
    // Works on the text alone: symbolic links stay unresolved and the file need not exist. For "."
    // the result ends in a slash, which the loop removes.
    std::string text = p.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

}  // namespace

Url Url::fileURLWithPath(const std::string& path) {
    Url url;
    url.m_isFile = true;
    url.m_path = normalizedPath(path.empty() ? "." : path);
    url.m_text = "file://" + url.m_path;
    return url;
}

Url Url::withString(const std::string& text) {
    const std::string filePrefix = "file://";
    if (text.rfind(filePrefix, 0) == 0) {
        return fileURLWithPath(text.substr(filePrefix.size()));
    }
    Url url;
    url.m_text = text;
    return url;
}

std::string Url::lastPathComponent() const {
    const std::string& source = m_isFile ? m_path : m_text;
    if (source == "/") {
        return source;
    }
    auto slash = source.find_last_of('/');
    return slash == std::string::npos ? source : source.substr(slash + 1);
}

std::string Url::pathExtension() const {
    std::string last = lastPathComponent();
    auto dot = last.find_last_of('.');
    // A leading dot is part of the name: ".profile" gives nothing, while "a.tar.gz" gives "gz".
    if (dot == std::string::npos || dot == 0) {
        return {};
    }
    return last.substr(dot + 1);
}

Url Url::appendingPathComponent(const std::string& component) const {
    if (!m_isFile) {
        return withString(m_text + (m_text.ends_with('/') ? "" : "/") + component);
    }
    return fileURLWithPath((m_path == "/" ? m_path : m_path + "/") + component);
}

Url Url::deletingLastPathComponent() const {
    if (!m_isFile) {
        auto slash = m_text.find_last_of('/');
        return slash == std::string::npos ? *this : withString(m_text.substr(0, slash));
    }
    auto slash = m_path.find_last_of('/');
    // For "/clip.mov" the cut would leave an empty path, which fileURLWithPath takes as the
    // current directory, so the root is passed instead.
    return fileURLWithPath(slash == 0 || slash == std::string::npos ? "/" : m_path.substr(0, slash));
}

Url Url::deletingPathExtension() const {
    std::string extension = pathExtension();
    if (extension.empty()) {
        return *this;
    }
    const std::string& source = m_isFile ? m_path : m_text;
    // The extra 1 is the dot: "/a/clip.mov" keeps 11 - 3 - 1 = 7 characters, "/a/clip".
    std::string trimmed = source.substr(0, source.size() - extension.size() - 1);
    return m_isFile ? fileURLWithPath(trimmed) : withString(trimmed);
}

Url Url::appendingPathExtension(const std::string& extension) const {
    return m_isFile ? fileURLWithPath(m_path + "." + extension) : withString(m_text + "." + extension);
}

}  // namespace korvane
