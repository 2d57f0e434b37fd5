// An on/off switch: a checkable button drawn as a sliding toggle in the palette's colours. Space,
// Enter and a click flip it; screen readers see a toggle button. platform/ui; main thread.
#pragma once

#include <QAbstractButton>

namespace korvane {

class Switch : public QAbstractButton {
    Q_OBJECT

public:
    explicit Switch(QWidget* parent = nullptr);

    bool isOn() const { return isChecked(); }
    // Sets the state without the value-changed action firing (the action is for the user's flips).
    void setOn(bool on, bool animated);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace korvane
