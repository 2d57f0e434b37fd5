// The progress overlay: a dimmed layer over a screen's view with a rounded panel holding a spinner
// (indeterminate) or a bar (determinate), a main text and a details text. While it is shown the
// view beneath takes no input. platform/ui; main thread.
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>

class QLabel;
class QProgressBar;

namespace korvane {

class ProgressHUD {
public:
    enum class Mode { indeterminate, determinate };

    // Shows a new overlay over `view` (fading in when animated).
    static std::shared_ptr<ProgressHUD> showHUDAddedTo(QWidget* view, bool animated);

    explicit ProgressHUD(QWidget* view);
    ~ProgressHUD();
    ProgressHUD(const ProgressHUD&) = delete;
    ProgressHUD& operator=(const ProgressHUD&) = delete;

    void setLabelText(const std::string& text);
    void setDetailsLabelText(const std::string& text);
    void setMode(Mode mode);
    Mode mode() const { return m_mode; }
    // 0 to 1; shown in the determinate mode.
    void setProgress(float progress);
    float progress() const { return m_progress; }
    // Takes the overlay away and gives the view its input back.
    void hide(bool animated);
    bool isShown() const;

    std::string labelText() const;
    std::string detailsLabelText() const;
    // The overlay widget (tests, screenshots).
    QWidget* widget() const;

private:
    class Overlay;
    QPointer<QWidget> m_view;
    QPointer<Overlay> m_overlay;
    Mode m_mode = Mode::indeterminate;
    float m_progress = 0;
};

using ProgressHUDPtr = std::shared_ptr<ProgressHUD>;

}  // namespace korvane
