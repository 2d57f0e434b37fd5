/*
 * Turns the marked widgets of a scroll area into selectable rows. connectOutlets collects them and
 * installs the controller as their event filter; a click or key then goes through eventFilter to
 * select, which highlights the row in the TableView and calls didSelectRow. Rows are identified by
 * their section and row properties, and at most one index path is kept as selected.
 */
#include "platform/ui/StaticTable.h"

#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QScrollArea>
#include <QStyle>

namespace korvane {

namespace {

// A missing property reads as 0, so a row without "tableSection" belongs to section 0.
IndexPath indexPathOf(const QWidget* row) {
    return {row->property("tableSection").toInt(), row->property("tableRow").toInt()};
}

}  // namespace

TableView::TableView(QScrollArea* area, std::vector<QWidget*> rows) : m_area(area), m_rows(std::move(rows)) {}

void TableView::setTableFooterView(QWidget* footer) {
    // The guarded pointer is null if the old footer has already been destroyed, and deleting null
    // does nothing. Passing null therefore just removes the footer.
    delete m_footer.data();
    m_footer = footer;
    if (!footer || !m_area->widget() || !m_area->widget()->layout()) {
        return;
    }
    footer->setObjectName("tableFooterView");
    m_area->widget()->layout()->addWidget(footer);
}

QWidget* TableView::cellForRow(const IndexPath& indexPath) const {
    for (QWidget* row : m_rows) {
        if (indexPathOf(row) == indexPath) {
            return row;
        }
    }
    return nullptr;
}

void TableView::mark(const IndexPath& indexPath, bool selected) const {
    if (QWidget* row = cellForRow(indexPath)) {
        row->setProperty("selected", selected);
        // Style sheet rules that test a property are not applied again when it changes;
        // unpolishing and polishing makes the style look at "selected" anew.
        row->style()->unpolish(row);
        row->style()->polish(row);
        row->update();
    }
}

void TableView::selectRow(const IndexPath& indexPath) {
    if (m_selected) {
        mark(*m_selected, false);
    }
    m_selected = indexPath;
    mark(indexPath, true);
}

void TableView::deselectRow(const IndexPath& indexPath, bool /*animated*/) {
    // Deselecting some other row leaves the recorded selection as it is.
    if (m_selected == indexPath) {
        m_selected.reset();
    }
    mark(indexPath, false);
}

TableView& TableViewController::tableView() {
    view();
    return *m_table;
}

void TableViewController::connectOutlets() {
    auto* area = outlet<QScrollArea>("tableView");
    std::vector<QWidget*> rows;
    for (QWidget* widget : area->findChildren<QWidget*>()) {
        // Validity is tested, not the value, because row 0 is a real row.
        if (widget->property("tableRow").isValid()) {
            widget->setFocusPolicy(Qt::StrongFocus);
            widget->installEventFilter(this);
            rows.push_back(widget);
        }
    }
    m_table = std::make_unique<TableView>(area, std::move(rows));
}

bool TableViewController::eventFilter(QObject* watched, QEvent* event) {
    auto* row = qobject_cast<QWidget*>(watched);
    if (!row) {
        return false;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The widget pressed keeps the mouse until release, so a release outside the row's bounds
        // is how a click is called off.
        if (mouse->button() == Qt::LeftButton && row->rect().contains(mouse->position().toPoint())) {
            select(row);
            return true;
        }
    }
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
            select(row);
            return true;
        }
    }
    return false;
}

void TableViewController::select(QWidget* row) {
    const IndexPath indexPath = indexPathOf(row);
    // The selection is recorded before the callback, so an override of didSelectRow can read it or
    // deselect the row at once.
    m_table->selectRow(indexPath);
    didSelectRow(indexPath);
}

}  // namespace korvane
