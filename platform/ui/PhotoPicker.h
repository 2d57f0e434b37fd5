// The photo picker: a grid of the photos (JPEG, PNG, HEIC) in a folder, the user's pictures
// folder unless told otherwise, where the user picks up to a maximum, in an order the grid shows
// as numbers. The finish handler gets the picked files in that order, or nothing when cancelled;
// the caller dismisses the picker. Thumbnails are decoded one at a time on a platform thread and
// shown as they arrive. platform/ui; main thread.
#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Url.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/ViewController.h"

class QFileDialog;
class QLabel;
class QPushButton;
class QScrollArea;

namespace korvane {

class PhotoGrid;

// One photo of the grid: its thumbnail, and its place in the selection as a numbered badge.
// A click, Space or Enter sends clicked(). Its accessible name is the file's name.
class PhotoTile : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int kSide = 144;

    PhotoTile(const QString& fileName, QWidget* parent);

    void setThumbnail(QImage thumbnail);
    // The file could not be decoded: the tile says so and cannot be picked.
    void setUnreadable();
    // The tile's number in the selection (from 1), or none when not selected.
    void setSelectionNumber(std::optional<int> number);
    std::optional<int> selectionNumber() const { return m_number; }

    QSize sizeHint() const override { return {kSide, kSide}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QImage m_thumbnail;
    std::optional<int> m_number;
    bool m_unreadable = false;
};

class PhotoPickerViewController : public ViewController {
public:
    using FinishHandler = std::function<void(std::vector<Url>)>;

    // The extensions of the files the grid shows (any case).
    static const std::vector<std::string>& photoFileExtensions();

    PhotoPickerViewController();
    ~PhotoPickerViewController() override;

    // At least 1; 1 by default. Lowered below the selection, it lets go of the latest picks.
    void setMaxNumberOfSelections(int count);
    int maxNumberOfSelections() const { return m_maximum; }
    void setDoneButtonTitle(std::string title);
    // Runs once: with the picked files in the order picked, or empty when cancelled.
    void setFinishHandler(FinishHandler handler) { m_finishHandler = std::move(handler); }
    // The folder shown; PhotoLibraryAuthorization::picturesFolder() by default. A new folder
    // clears the selection.
    void setFolder(Url folder);
    const Url& folder() const { return m_folder; }

    // The folder's photos in the grid's order (by name), and the picked ones in the order picked.
    const std::vector<Url>& photos() const { return m_photos; }
    std::vector<Url> selection() const;

    // What clicking the index-th photo does: deselects it (the later ones move up a number), or
    // selects it when the maximum is not reached, or else shows the limit hint and changes nothing.
    void toggle(std::size_t index);
    // What the buttons do.
    void done();
    void cancel();
    void chooseFolder();

protected:
    QWidget* loadContent() override;
    void viewDidLoad() override;
    void dismissRequestedByUser() override { cancel(); }

private:
    void reload();
    void decodeThumbnails(int side);
    void showSelection();
    void finish(std::vector<Url> picked);

    int m_maximum = 1;
    std::string m_doneTitle = "Done";
    FinishHandler m_finishHandler;
    Url m_folder;
    std::vector<Url> m_photos;
    std::vector<std::size_t> m_order;  // indices into m_photos, in the order picked
    bool m_finished = false;
    DispatchQueuePtr m_decodeQueue;
    // Bumped on each reload so thumbnails of a folder no longer shown are neither decoded nor used.
    std::shared_ptr<std::atomic<unsigned>> m_generation;

    QLabel* m_countLabel = nullptr;
    QLabel* m_folderLabel = nullptr;
    QLabel* m_limitHint = nullptr;
    QLabel* m_emptyLabel = nullptr;
    QScrollArea* m_scroll = nullptr;
    PhotoGrid* m_grid = nullptr;
    std::vector<PhotoTile*> m_tiles;
    QPushButton* m_folderButton = nullptr;
    QPushButton* m_doneButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QPointer<QFileDialog> m_folderDialog;
};

}  // namespace korvane
