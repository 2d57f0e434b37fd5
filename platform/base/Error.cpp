/*
 * Builds error values and their readable text. The description is an ordinary user-info entry, so
 * reading it, falling back to a generic text and adding context all work on that one key.
 */
#include "platform/base/Error.h"

#include <cstring>

namespace korvane {

Error::Error(std::string domain, int code, std::string description)
    : m_domain(std::move(domain)),
      m_code(code),
      m_userInfo{{kLocalizedDescriptionKey, std::move(description)}} {}

Error::Error(std::string domain, int code, std::map<std::string, std::string> userInfo)
    : m_domain(std::move(domain)), m_code(code), m_userInfo(std::move(userInfo)) {}

std::string Error::localizedDescription() const {
    auto it = m_userInfo.find(kLocalizedDescriptionKey);
    if (it != m_userInfo.end()) {
        return it->second;
    }
    return "The operation couldn't be completed. (" + m_domain + " error " + std::to_string(m_code) + ".)";
}

// Other user-info entries are kept. Repeated calls put the latest context first: adding "b" to "a:
// x" gives "b: a: x".
Error Error::withContext(const std::string& context) const {
    auto info = m_userInfo;
    info[kLocalizedDescriptionKey] = context + ": " + localizedDescription();
    return Error(m_domain, m_code, std::move(info));
}

Error posixError(int errnoValue, const std::string& context) {
    return Error(kPosixErrorDomain, errnoValue, context + ": " + std::strerror(errnoValue));
}

}  // namespace korvane
