// What a screen shows in a navigation bar: its title, its right bar buttons and the back control
// that screens pushed after it show. The bar listens for changes. platform/ui; main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvane {

class BarButtonItem;
using BarButtonItemPtr = std::shared_ptr<BarButtonItem>;

class NavigationItem {
public:
    const std::string& title() const { return m_title; }
    void setTitle(std::string title) {
        m_title = std::move(title);
        changed();
    }
    const std::vector<BarButtonItemPtr>& rightBarButtonItems() const { return m_rightItems; }
    void setRightBarButtonItems(std::vector<BarButtonItemPtr> items) {
        m_rightItems = std::move(items);
        changed();
    }
    void setRightBarButtonItem(BarButtonItemPtr item) { setRightBarButtonItems({std::move(item)}); }
    // The item whose title the back control shows on screens pushed after this one; none = "Back".
    const BarButtonItemPtr& backBarButtonItem() const { return m_backItem; }
    void setBackBarButtonItem(BarButtonItemPtr item) {
        m_backItem = std::move(item);
        changed();
    }
    // Called after each change (the navigation bar showing this item sets it).
    void setObserver(std::function<void()> observer) { m_observer = std::move(observer); }

private:
    void changed() const {
        if (m_observer) {
            m_observer();
        }
    }

    std::string m_title;
    std::vector<BarButtonItemPtr> m_rightItems;
    BarButtonItemPtr m_backItem;
    std::function<void()> m_observer;
};

}  // namespace korvane
