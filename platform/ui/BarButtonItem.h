// A button of the navigation bar: an image by name (a template image, drawn in the bar's text
// colour) or a title, a style, and the action it sends to its target. The target is held weakly:
// a tap after the screen is gone does nothing. platform/ui; main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/ViewController.h"

namespace korvane {

class BarButtonItem {
public:
    enum class Style { plain, done };

    // An item without target or action (a back item that only carries its title).
    static std::shared_ptr<BarButtonItem> withTitle(std::string title, Style style);

    template <typename T>
    static std::shared_ptr<BarButtonItem> withImage(std::string imageName, Style style, T* target,
                                                    void (T::*action)()) {
        return std::make_shared<BarButtonItem>(std::string(), std::move(imageName), style,
                                               bind(target, action));
    }
    template <typename T>
    static std::shared_ptr<BarButtonItem> withTitle(std::string title, Style style, T* target,
                                                    void (T::*action)()) {
        return std::make_shared<BarButtonItem>(std::move(title), std::string(), style, bind(target, action));
    }

    BarButtonItem(std::string title, std::string imageName, Style style, std::function<void()> action);

    const std::string& title() const { return m_title; }
    const std::string& imageName() const { return m_imageName; }
    Style style() const { return m_style; }
    // What a screen reader says for it: the title, unless a label says what an icon does.
    std::string accessibilityLabel() const {
        return m_accessibilityLabel.empty() ? m_title : m_accessibilityLabel;
    }
    void setAccessibilityLabel(std::string label) { m_accessibilityLabel = std::move(label); }
    bool hasAction() const { return static_cast<bool>(m_action); }
    // Sends the action (the bar's button calls this when pressed).
    void trigger() const;

private:
    template <typename T>
    static std::function<void()> bind(T* target, void (T::*action)()) {
        std::weak_ptr<ViewController> weakTarget = target->weak_from_this();
        return [weakTarget, action] {
            if (auto screen = weakTarget.lock()) {
                (static_cast<T*>(screen.get())->*action)();
            }
        };
    }

    std::string m_title;
    std::string m_imageName;
    Style m_style;
    std::function<void()> m_action;
    std::string m_accessibilityLabel;
};

}  // namespace korvane
