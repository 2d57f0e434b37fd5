// The interface's motion: the cross-dissolve of a control's change and the slide of a push or pop.
// Both change the real state at once and only animate a picture over it, so nothing waits on an
// animation. Animations can be switched off (tests do, for pictures that do not move).
// platform/ui; main thread.
#pragma once

#include <QPixmap>
#include <chrono>
#include <functional>

class QWidget;

namespace korvane {

namespace Transitions {

void setAnimationsEnabled(bool enabled);
bool animationsEnabled();

inline constexpr std::chrono::milliseconds kCrossDissolve{300};
inline constexpr std::chrono::milliseconds kSlide{250};

// Runs `change` on `view` now and dissolves from how the view looked before to how it looks after
// over `duration`.
void crossDissolve(QWidget* view, std::chrono::milliseconds duration, const std::function<void()>& change);

// Slides `from` (a picture of the old screen) out over `area` while `to` comes in, from the right
// when `forward`, from the left otherwise; then runs `done`. `done` runs at once with animations off.
void slide(QWidget* area, const QPixmap& from, const QPixmap& to, bool forward, std::function<void()> done);

}  // namespace Transitions

}  // namespace korvane
