// URLs as the application passes them around: file URLs for everything on disk, and plain
// absolute URLs (https, mailto) for services and for opening outside the app. platform/base.
#pragma once

#include <string>

namespace korvane {

class Url {
public:
    Url() = default;

    // A file URL for an absolute or relative path; a relative path is made absolute against the
    // current directory. A trailing slash is dropped (except for "/").
    static Url fileURLWithPath(const std::string& path);
    // Any absolute URL text ("https://...", "mailto:..."); "file://" text becomes a file URL.
    static Url withString(const std::string& text);

    bool isEmpty() const { return m_text.empty(); }
    bool isFileURL() const { return m_isFile; }

    // For file URLs, the file system path; empty otherwise.
    const std::string& path() const { return m_path; }
    // "file:///a/b.mov" for file URLs, the text as given otherwise.
    std::string absoluteString() const { return m_text; }

    // "mov" for ".../clip.mov"; empty when the last component has no dot.
    std::string pathExtension() const;
    // "clip.mov" for ".../clip.mov".
    std::string lastPathComponent() const;
    Url appendingPathComponent(const std::string& component) const;
    Url deletingLastPathComponent() const;
    Url deletingPathExtension() const;
    Url appendingPathExtension(const std::string& extension) const;

    bool operator==(const Url& other) const { return m_text == other.m_text; }

private:
    std::string m_text;
    std::string m_path;
    bool m_isFile = false;
};

}  // namespace korvane
