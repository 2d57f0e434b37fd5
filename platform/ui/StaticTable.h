// A table view controller over a static table laid out in the screen's interface file: the rows
// are widgets carrying the dynamic properties "tableSection" and "tableRow"; a row is selected by
// a click, Enter or Space when it has the focus, and stays highlighted until it is deselected.
// The rows sit in the interface's scroll area named "tableView". platform/ui; main thread.
#pragma once

#include <QPointer>
#include <optional>
#include <vector>

#include "platform/ui/CollectionView.h"
#include "platform/ui/ViewController.h"

class QScrollArea;

namespace korvane {

class TableView {
public:
    TableView(QScrollArea* area, std::vector<QWidget*> rows);

    QScrollArea* widget() const { return m_area; }
    // The widget shown under the last section (replacing any earlier one); the table takes it.
    void setTableFooterView(QWidget* footer);
    QWidget* tableFooterView() const { return m_footer; }
    std::optional<IndexPath> indexPathForSelectedRow() const { return m_selected; }
    void selectRow(const IndexPath& indexPath);
    void deselectRow(const IndexPath& indexPath, bool animated);
    // The row widget at `indexPath`, or null.
    QWidget* cellForRow(const IndexPath& indexPath) const;
    const std::vector<QWidget*>& rows() const { return m_rows; }

private:
    void mark(const IndexPath& indexPath, bool selected) const;

    QScrollArea* m_area;
    std::vector<QWidget*> m_rows;
    QPointer<QWidget> m_footer;
    std::optional<IndexPath> m_selected;
};

class TableViewController : public ViewController {
public:
    TableView& tableView();

    // A row was selected (it stays selected until deselected).
    virtual void didSelectRow(const IndexPath& /*indexPath*/) {}

protected:
    void connectOutlets() override;

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void select(QWidget* row);

    std::unique_ptr<TableView> m_table;
};

}  // namespace korvane
