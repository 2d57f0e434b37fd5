// Impact feedback. A desktop has no haptic engine, so an impact is only counted: nothing is faked
// in its place. platform/ui; main thread.
#pragma once

#include <cstddef>

namespace korvane {

class ImpactFeedbackGenerator {
public:
    enum class Style { light, medium, heavy };

    explicit ImpactFeedbackGenerator(Style style) : m_style(style) {}

    // Readies the engine for an impact soon (nothing to ready here).
    void prepare() {}
    void impactOccurred() { ++m_impacts; }

    Style style() const { return m_style; }
    std::size_t impactCount() const { return m_impacts; }

private:
    Style m_style;
    std::size_t m_impacts = 0;
};

}  // namespace korvane
