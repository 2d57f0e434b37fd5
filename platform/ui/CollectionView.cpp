/*
 * Shows a column of cells: reloadData walks the data source section by section and records the
 * cells it gets, then layoutCells asks the delegate for their sizes and places them on the canvas
 * widget that the scroll area moves. Cells are cached by identifier and place, so a data source
 * that dequeues them gets the same widgets back on a later reload. Resizing or showing the view
 * repeats the layout alone, without asking the data source.
 */
#include "platform/ui/CollectionView.h"

#include <QResizeEvent>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/base/Console.h"
#include "platform/ui/InterfaceFile.h"

namespace korvane {

// --- Cells --------------------------------------------------------------------------------------

CollectionViewCell::CollectionViewCell(QWidget* parent) : QWidget(parent) {}

// Adding the content to the layout makes it a child of the cell, which then owns it; the zero
// margins keep it at the cell's full size.
void CollectionViewCell::setContent(QWidget* content) {
    m_content = content;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
}

void CollectionViewCell::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutSubviews();
}

// --- The view -----------------------------------------------------------------------------------

CollectionView::CollectionView(QWidget* parent) : QScrollArea(parent), m_canvas(new QWidget()) {
    setWidget(m_canvas);
    // The canvas must keep the size layoutCells gives it, as that size decides how far the view
    // scrolls.
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAutoFillBackground(false);
    m_canvas->setAutoFillBackground(false);
}

CollectionViewCell* CollectionView::dequeueReusableCell(const std::string& reuseIdentifier,
                                                        const IndexPath& indexPath) {
    // The place is part of the key, so one identifier at items 1 and 2 of a section gives two
    // widgets.
    const auto key = std::make_pair(reuseIdentifier, std::make_pair(indexPath.section, indexPath.item));
    if (const auto made = m_made.find(key); made != m_made.end()) {
        return made->second;
    }
    CollectionViewCell* cell = nullptr;
    const auto registration = m_registrations.find(reuseIdentifier);
    if (registration == m_registrations.end()) {
        consoleLog("No cell is registered for " + reuseIdentifier);
        cell = new CollectionViewCell();
    } else {
        cell = registration->second.make();
        auto content = InterfaceFile::load(registration->second.nib);
        if (!content) {
            consoleLog(content.error().localizedDescription());
            std::abort();  // the application's own resources are broken
        }
        cell->setObjectName(QString::fromStdString(reuseIdentifier));
        cell->setContent(*content);
        // Comes after the name and the content are set, because outlet() searches the content and
        // puts the name in its message.
        cell->awakeFromNib();
    }
    cell->setParent(m_canvas);
    m_made[key] = cell;
    return cell;
}

void CollectionView::reloadData() {
    // Hidden rather than deleted, since the cache still points to them; a place that is gone from
    // the data stays hidden.
    for (const Placed& placed : m_placed) {
        placed.cell->hide();
    }
    m_placed.clear();
    auto dataSource = m_dataSource.lock();
    if (!dataSource) {
        return layoutCells();
    }
    const int sections = dataSource->numberOfSections(*this);
    for (int section = 0; section < sections; ++section) {
        const int items = dataSource->numberOfItemsInSection(*this, section);
        for (int item = 0; item < items; ++item) {
            const IndexPath indexPath{section, item};
            CollectionViewCell* cell = dataSource->cellForItemAt(*this, indexPath);
            if (!cell) {
                continue;
            }
            cell->setParent(m_canvas);
            m_placed.push_back({indexPath, cell});
        }
    }
    layoutCells();
}

std::vector<CollectionViewCell*> CollectionView::visibleCells() const {
    std::vector<CollectionViewCell*> cells;
    for (const Placed& placed : m_placed) {
        cells.push_back(placed.cell);
    }
    return cells;
}

// Two cells of 200 by 100 in a viewport 300 wide both get x = 50, with y = 0 and y = 116, and the
// canvas becomes 216 high. Without a delegate each cell is 50 by 50.
void CollectionView::layoutCells() {
    const int width = viewport()->width();
    auto delegate = m_delegate.lock();
    int y = 0;
    for (const Placed& placed : m_placed) {
        const QSizeF size = delegate ? delegate->sizeForItemAt(*this, placed.indexPath) : QSizeF(50, 50);
        const int cellWidth = static_cast<int>(std::lround(size.width()));
        const int cellHeight = static_cast<int>(std::lround(size.height()));
        placed.cell->setGeometry((width - cellWidth) / 2, y, cellWidth, cellHeight);
        placed.cell->show();
        y += cellHeight + kLineSpacing;
    }
    // Takes off the spacing added after the last cell; with no cells, y - kLineSpacing is -16 and
    // the height becomes 0.
    m_canvas->resize(width, std::max(0, y - kLineSpacing));
}

void CollectionView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    layoutCells();
}

void CollectionView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    layoutCells();
}

}  // namespace korvane
