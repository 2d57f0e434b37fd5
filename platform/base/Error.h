// Error values that travel through completions and results, and Result<T>, the value-or-error
// that every fallible call returns. Lowest layer (platform/base): no exception crosses a module.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <variant>

namespace korvane {

// The domain of errors built from errno; their code is the errno value.
inline constexpr const char* kPosixErrorDomain = "NSPOSIXErrorDomain";

// User-info key under which an Error keeps its human-readable description.
inline constexpr const char* kLocalizedDescriptionKey = "NSLocalizedDescription";

// A failure: a domain naming where it comes from, an integer code and free-form user info. The
// description is what a console line or a one-line CLI error shows; it keeps the underlying cause
// (FFmpeg's text, errno's text) rather than replacing it.
class [[nodiscard]] Error {
public:
    Error() = default;
    Error(std::string domain, int code, std::string description);
    Error(std::string domain, int code, std::map<std::string, std::string> userInfo);

    const std::string& domain() const { return m_domain; }
    int code() const { return m_code; }
    const std::map<std::string, std::string>& userInfo() const { return m_userInfo; }

    // The description under kLocalizedDescriptionKey, or a generic text naming domain and code.
    std::string localizedDescription() const;

    // A copy whose description is prefixed with context ("reading a.mov: ..."), same domain and code.
    Error withContext(const std::string& context) const;

    bool operator==(const Error& other) const = default;

private:
    std::string m_domain;
    int m_code = 0;
    std::map<std::string, std::string> m_userInfo;
};

// Errors built from errno keep strerror's text after the context.
Error posixError(int errnoValue, const std::string& context);

// A value or the Error that prevented it. operator bool means success, as on every type here.
template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_state(std::in_place_index<1>, std::move(error)) {}

    explicit operator bool() const { return m_state.index() == 0; }
    bool ok() const { return m_state.index() == 0; }

    T& value() & { return std::get<0>(m_state); }
    const T& value() const& { return std::get<0>(m_state); }
    T&& value() && { return std::get<0>(std::move(m_state)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Error& error() const { return std::get<1>(m_state); }

private:
    std::variant<T, Error> m_state;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)), m_failed(true) {}

    explicit operator bool() const { return !m_failed; }
    bool ok() const { return !m_failed; }
    const Error& error() const { return m_error; }

private:
    Error m_error;
    bool m_failed = false;
};

using Status = Result<void>;

}  // namespace korvane
