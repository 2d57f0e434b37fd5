// A collection view with a flow layout of one column: cells made from a registered interface file
// and filled by a data source, each at the size its delegate gives, stacked top to bottom and
// centred, scrolling vertically. platform/ui; main thread.
#pragma once

#include <QScrollArea>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Url.h"
#include "platform/ui/InterfaceFile.h"

namespace korvane {

struct IndexPath {
    int section = 0;
    int item = 0;
    int row() const { return item; }
    bool operator==(const IndexPath&) const = default;
};

class CollectionView;

// One cell: a widget whose content comes from an interface file. Subclasses find their controls
// in awakeFromNib and lay them out in layoutSubviews.
class CollectionViewCell : public QWidget {
    Q_OBJECT

public:
    explicit CollectionViewCell(QWidget* parent = nullptr);

    // The interface's top-level widget inside the cell (or none for a plain cell).
    QWidget* contentView() const { return m_content; }
    void setContent(QWidget* content);

    // After the interface is in place.
    virtual void awakeFromNib() {}
    // On every layout pass of the cell.
    virtual void layoutSubviews() {}

protected:
    void resizeEvent(QResizeEvent* event) override;
    // The control named `name` of type T in the cell's content; a missing one stops the program
    // with a line naming it (a defect of the interface file).
    template <typename T>
    T* outlet(const char* name) const {
        return InterfaceFile::outlet<T>(m_content, name, "The cell interface " + objectName().toStdString());
    }

private:
    QWidget* m_content = nullptr;
};

class CollectionViewDataSource {
public:
    virtual ~CollectionViewDataSource() = default;
    virtual int numberOfSections(CollectionView& view) = 0;
    virtual int numberOfItemsInSection(CollectionView& view, int section) = 0;
    // The collection view takes the cell (it is a widget).
    virtual CollectionViewCell* cellForItemAt(CollectionView& view, const IndexPath& indexPath) = 0;
};

class CollectionViewDelegateFlowLayout {
public:
    virtual ~CollectionViewDelegateFlowLayout() = default;
    virtual QSizeF sizeForItemAt(CollectionView& view, const IndexPath& indexPath) = 0;
};

class CollectionView : public QScrollArea {
    Q_OBJECT

public:
    explicit CollectionView(QWidget* parent = nullptr);

    // Cells for `reuseIdentifier` are of class T with the interface `nib`.
    template <typename T>
    void registerNib(const Url& nib, const std::string& reuseIdentifier) {
        m_registrations[reuseIdentifier] = {nib, [] { return new T(); }};
    }
    // A cell for `reuseIdentifier` at `indexPath`: one made earlier for that place, or a new one.
    // An identifier that was never registered gives a plain, empty cell (and a console line).
    CollectionViewCell* dequeueReusableCell(const std::string& reuseIdentifier, const IndexPath& indexPath);

    // Held weakly; the view asks them again on reloadData and on each resize.
    void setDataSource(std::weak_ptr<CollectionViewDataSource> dataSource) {
        m_dataSource = std::move(dataSource);
    }
    void setDelegate(std::weak_ptr<CollectionViewDelegateFlowLayout> delegate) {
        m_delegate = std::move(delegate);
    }

    void reloadData();
    // The cells on the view, in order.
    std::vector<CollectionViewCell*> visibleCells() const;
    // The size of the area the items are laid out in.
    QSizeF bounds() const { return QSizeF(viewport()->size()); }

    static constexpr int kLineSpacing = 16;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Registration {
        Url nib;
        std::function<CollectionViewCell*()> make;
    };
    struct Placed {
        IndexPath indexPath;
        CollectionViewCell* cell;
    };

    void layoutCells();

    std::map<std::string, Registration> m_registrations;
    std::map<std::pair<std::string, std::pair<int, int>>, CollectionViewCell*> m_made;
    std::weak_ptr<CollectionViewDataSource> m_dataSource;
    std::weak_ptr<CollectionViewDelegateFlowLayout> m_delegate;
    std::vector<Placed> m_placed;
    QWidget* m_canvas;
};

}  // namespace korvane
