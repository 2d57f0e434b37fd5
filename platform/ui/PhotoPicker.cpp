/*
 * Lists the photos of one folder as a grid of tiles, keeps the order in which they are picked and
 * hands the picked URLs to a handler once. reload() fills m_photos and m_tiles side by side, so an
 * index names the same photo in both, and m_order holds such indices in the order of picking. A
 * click goes to toggle(), which edits m_order, and showSelection() then derives the numbers, the
 * count and the Done button from it. Thumbnails are decoded on a serial queue and come back
 * through the main queue, where a shared generation counter drops those of an earlier listing.
 */
#include "platform/ui/PhotoPicker.h"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/image/ImageSource.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/PhotoLibraryAuthorization.h"

namespace korvane {

namespace {

constexpr int kSpacing = 8;
constexpr int kMaximumColumns = 5;
// Five tiles and the four gaps between them: 5 * 144 + 4 * 8 = 752.
constexpr int kColumnWidth = kMaximumColumns * PhotoTile::kSide + (kMaximumColumns - 1) * kSpacing;
// A little more than the tile's side of 144, so a tile shrinks the picture to fit and does not
// enlarge it. reload() multiplies it by the screen's pixel ratio.
constexpr int kThumbnailSide = 160;

// The photo at `url` scaled so its shorter side is `side` pixels, upright; null when it cannot be read.
QImage thumbnailOf(const Url& url, int side) {
    const auto source = ImageSource::createWithURL(url);
    // Each step that fails gives the same null image, which decodeThumbnails() turns into an
    // unreadable tile.
    if (!source) {
        return {};
    }
    // Decoding at a reduced size where the format allows keeps a large photo from filling memory.
    const auto image = (*source)->createImageAtIndex(0, side, side);
    if (!image) {
        return {};
    }
    const auto upright = image->upright();
    if (!upright) {
        return {};
    }
    const PixelBuffer& bitmap = upright->bitmap();
    const QImage full(bitmap.baseAddress(), bitmap.width(), bitmap.height(),
                      static_cast<qsizetype>(bitmap.bytesPerRow()),
                      upright->hasAlpha() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    // Expanding brings the shorter side to `side` and lets the longer one run over: 400 by 300
    // with a side of 160 becomes 213 by 160. The tile crops the excess when it paints.
    return full.scaled(QSize(side, side), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
}

QString countText(std::size_t count, int maximum) {
    return QString("%1 of %2").arg(count).arg(maximum);
}

QString limitText(int maximum) {
    return QString("You can pick up to %1 %2.").arg(maximum).arg(maximum == 1 ? "photo" : "photos");
}

}  // namespace

// The tiles in rows as wide as the view allows (up to kMaximumColumns), centred.
class PhotoGrid : public QWidget {
public:
    explicit PhotoGrid(QWidget* parent) : QWidget(parent) {}

    // The grid keeps its own copy of the list of pointers, so it must be called whenever the tiles
    // change. The tiles themselves are child widgets of the grid.
    void setTiles(std::vector<PhotoTile*> tiles) {
        m_tiles = std::move(tiles);
        place();
    }

protected:
    void resizeEvent(QResizeEvent* /*event*/) override { place(); }

private:
    void place() {
        const int pitch = PhotoTile::kSide + kSpacing;
        // A row of n tiles has n - 1 gaps, so one gap is added before dividing by the pitch of
        // 152: a width of 448 gives 456 / 152 = 3 columns, and 447 gives 2. The lower bound of 1
        // also keeps the divisions below from dividing by zero in a very narrow view.
        const int columns = std::clamp((width() + kSpacing) / pitch, 1, kMaximumColumns);
        // Rounds up, so a part row counts: 7 tiles in 5 columns give (7 + 4) / 5 = 2 rows.
        const int rows = (static_cast<int>(m_tiles.size()) + columns - 1) / columns;
        const int left = std::max(0, (width() - (columns * pitch - kSpacing)) / 2);
        for (std::size_t index = 0; index < m_tiles.size(); ++index) {
            const int row = static_cast<int>(index) / columns;
            const int column = static_cast<int>(index) % columns;
            m_tiles[index]->setGeometry(left + column * pitch, row * pitch, PhotoTile::kSide,
                                        PhotoTile::kSide);
        }
        // The scroll area stretches the grid to its viewport but not below this height, and that
        // is what makes it scroll. Two rows need 2 * 152 - 8 = 296; with no tiles the sum is -8,
        // hence the bound at 0.
        setMinimumHeight(std::max(0, rows * pitch - kSpacing));
    }

    std::vector<PhotoTile*> m_tiles;
};

PhotoTile::PhotoTile(const QString& fileName, QWidget* parent) : QAbstractButton(parent) {
    setAccessibleName(fileName);
    setAccessibleDescription("Not selected");
    setToolTip(fileName);
    setFocusPolicy(Qt::StrongFocus);
}

void PhotoTile::setThumbnail(QImage thumbnail) {
    m_thumbnail = std::move(thumbnail);
    update();
}

void PhotoTile::setUnreadable() {
    m_unreadable = true;
    // A disabled button takes neither mouse nor keys, and click() does nothing on it, so clicked()
    // is no longer sent.
    setEnabled(false);
    setToolTip(accessibleName() + ": this file cannot be read.");
    setAccessibleDescription("Cannot be read");
    update();
}

void PhotoTile::setSelectionNumber(std::optional<int> number) {
    m_number = number;
    setAccessibleDescription(number ? QString("Selected, number %1").arg(*number) : QString("Not selected"));
    update();
}

void PhotoTile::keyPressEvent(QKeyEvent* event) {
    // Space is the button's own key; Enter picks too, as it does in the desktop's file views.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // click() takes the same path as the mouse, so the picker sees one clicked() signal
        // whichever way the tile was used.
        return click();
    }
    QAbstractButton::keyPressEvent(event);
}

void PhotoTile::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF bounds = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath rounded;
    rounded.addRoundedRect(bounds, 8, 8);
    // The clip holds only for the background and the picture; restore() lifts it so that the
    // frame, badge and focus ring are drawn whole.
    painter.save();
    painter.setClipPath(rounded);
    painter.fillRect(bounds, palette().color(QPalette::Window).darker(110));
    if (!m_thumbnail.isNull()) {
        // Filling lets the picture run past the bounds on its longer side, and the rounded clip
        // cuts that off.
        painter.drawImage(aspectRect(m_thumbnail.size(), bounds, ViewContentMode::scaleAspectFill),
                          m_thumbnail);
    } else if (m_unreadable) {
        const QIcon icon = style()->standardIcon(QStyle::SP_MessageBoxWarning);
        const QRect iconRect(QPoint(0, 0), QSize(32, 32));
        icon.paint(&painter, iconRect.translated(rect().center() - iconRect.center()));
    }
    painter.restore();
    const QColor accent = palette().color(QPalette::Highlight);
    if (m_number) {
        // The line is 4 wide and runs 2 inside the widget's edge (1 from bounds, 1 from here), so
        // its outer side just touches the edge.
        painter.setPen(QPen(accent, 4));
        painter.drawRoundedRect(bounds.adjusted(1, 1, -1, -1), 7, 7);
        // The badge: the place in the selection, white on the accent as the desktop draws selections.
        const QRectF badge(bounds.right() - 32, bounds.top() + 6, 26, 26);
        painter.setPen(QPen(palette().color(QPalette::HighlightedText), 2));
        painter.setBrush(accent);
        painter.drawEllipse(badge);
        QFont font = painter.font();
        font.setWeight(QFont::Bold);
        painter.setFont(font);
        painter.drawText(badge, Qt::AlignCenter, QString::number(*m_number));
    }
    if (hasFocus()) {
        // The badge leaves the accent brush set, which would fill the whole ring and cover the
        // photo.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(palette().color(QPalette::Text), 2, Qt::DotLine));
        painter.drawRoundedRect(bounds.adjusted(4, 4, -4, -4), 5, 5);
    }
}

const std::vector<std::string>& PhotoPickerViewController::photoFileExtensions() {
    static const std::vector<std::string> extensions{"jpg", "jpeg", "png", "heic", "heif"};
    return extensions;
}

PhotoPickerViewController::PhotoPickerViewController()
    : m_folder(PhotoLibraryAuthorization::picturesFolder()),
      m_decodeQueue(DispatchQueue::make("PhotoPicker.thumbnails", DispatchQueue::Kind::Serial,
                                        QualityOfService::UserInitiated)),
      m_generation(std::make_shared<std::atomic<unsigned>>(0)) {
    setTitle("Choose Photos");
}

// The queued blocks share the counter, so it outlives the picker. A decode already under way still
// runs to its end, and its result is dropped.
PhotoPickerViewController::~PhotoPickerViewController() {
    ++*m_generation;  // what is still queued is skipped
}

void PhotoPickerViewController::setMaxNumberOfSelections(int count) {
    // Zero and negative counts become 1, so a photo can be picked whatever the caller passes.
    m_maximum = std::max(1, count);
    if (m_order.size() > static_cast<std::size_t>(m_maximum)) {
        m_order.resize(static_cast<std::size_t>(m_maximum));  // the latest picks go
    }
    // The labels and the button that showSelection() uses do not exist before loadContent(), which
    // reads m_maximum itself.
    if (isViewLoaded()) {
        m_limitHint->setText(limitText(m_maximum));
        showSelection();
    }
}

void PhotoPickerViewController::setDoneButtonTitle(std::string title) {
    m_doneTitle = std::move(title);
    // Before the view is built the title is only stored; loadContent() gives it to the button.
    if (m_doneButton) {
        m_doneButton->setText(QString::fromStdString(m_doneTitle));
        m_doneButton->setAccessibleName(QString::fromStdString(m_doneTitle));
    }
}

void PhotoPickerViewController::setFolder(Url folder) {
    m_folder = std::move(folder);
    // Without a view there are no tiles to replace, and viewDidLoad() lists whatever folder is set
    // by then.
    if (isViewLoaded()) {
        reload();
    }
}

std::vector<Url> PhotoPickerViewController::selection() const {
    std::vector<Url> picked;
    // m_order follows the picks and not the file names: with m_order {4, 1}, the fifth photo comes
    // before the second.
    for (const std::size_t index : m_order) {
        picked.push_back(m_photos[index]);
    }
    return picked;
}

QWidget* PhotoPickerViewController::loadContent() {
    auto* content = new QWidget();
    content->setAccessibleName("Choose Photos");
    auto* outer = new QHBoxLayout(content);
    outer->setContentsMargins(24, 24, 24, 24);
    auto* columnWidget = new QWidget(content);
    columnWidget->setMaximumWidth(kColumnWidth + 2);
    outer->addStretch(1);
    // The large stretch gives the column nearly all the width until it reaches its maximum; after
    // that the two equal stretches share what is left and centre it.
    outer->addWidget(columnWidget, 100);
    outer->addStretch(1);
    auto* column = new QVBoxLayout(columnWidget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto* header = new QHBoxLayout();
    auto* title = new QLabel("Choose Photos", columnWidget);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setAccessibleName("Choose Photos");
    header->addWidget(title, 1);
    m_countLabel = new QLabel(columnWidget);
    m_countLabel->setAccessibleName("Selected photos");
    header->addWidget(m_countLabel, 0, Qt::AlignBottom);
    column->addLayout(header);

    auto* folderRow = new QHBoxLayout();
    folderRow->setSpacing(8);
    m_folderLabel = new QLabel(columnWidget);
    m_folderLabel->setWordWrap(true);
    folderRow->addWidget(m_folderLabel, 1);
    m_folderButton = new QPushButton("Choose Folder…", columnWidget);
    m_folderButton->setAccessibleName("Choose Folder…");
    m_folderButton->setAutoDefault(false);
    folderRow->addWidget(m_folderButton);
    column->addLayout(folderRow);

    m_limitHint = new QLabel(limitText(m_maximum), columnWidget);
    m_limitHint->setWordWrap(true);
    m_limitHint->setAccessibleName("Limit");
    QFont hintFont = m_limitHint->font();
    hintFont.setWeight(QFont::DemiBold);
    m_limitHint->setFont(hintFont);
    // Stays hidden until toggle() refuses a pick at the maximum.
    m_limitHint->hide();
    column->addWidget(m_limitHint);

    m_scroll = new QScrollArea(columnWidget);
    // Lets the scroll area set the grid's width to the viewport's, which is how the grid learns
    // how many columns fit.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setAccessibleName("Photos");
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_grid = new PhotoGrid(m_scroll);
    m_grid->setAccessibleName("Photos");
    m_scroll->setWidget(m_grid);
    column->addWidget(m_scroll, 1);
    // Shares the space with the scroll area: reload() shows one of the two and hides the other.
    m_emptyLabel = new QLabel("There are no photos in this folder.", columnWidget);
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    m_emptyLabel->setWordWrap(true);
    m_emptyLabel->setAccessibleName("There are no photos in this folder.");
    column->addWidget(m_emptyLabel, 1);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_cancelButton = new QPushButton("Cancel", columnWidget);
    m_cancelButton->setAccessibleName("Cancel");
    m_cancelButton->setAutoDefault(false);
    m_doneButton = new QPushButton(QString::fromStdString(m_doneTitle), columnWidget);
    m_doneButton->setAccessibleName(QString::fromStdString(m_doneTitle));
    m_doneButton->setDefault(true);
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_doneButton);
    column->addLayout(buttons);

    // Passing `this` as the context ends the connections when the picker is destroyed, so no click
    // can reach a picker that is gone.
    QObject::connect(m_folderButton, &QPushButton::clicked, this, [this] { chooseFolder(); });
    QObject::connect(m_cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
    QObject::connect(m_doneButton, &QPushButton::clicked, this, [this] { done(); });
    return content;
}

void PhotoPickerViewController::viewDidLoad() {
    reload();
}

// Lists the folder afresh. The counter goes up before anything is cleared, so that results for the
// old indices cannot land on new tiles. The picks are cleared too, as they are indices into the
// old list.
void PhotoPickerViewController::reload() {
    ++*m_generation;
    m_order.clear();
    m_photos.clear();
    for (PhotoTile* tile : m_tiles) {
        tile->hide();
        tile->deleteLater();  // it may be the sender of the event that got here
    }
    m_tiles.clear();
    const QDir folder(QString::fromStdString(m_folder.path()));
    QStringList patterns;
    for (const std::string& extension : photoFileExtensions()) {
        patterns << QString::fromStdString("*." + extension);
    }
    // QDir matches name patterns without regard to case unless told otherwise, so "*.jpg" also
    // finds "A.JPG". Files the user may not read are left out here and get no tile.
    const QStringList names = folder.entryList(patterns, QDir::Files | QDir::Readable, QDir::Name);
    for (const QString& name : names) {
        m_photos.push_back(m_folder.appendingPathComponent(name.toStdString()));
        auto* tile = new PhotoTile(name, m_grid);
        // Taken before the tile is added, so it is the tile's own place and equals that of the
        // photo just pushed.
        const std::size_t index = m_tiles.size();
        QObject::connect(tile, &PhotoTile::clicked, this, [this, index] { toggle(index); });
        // A child added to a parent that is already visible stays hidden until it is shown, as
        // happens when the folder changes.
        tile->show();
        m_tiles.push_back(tile);
    }
    // Replaces the grid's old pointers before control returns to the event loop, where the old
    // tiles are deleted.
    m_grid->setTiles(m_tiles);
    // Tab follows the reading order: the folder, the photos row by row, then the buttons.
    QWidget* previous = m_folderButton;
    for (PhotoTile* tile : m_tiles) {
        // Each call orders just one pair, so the chain is built link by link from the folder
        // button; with no tiles it goes straight on to Cancel.
        QWidget::setTabOrder(previous, tile);
        previous = tile;
    }
    QWidget::setTabOrder(previous, m_cancelButton);
    QWidget::setTabOrder(m_cancelButton, m_doneButton);
    // The root folder has an empty name, so its path "/" is shown instead.
    const QString folderName = folder.dirName().isEmpty() ? folder.absolutePath() : folder.dirName();
    m_folderLabel->setText("Photos in “" + folderName + "”");
    m_folderLabel->setAccessibleName(m_folderLabel->text());
    m_folderLabel->setToolTip(folder.absolutePath());
    m_scroll->setVisible(!m_photos.empty());
    m_emptyLabel->setVisible(m_photos.empty());
    m_limitHint->hide();
    showSelection();
    // Counted in device pixels: 160 at a ratio of 1, 240 at 1.5 and 320 at 2.
    decodeThumbnails(static_cast<int>(kThumbnailSide * view()->devicePixelRatioF()));
}

void PhotoPickerViewController::decodeThumbnails(int side) {
    const unsigned generation = m_generation->load();
    // Queued work holds the picker weakly, so a closed picker is not kept alive by photos still
    // waiting. The picker must be owned by a shared_ptr, or this is empty and no thumbnail is
    // delivered.
    const auto weak = std::weak_ptr<ViewController>(weak_from_this());
    for (std::size_t index = 0; index < m_photos.size(); ++index) {
        m_decodeQueue->async([weak, counter = m_generation, generation, index, url = m_photos[index], side] {
            // Checked when the block's turn comes, so changing the folder skips the decodes still
            // waiting instead of working through them.
            if (counter->load() != generation) {
                return;
            }
            QImage thumbnail = thumbnailOf(url, side);
            DispatchQueue::main()->async(
                [weak, counter, generation, index, thumbnail = std::move(thumbnail)] {
                    // The picker is locked only on the main queue, so the worker never holds the
                    // last reference to a widget owner. The counter is compared again because the
                    // folder may have changed during the decode; reload() runs on this same
                    // thread, so it cannot change between the test and the use.
                    auto self = std::static_pointer_cast<PhotoPickerViewController>(weak.lock());
                    if (!self || counter->load() != generation || index >= self->m_tiles.size()) {
                        return;
                    }
                    if (thumbnail.isNull()) {
                        return self->m_tiles[index]->setUnreadable();
                    }
                    self->m_tiles[index]->setThumbnail(thumbnail);
                });
        });
    }
}

void PhotoPickerViewController::toggle(std::size_t index) {
    // m_photos is filled only by reload(), once the widgets exist, so the range test also turns
    // away calls made before the view is loaded.
    if (m_finished || index >= m_photos.size()) {
        return;
    }
    if (const auto found = std::find(m_order.begin(), m_order.end(), index); found != m_order.end()) {
        // With m_order {4, 1, 7}, toggling 1 leaves {4, 7}, and photo 7 goes from number 3 to
        // number 2. The hint goes as well, since there is room again.
        m_order.erase(found);
        m_limitHint->hide();
        return showSelection();
    }
    // A pick at the maximum is refused and does not replace an earlier one, even when the maximum
    // is 1.
    if (m_order.size() >= static_cast<std::size_t>(m_maximum)) {
        m_limitHint->show();
        return;
    }
    m_order.push_back(index);
    showSelection();
}

// Rebuilds what is shown from m_order. All numbers are cleared first, because one removal can
// change the number of several tiles.
void PhotoPickerViewController::showSelection() {
    for (PhotoTile* tile : m_tiles) {
        tile->setSelectionNumber(std::nullopt);
    }
    for (std::size_t place = 0; place < m_order.size(); ++place) {
        m_tiles[m_order[place]]->setSelectionNumber(static_cast<int>(place) + 1);
    }
    m_countLabel->setText(countText(m_order.size(), m_maximum));
    // Done needs at least one pick, and it stays off once the picker has finished.
    m_doneButton->setEnabled(!m_order.empty() && !m_finished);
}

void PhotoPickerViewController::chooseFolder() {
    // The pointer is a QPointer, which turns null when the closed dialog is deleted, so a second
    // request raises the open dialog and a later one makes a new one.
    if (m_folderDialog) {
        return m_folderDialog->raise();
    }
    auto* dialog = new QFileDialog(view()->window(), "Choose a Folder of Photos",
                                   QString::fromStdString(m_folder.path()));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_folderDialog = dialog;
    QObject::connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& folder) {
        setFolder(Url::fileURLWithPath(folder.toStdString()));
    });
    // open() returns at once; the chosen folder arrives later through fileSelected, and a
    // cancelled dialog changes nothing.
    dialog->open();
}

void PhotoPickerViewController::done() {
    // An empty result is how the handler recognises a cancel, so Done without picks does nothing.
    if (!m_order.empty()) {
        finish(selection());
    }
}

void PhotoPickerViewController::cancel() {
    finish({});
}

void PhotoPickerViewController::finish(std::vector<Url> picked) {
    if (m_finished) {
        return;
    }
    // Set before the handler runs, so a handler that leads back to cancel() or done() does not
    // report a second time.
    m_finished = true;
    // A picker can be cancelled before its view is built. Both buttons are made together in
    // loadContent(), so one test covers both.
    if (m_doneButton) {
        m_doneButton->setEnabled(false);
        m_cancelButton->setEnabled(false);
    }
    if (m_finishHandler) {
        m_finishHandler(std::move(picked));
    }
}

}  // namespace korvane
