/*
 * Keeps a folder of photo and video files together with a SQLite catalog that says which files
 * make up an asset. Callers reach it through one queue; each operation then locks the folder,
 * opens the catalog and settles whatever a killed run left behind before it reads or changes a
 * row. The lock is a descriptor handed back to the operation, so it lasts as long as that local
 * variable. Saving goes pending row, files, complete mark; removing goes hidden files, deleted
 * row, deleted files. In both, the row's state tells recovery whether to undo or finish.
 */
#include "platform/photos/PhotoLibrary.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <future>
#include <map>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/base/Console.h"
#include "platform/base/Directories.h"
#include "platform/base/FileDescriptor.h"
#include "platform/base/FileManager.h"
#include "platform/base/Preferences.h"
#include "platform/base/Uuid.h"
#include "platform/image/ImageSource.h"
#include "platform/media/Asset.h"
#include "platform/photos/LivePhotoObject.h"
#include "platform/photos/PhotoCatalog.h"
#include "platform/photos/PhotosError.h"
#include "platform/quicktime/PairingMetadata.h"

namespace korvane {

namespace {

// Works byte by byte on its own copy. The cast to unsigned char is needed because std::toupper is
// undefined for negative values, which a plain char holding a non-ASCII byte can be.
std::string upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// An exclusive lock on the library folder itself, held until the descriptor closes: one operation
// at a time across processes, and no lock file left among the user's pictures.
Result<FileDescriptor> lockLibrary(const std::string& folder) {
    // The folder must already exist, since the lock sits on the folder and not on a file that
    // could be created here.
    auto file = FileDescriptor::openDirectory(folder);
    if (!file) {
        return file.error().withContext("cannot lock the photo library catalog");
    }
    if (Status locked = file->lockExclusive(); !locked) {
        return locked.error().withContext("cannot lock the photo library catalog");
    }
    // Returning the descriptor passes the lock on; the caller has to keep it for as long as it
    // uses the catalog or the files.
    return file;
}

// Gives the same answer for an identifier that matches nothing and for a library that does not
// exist yet, so callers cannot tell the two apart.
Error unknownAsset(const std::string& identifier) {
    return photosError(PhotosErrorCode::notFound, "no asset " + identifier + " in the photo library");
}

// A regular file's size and modification time (ns since the epoch); none for anything else.
std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> fileStamps(const std::string& path) {
    // Both values come back together or not at all, and checked() relies on that: it tests the
    // size alone before it reads the time. stat follows symbolic links, so a link to a regular
    // file counts as one.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return {};
    }
    // The seconds are widened to 64 bits before they are multiplied. A time of 5 s and 20 ns
    // becomes 5000000020.
    return {static_cast<std::int64_t>(info.st_size),
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

// A name the library gives its own files: "IMG_<number>.<extension>", or the catalog's.
bool isLibraryFileName(const std::string& name, const std::string& catalogName) {
    // For "IMG_0042.JPG" the first dot is at 8, so the part tested is the 4 characters after the
    // prefix, "0042". "IMG_.JPG" has its dot right at the prefix's end and is turned down, as are
    // "IMG_12a.JPG" and a name with no dot.
    constexpr std::string_view kPrefix = "IMG_";
    if (name == catalogName) {
        return true;
    }
    const auto dot = name.find('.');
    if (name.rfind(kPrefix, 0) != 0 || dot == std::string::npos || dot == kPrefix.size()) {
        return false;
    }
    const std::string number = name.substr(kPrefix.size(), dot - kPrefix.size());
    return number.find_first_not_of("0123456789") == std::string::npos;
}

// The hidden temporaries that a save or a catalog move cut short by a kill left behind: named
// after a file the library writes, by a process that is gone. They are no asset's, and a catalog
// check never lists hidden files, so nothing else would ever remove them. The library's lock is
// held, but a korvane run writing its own pair into this folder is not under it: a live writer's
// file stays.
void removeKilledTemporaries(const Url& folder, const std::string& catalogName) {
    // A folder that cannot be listed just skips this cleanup; recoverRemovals lists the same
    // folder right afterwards and reports the failure.
    auto names = FileManager::contentsOfDirectory(folder);
    if (!names) {
        return;
    }
    for (const auto& name : *names) {
        const auto temporary = FileManager::parseTemporarySiblingName(name);
        // All three conditions must hold before anything is deleted: the name parses as a
        // temporary, its target is a name the library would write, and its writer has ended.
        if (temporary && isLibraryFileName(temporary->target, catalogName) &&
            FileManager::processHasEnded(temporary->writer)) {
            ::unlink(folder.appendingPathComponent(name).path().c_str());
        }
    }
}

// Copies `from` to a temporary file in the library folder, flushes it, and renames it to
// `to` without replacing anything already there.
Status copyWhole(const std::string& from, const std::string& to) {
    auto in = FileDescriptor::open(from, O_RDONLY);
    if (!in) {
        return in.error();
    }
    // The temporary is made beside the target so that the final rename stays within one file
    // system, where it is a single atomic step.
    auto temporaryFile = FileManager::createTemporarySibling(to, O_WRONLY);
    if (!temporaryFile) {
        return temporaryFile.error().withContext("cannot write into the photo library folder");
    }
    const std::string temporary = temporaryFile->path;
    FileDescriptor* out = &temporaryFile->file;
    // From here on each failure leaves through this helper, which removes the temporary and passes
    // the first error on unchanged.
    auto discard = [&temporary](const Error& error) -> Status {
        ::unlink(temporary.c_str());
        return error;
    };
    std::vector<char> buffer(std::size_t{1} << 16);
    // Copies in blocks of up to 65536 bytes; a read of 0 bytes is the end of the file. An empty
    // source therefore ends at once and still yields an empty target.
    while (true) {
        auto n = in->readFully(buffer.data(), buffer.size());
        if (!n) {
            return discard(n.error());
        }
        if (*n == 0) {
            break;
        }
        if (Status written = out->writeFully(buffer.data(), *n); !written) {
            return discard(written.error().withContext("cannot write " + to));
        }
    }
    // The contents are flushed before the rename, so the final name cannot survive a power cut
    // with its data still unwritten. The rename itself becomes durable later, when createAsset
    // syncs the folder.
    if (Status flushed = out->sync(); !flushed) {
        return discard(flushed.error().withContext("cannot flush " + to));
    }
    // Closed by hand because closing can also report a failed write, which would go unnoticed if
    // it were left to the destructor.
    if (Status closed = out->close(); !closed) {
        return discard(closed.error().withContext("cannot flush " + to));
    }
    // If the target name has appeared in the meantime, the rename fails with EEXIST and the
    // existing file stays as it was.
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        return discard(posixError(errno, "cannot place " + to));
    }
    return {};
}

// The Live Photo identifier a resource carries: the asset identifier in a photo's maker note, the
// content identifier of a paired video; nothing for anything else.
std::optional<std::string> contentIdentifierOf(const AssetCreationRequest::Resource& resource) {
    if (resource.type == AssetResourceType::Photo) {
        auto source = ImageSource::createWithURL(resource.fileURL);
        // A photo that cannot be opened turns into failed properties here, so an unreadable image
        // and one with no identifier both end as nullopt instead of stopping the save.
        auto properties =
            source ? (*source)->copyPropertiesAtIndex(0) : Result<ImageProperties>(source.error());
        return properties ? properties->text(MetadataNamespace::MakerApple, kMakerAppleAssetIdentifierTag)
                          : std::nullopt;
    }
    if (resource.type == AssetResourceType::PairedVideo) {
        AssetPtr asset = Asset::make(resource.fileURL);
        return readContentIdentifier(asset->metadataForFormat(kMetadataFormatQuickTimeMetadata));
    }
    return std::nullopt;
}

}  // namespace

// The order of these calls matters later: createAsset builds its record in the same order and
// matches sources to targets by index.
void AssetCreationRequest::addResourceWithType(AssetResourceType type, const Url& fileURL,
                                               const AssetResourceCreationOptions& options) {
    m_resources.push_back({type, fileURL, options});
}

AssetCreationRequest& PhotoLibraryChanges::creationRequestForAsset() {
    // Each request is allocated on its own, so the reference handed out stays valid when later
    // calls add more requests.
    m_requests.push_back(std::make_unique<AssetCreationRequest>());
    return *m_requests.back();
}

// The first setting that is present wins: KORVANE_LIBRARY, the stored preference, KORVANE_HOME,
// then the home directory. The first two name the library folder itself, while the others name a
// root: KORVANE_HOME=/data gives /data/Pictures/Korvane.
Url PhotoLibrary::defaultFolder() {
    if (const char* configured = std::getenv("KORVANE_LIBRARY"); configured && *configured) {
        return Url::fileURLWithPath(configured);
    }
    if (auto preferred = Preferences::standard().stringForKey("PHOTO_LIBRARY_FOLDER");
        preferred && !preferred->empty()) {
        return Url::fileURLWithPath(*preferred);
    }
    if (const char* root = std::getenv("KORVANE_HOME"); root && *root) {
        return Url::fileURLWithPath(std::string(root) + "/Pictures/Korvane");
    }
    const char* home = std::getenv("HOME");
    return Url::fileURLWithPath(std::string(home ? home : "/tmp") + "/Pictures/Korvane");
}

// The folder is settled by the first call. The static is initialised once, so a later change to
// the environment or the preference does not move the library within this process.
PhotoLibrary& PhotoLibrary::shared() {
    // The former catalog in the data directory described the folder the settings chose; a folder
    // named for one run through KORVANE_LIBRARY never inherits it.
    std::optional<Url> formerCatalog;
    // An empty variable counts as unset, as it does in defaultFolder, so the two agree on whether
    // the folder was named for this run.
    if (const char* configured = std::getenv("KORVANE_LIBRARY"); !configured || !*configured) {
        formerCatalog = Directories::dataDirectory().appendingPathComponent("PhotoLibrary.sqlite");
    }
    // Never destroyed: see DispatchQueue.h.
    static auto* library = new PhotoLibrary(defaultFolder(), formerCatalog);
    return *library;
}

// The leading dot keeps the catalog out of adoptPairs, which skips hidden names when it looks for
// pictures.
Url PhotoLibrary::catalogFileIn(const Url& folder) {
    return folder.appendingPathComponent(".korvane-library.sqlite");
}

// m_catalogFile is built from m_folder, not from the parameter, which has been moved from by then.
// Members are initialised in the order they are declared, so m_folder has to stay declared first.
// No folder or catalog is touched until the first operation.
PhotoLibrary::PhotoLibrary(Url folder, std::optional<Url> formerCatalog)
    : m_folder(std::move(folder)),
      m_catalogFile(catalogFileIn(m_folder)),
      m_formerCatalog(std::move(formerCatalog)),
      m_queue(DispatchQueue::make("com.korvane.photolibrary")) {}

// Defined here, where PhotoCatalog.h has made Catalog a complete type, because destroying
// m_catalog needs its definition.
PhotoLibrary::~PhotoLibrary() = default;

// Lets a hook stop an operation at a named point, such as "copy IMG_0042.JPG" or "commit". An
// error from the hook takes the same path as a real failure there; with no hook the step succeeds.
Status PhotoLibrary::step(const std::string& name) const {
    return m_stepHook ? m_stepHook(name) : Status();
}

// Blocks the caller until the work has run, which is why the lambda may capture locals by
// reference. It must not be called from the library's own queue, where it would wait for work that
// cannot start until it returns.
template <typename T>
T PhotoLibrary::onQueue(std::function<T()> work) {
    std::promise<T> outcome;
    m_queue->async([&outcome, &work] { outcome.set_value(work()); });
    BlockingRegion waitingForTheLibraryQueue;
    return outcome.get_future().get();
}

// The block only describes the changes; apply carries them out after it returns. Both the block
// and the completion run on the library's queue, so neither may call a method that waits for that
// queue, such as fetchAssets. The library must outlive the queued work because it is captured as a
// bare pointer.
void PhotoLibrary::performChanges(ChangeBlock changes, ChangeCompletion completion) {
    m_queue->async([this, changes = std::move(changes), completion = std::move(completion)] {
        PhotoLibraryChanges described;
        changes(described);
        Status status = apply(described);
        if (!status) {
            completion(false, status.error());
            return;
        }
        completion(true, std::nullopt);
    });
}

Status PhotoLibrary::performChangesAndWait(ChangeBlock changes) {
    std::promise<Status> outcome;
    performChanges(std::move(changes), [&outcome](bool success, std::optional<Error> error) {
        // Reading the error is valid because performChanges passes one whenever success is false.
        outcome.set_value(success ? Status() : Status(*error));
    });
    BlockingRegion waitingForTheLibraryQueue;
    return outcome.get_future().get();
}

bool PhotoLibrary::hasFormerCatalog() const {
    return m_formerCatalog && FileManager::fileExistsAtPath(m_formerCatalog->path());
}

// Success has two forms: an Access holding the lock, or an empty one meaning there is no library
// yet. Callers test for the error first and then for emptiness, and must not use m_catalog in the
// empty case, where it may never have been opened.
Result<PhotoLibrary::Access> PhotoLibrary::openForReading() {
    // A read makes nothing: no folder, and no catalog in a folder that has none.
    if (!FileManager::isDirectoryAtPath(m_folder.path())) {
        return Access();
    }
    // A former catalog counts as a library, so the first read may move it into the folder. Reads
    // also run the recovery in lockAndOpen, and so can change files and rows.
    if (!FileManager::fileExistsAtPath(m_catalogFile.path()) && !hasFormerCatalog()) {
        return Access();
    }
    auto lock = lockAndOpen();
    if (!lock) {
        return lock.error();
    }
    return Access(std::move(*lock));
}

// The folder has to be made before the lock, which is taken on the folder itself.
Result<FileDescriptor> PhotoLibrary::openForWriting() {
    if (Status made = FileManager::createDirectory(m_folder, true); !made) {
        return photosError(PhotosErrorCode::notWritable, made.error().localizedDescription());
    }
    return lockAndOpen();
}

// The order is fixed. Adoption and recovery both move and delete files, so they need the lock.
// Adoption must also come before opening, because opening creates a missing catalog file, and
// adoptFormerCatalog does nothing once that file exists. An early return drops the lock with the
// local.
Result<FileDescriptor> PhotoLibrary::lockAndOpen() {
    auto lock = lockLibrary(m_folder.path());
    if (!lock) {
        return lock.error();
    }
    if (Status adopted = adoptFormerCatalog(); !adopted) {
        return adopted.error();
    }
    if (Status ready = openCatalogAndRecover(); !ready) {
        return ready.error();
    }
    return lock;
}

Status PhotoLibrary::adoptFormerCatalog() {
    // This makes the move happen once: as soon as the folder has a catalog of its own, the former
    // one is no longer looked at.
    if (FileManager::fileExistsAtPath(m_catalogFile.path()) || !hasFormerCatalog()) {
        return {};
    }
    const std::string former = m_formerCatalog->path();
    // A consistent copy (with what the former catalog's write-ahead log still held) is made beside
    // the new place and renamed there, so a failure at any point leaves the former catalog whole.
    const std::string copy = FileManager::temporarySiblingPath(m_catalogFile.path());
    {
        // The inner scope closes the former database before its files are unlinked further down.
        Catalog formerCatalog;
        Status copied = formerCatalog.open(former);
        if (copied) {
            copied = formerCatalog.copyTo(copy);
        }
        if (!copied) {
            ::unlink(copy.c_str());
            return copied.error().withContext("cannot move the photo library catalog " + former);
        }
    }
    if (::renameat2(AT_FDCWD, copy.c_str(), AT_FDCWD, m_catalogFile.path().c_str(), RENAME_NOREPLACE) != 0) {
        // errno is saved first because the unlink that follows may overwrite it.
        const int error = errno;
        ::unlink(copy.c_str());
        return posixError(error, "cannot move the photo library catalog into " + m_folder.path());
    }
    // Reached once the copy is in its final place. The -wal and -shm files are SQLite's
    // write-ahead log and shared memory index. The results go unchecked because a leftover here is
    // ignored from now on.
    for (const char* suffix : {"", "-wal", "-shm", ".lock"}) {
        ::unlink((former + suffix).c_str());
    }
    return {};
}

Status PhotoLibrary::openCatalogAndRecover() {
    // The catalog is opened once and kept for the life of the library, while the recovery below
    // runs for each operation, since another process may have been killed in between. m_catalog is
    // set after a successful open, so a failed one is tried again next time.
    if (!m_catalog) {
        auto catalog = std::make_unique<Catalog>();
        if (Status opened = catalog->open(m_catalogFile.path()); !opened) {
            return opened;
        }
        m_catalog = std::move(catalog);
    }
    // Undo what a change cut short (by a kill) left behind; the caller holds the lock, so no
    // change is running anywhere.
    auto unfinished = m_catalog->pending();
    if (!unfinished) {
        return unfinished.error();
    }
    // The files go before their row. A kill between the two leaves the row pending, and the next
    // open repeats the work; the other order would leave files that no row mentions. Unlinking a
    // file that was never placed simply fails.
    for (const auto& [id, files] : *unfinished) {
        for (const auto& file : files) {
            ::unlink(m_folder.appendingPathComponent(file).path().c_str());
        }
        if (Status removed = m_catalog->remove(id); !removed) {
            return removed;
        }
    }
    removeKilledTemporaries(m_folder, m_catalogFile.lastPathComponent());
    return recoverRemovals();
}

namespace {

constexpr std::string_view kRemovingSuffix = ".korvane-removing";

// Where a file being removed waits: hidden, beside itself, under a name recovery recognises.
std::string removingName(const std::string& fileName) {
    // "IMG_0042.JPG" becomes ".IMG_0042.JPG.korvane-removing". The leading dot also keeps a
    // waiting file from being offered to adoptPairs.
    return "." + fileName + std::string(kRemovingSuffix);
}

// The inverse of removingName, or nullopt for a name it could not have made. The length test
// demands at least one character between the dot and the suffix and keeps the subtractions below
// from wrapping. ".IMG_0042.JPG.korvane-removing" has 30 characters; taking off 1 and 17 leaves
// the 12 of "IMG_0042.JPG".
std::optional<std::string> fileNameBeingRemoved(const std::string& name) {
    if (name.size() <= kRemovingSuffix.size() + 1 || name[0] != '.' ||
        name.compare(name.size() - kRemovingSuffix.size(), kRemovingSuffix.size(), kRemovingSuffix) != 0) {
        return std::nullopt;
    }
    return name.substr(1, name.size() - 1 - kRemovingSuffix.size());
}

}  // namespace

// A removal killed midway left hidden files: its row still there means it never committed, so the
// files go back; the row gone means it did, so they go.
Status PhotoLibrary::recoverRemovals() {
    auto names = FileManager::contentsOfDirectory(m_folder);
    if (!names) {
        return names.error();
    }
    for (const auto& name : *names) {
        auto original = fileNameBeingRemoved(name);
        if (!original) {
            continue;
        }
        // A failed lookup stops the recovery, since without an answer it is unknown whether the
        // file should be restored or deleted.
        auto referenced = m_catalog->referencesFile(*original);
        if (!referenced) {
            return referenced.error();
        }
        const std::string hidden = m_folder.appendingPathComponent(name).path();
        const std::string restored = m_folder.appendingPathComponent(*original).path();
        if (!*referenced) {
            ::unlink(hidden.c_str());
            continue;
        }
        // A file back under the name in the meantime wins; the hidden one stays for the user.
        (void)::renameat2(AT_FDCWD, hidden.c_str(), AT_FDCWD, restored.c_str(), RENAME_NOREPLACE);
    }
    return {};
}

// One lock covers the whole batch, but each asset is saved on its own: when a request fails, the
// assets before it stay saved and those after it are not tried. An empty batch still creates the
// folder and its catalog.
Status PhotoLibrary::apply(const PhotoLibraryChanges& changes) {
    auto lock = openForWriting();
    if (!lock) {
        return lock.error();
    }
    for (const auto& request : changes.creationRequests()) {
        if (Status created = createAsset(*request); !created) {
            return created;
        }
    }
    return {};
}
// Runs with the lock held and m_catalog open. Everything that can be refused is checked before the
// pending row is inserted; after that point each failure has to go through undo.
Status PhotoLibrary::createAsset(const AssetCreationRequest& request) {
    if (request.resources().empty()) {
        return photosError(PhotosErrorCode::invalidResource, "an asset needs at least one resource");
    }
    // All sources are checked before anything is written, so a bad second file does not leave the
    // first one copied.
    for (const auto& resource : request.resources()) {
        const std::string& path = resource.fileURL.path();
        if (!resource.fileURL.isFileURL() || !FileManager::fileExistsAtPath(path) ||
            FileManager::isDirectoryAtPath(path) || ::access(path.c_str(), R_OK) != 0) {
            return photosError(PhotosErrorCode::invalidResource,
                               "cannot add " + path + ": not a readable file");
        }
    }

    auto highest = m_catalog->highestNumber();
    if (!highest)
        return highest.error();
    AssetRecord record;
    record.localIdentifier = Uuid::random().uuidString();
    record.creationTime = static_cast<std::int64_t>(std::time(nullptr));
    // The next number whose base name no file in the folder uses yet.
    for (long number = *highest + 1;; ++number) {
        char base[32];
        // Pads to four digits but does not cut longer numbers: 7 gives IMG_0007 and 12345 gives
        // IMG_12345. The buffer has room for the longest long.
        std::snprintf(base, sizeof base, "IMG_%04ld", number);
        bool taken = false;
        for (const auto& resource : request.resources()) {
            std::string name = std::string(base) + "." + upper(resource.fileURL.pathExtension());
            taken = taken || FileManager::fileExistsAtPath(m_folder.appendingPathComponent(name).path());
        }
        if (!taken) {
            record.baseName = base;
            break;
        }
    }
    for (const auto& resource : request.resources()) {
        std::string extension = upper(resource.fileURL.pathExtension());
        // The stamps stay empty here because the files do not exist yet; they are filled in after
        // the copies are placed.
        record.resources.push_back(
            {resource.type, record.baseName + (extension.empty() ? "" : "." + extension),
             resource.options.originalFilename.empty() ? resource.fileURL.lastPathComponent()
                                                       : resource.options.originalFilename,
             std::nullopt, std::nullopt});
        // The first resource that carries an identifier supplies it, and later ones are not read.
        // Nothing here compares the photo's identifier with the movie's.
        if (!record.contentIdentifier) {
            record.contentIdentifier = contentIdentifierOf(resource);
        }
    }
    // All resources share the base name, so just the extension tells them apart. Sources a.jpg and
    // b.JPG would both become IMG_0042.JPG and are refused here, while there is still nothing to
    // undo.
    for (std::size_t i = 0; i < record.resources.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (record.resources[i].fileName == record.resources[j].fileName) {
                return photosError(
                    PhotosErrorCode::invalidResource,
                    "two resources of one asset would share the name " + record.resources[i].fileName);
            }
        }
    }

    // The row goes in as pending before the first copy, so a kill at any later point leaves a list
    // of the files to clean up for openCatalogAndRecover.
    auto assetId = m_catalog->insert(record, false);
    if (!assetId)
        return assetId.error();

    // Lists the files this call has put in place, so undo does not delete a file that was already
    // there and made a copy fail.
    std::vector<std::string> placed;
    // Deletes the files and then the row. A failure to delete the row is ignored because it is
    // still pending and the next open will try again.
    auto undo = [&](const Error& error) -> Status {
        for (const auto& path : placed)
            ::unlink(path.c_str());
        (void)m_catalog->remove(*assetId);
        return error;
    };
    for (std::size_t i = 0; i < record.resources.size(); ++i) {
        const std::string target = m_folder.appendingPathComponent(record.resources[i].fileName).path();
        if (Status s = step("copy " + record.resources[i].fileName); !s)
            return undo(s.error());
        if (Status s = copyWhole(request.resources()[i].fileURL.path(), target); !s)
            return undo(s.error());
        placed.push_back(target);
    }
    // Syncing the folder makes the new names durable before the row can say complete; otherwise a
    // power cut could keep a complete asset whose files are gone.
    if (Status s = syncDirectory(m_folder.path()); !s)
        return undo(s.error());
    if (Status s = step("commit"); !s)
        return undo(s.error());
    // The stamps come from the copies in the library, not from the sources, because later checks
    // compare against the copies.
    for (auto& resource : record.resources) {
        std::tie(resource.size, resource.modified) =
            fileStamps(m_folder.appendingPathComponent(resource.fileName).path());
    }
    // This is the commit. Until it succeeds the asset is missing from completeAssets, and a kill
    // undoes the save.
    if (Status s = m_catalog->stamp(*assetId, record.resources, true); !s)
        return undo(s.error());
    return {};
}

// Compares size and modification time with the saved stamps and does not read the contents. It
// reports without changing anything; settle decides what to do about the result.
CheckedAsset PhotoLibrary::checked(AssetRecord record) const {
    CheckedAsset asset{std::move(record), AssetStatus::Ok, {}};
    for (const auto& resource : asset.record.resources) {
        auto [size, modified] = fileStamps(m_folder.appendingPathComponent(resource.fileName).path());
        if (!size) {
            asset.status = AssetStatus::Missing;
            asset.problem = resource.fileName + " is missing";
            return asset;
        }
        // The first damaged file supplies the problem text, but the loop goes on because Missing
        // outranks Damaged.
        if (asset.status != AssetStatus::Ok) {
            continue;  // a missing file further on still makes the asset missing
        }
        // Stamps missing from an older row are skipped, so such an asset passes as long as its
        // files exist. Size is tested first: a file that changed in both ways is reported by its
        // size, for example 900 bytes against 1000 saved.
        if (resource.size && *resource.size != *size) {
            asset.status = AssetStatus::Damaged;
            asset.problem = resource.fileName + " changed size (" + std::to_string(*size) + " bytes, saved " +
                            std::to_string(*resource.size) + ")";
        } else if (resource.modified && *resource.modified != *modified) {
            asset.status = AssetStatus::Damaged;
            asset.problem = resource.fileName + " was modified after it was saved";
        }
    }
    return asset;
}

Result<std::vector<CheckedAsset>> PhotoLibrary::fetchCheckedAssets() {
    return onQueue<Result<std::vector<CheckedAsset>>>([this]() -> Result<std::vector<CheckedAsset>> {
        // access holds the folder lock until the lambda returns, so the files are checked under
        // the same lock as the rows were read.
        auto access = openForReading();
        if (!access) {
            return access.error();
        }
        if (!*access) {
            return std::vector<CheckedAsset>{};
        }
        auto rows = m_catalog->completeAssets();
        if (!rows) {
            return rows.error();
        }
        std::vector<CheckedAsset> assets;
        for (auto& row : *rows) {
            assets.push_back(checked(std::move(row.second)));
        }
        return assets;
    });
}

// Drops the status, so records of missing and damaged assets are in the result too. Callers who
// care must use fetchCheckedAssets.
Result<std::vector<AssetRecord>> PhotoLibrary::fetchAssets() {
    auto assets = fetchCheckedAssets();
    if (!assets) {
        return assets.error();
    }
    std::vector<AssetRecord> records;
    for (auto& asset : *assets) {
        records.push_back(std::move(asset.record));
    }
    return records;
}

// Expects to be on the queue with the lock held, and so does not call onQueue itself. When several
// assets match the identifier, the first row returned is used.
Result<CheckedAsset> PhotoLibrary::findAsset(const std::string& identifier) {
    auto rows = m_catalog->completeAssetsIdentifiedBy(identifier);
    if (!rows) {
        return rows.error();
    }
    if (rows->empty()) {
        return unknownAsset(identifier);
    }
    return checked(std::move(rows->front().second));
}

Result<CheckedAsset> PhotoLibrary::fetchAsset(const std::string& identifier) {
    return onQueue<Result<CheckedAsset>>([this, &identifier]() -> Result<CheckedAsset> {
        auto access = openForReading();
        if (!access) {
            return access.error();
        }
        if (!*access) {
            return unknownAsset(identifier);
        }
        return findAsset(identifier);
    });
}

// Opens as a read does, so asking to remove something from a library that does not exist creates
// neither folder nor catalog.
Status PhotoLibrary::removeAsset(const std::string& identifier) {
    return onQueue<Status>([this, &identifier]() -> Status {
        auto access = openForReading();
        if (!access) {
            return access.error();
        }
        if (!*access) {
            return unknownAsset(identifier);
        }
        return removeLocked(identifier);
    });
}

// The files are hidden first (a rename, undone by renaming back), the row is deleted in a
// transaction, and only then are the files deleted: a failure before the commit puts everything
// back, and a kill is settled by recoverRemovals.
Status PhotoLibrary::removeLocked(const std::string& identifier) {
    auto rows = m_catalog->completeAssetsIdentifiedBy(identifier);
    if (!rows) {
        return rows.error();
    }
    if (rows->empty()) {
        return unknownAsset(identifier);
    }
    // These are references into rows, which must stay alive and unchanged until the end of the
    // method.
    const auto& [assetId, record] = rows->front();
    std::vector<std::pair<std::string, std::string>> hidden;  // (hidden path, original path)
    // Renames back what was hidden so far and returns the error that caused it. A rename that
    // fails here is not lost: the row still exists, so recoverRemovals tries again at the next
    // open.
    auto putBack = [&](const Error& error) -> Status {
        for (const auto& [from, to] : hidden) {
            (void)::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
        }
        return error;
    };
    for (const auto& resource : record.resources) {
        const std::string original = m_folder.appendingPathComponent(resource.fileName).path();
        if (!FileManager::fileExistsAtPath(original)) {
            continue;  // already gone: only the row is left to remove
        }
        if (Status s = step("hide " + resource.fileName); !s) {
            return putBack(s.error());
        }
        const std::string hiddenPath =
            m_folder.appendingPathComponent(removingName(resource.fileName)).path();
        // Refuses to overwrite a file already waiting under the hidden name, which recovery may
        // have left there for the user.
        if (::renameat2(AT_FDCWD, original.c_str(), AT_FDCWD, hiddenPath.c_str(), RENAME_NOREPLACE) != 0) {
            return putBack(posixError(errno, "cannot remove " + original));
        }
        hidden.emplace_back(hiddenPath, original);
    }
    if (Status s = step("forget"); !s) {
        return putBack(s.error());
    }
    // Deleting the row is the commit. Before it, putBack can restore everything; after it, a
    // hidden file that fails to unlink has no row and is deleted by the next recovery.
    if (Status s = m_catalog->remove(assetId); !s) {
        return putBack(s.error());
    }
    for (const auto& entry : hidden) {
        ::unlink(entry.first.c_str());
    }
    // The removal is committed: a deletion the disk has not kept yet is finished by recoverRemovals.
    (void)syncDirectory(m_folder.path());
    return {};
}

Result<LibraryRepair> PhotoLibrary::checkAndRepair() {
    return onQueue<Result<LibraryRepair>>([this]() -> Result<LibraryRepair> {
        LibraryRepair repair;
        // Tested before openForWriting, which would otherwise create the folder.
        if (!FileManager::isDirectoryAtPath(m_folder.path())) {
            return repair;  // nothing to check, and nothing to make
        }
        auto lock = openForWriting();
        if (!lock) {
            return lock.error();
        }
        auto rows = m_catalog->completeAssets();
        if (!rows) {
            return rows.error();
        }
        // Settling comes before adoption. A row dropped for a missing file frees its other files,
        // so a leftover IMG_0042.MOV is already uncatalogued when adoptPairs runs and appears in
        // the same report.
        for (auto& [assetId, record] : *rows) {
            CheckedAsset asset = checked(std::move(record));
            if (Status settled = settle(assetId, asset, repair); !settled) {
                return settled.error();
            }
        }
        if (Status adopted = adoptPairs(repair); !adopted) {
            return adopted.error();
        }
        return repair;
    });
}

namespace {

// Returns the first match as a pointer into the record, valid while its resource list is not
// resized.
const AssetRecord::Resource* resourceOfType(const AssetRecord& record, AssetResourceType type) {
    for (const auto& resource : record.resources) {
        if (resource.type == type)
            return &resource;
    }
    return nullptr;
}

// Joins the names for the report, as in "IMG_0042.JPG + IMG_0042.MOV".
std::string fileList(const AssetRecord& record) {
    std::string files;
    for (const auto& resource : record.resources)
        files += (files.empty() ? "" : " + ") + resource.fileName;
    return files;
}

}  // namespace

// A Live Photo whose files changed but that still validates with the identifier it was saved with
// (edited by hand, or merely touched) keeps its row with new stamps; anything else changed is left
// for the user to remove.
Status PhotoLibrary::settle(std::int64_t assetId, CheckedAsset& asset, LibraryRepair& repair) {
    AssetRecord& record = asset.record;
    // Only the row is removed here; files of the asset that still exist stay in the folder.
    if (asset.status == AssetStatus::Missing) {
        if (Status removed = m_catalog->remove(assetId); !removed) {
            return removed;
        }
        repair.forgotten.push_back({record.baseName, asset.problem});
        return {};
    }
    if (asset.status == AssetStatus::Ok) {
        return {};
    }
    const auto* still = resourceOfType(record, AssetResourceType::Photo);
    const auto* movie = resourceOfType(record, AssetResourceType::PairedVideo);
    std::string reason = asset.problem;
    // An asset without both halves or without a saved identifier cannot be validated this way and
    // is reported as damaged.
    if (still && movie && record.contentIdentifier) {
        auto pair =
            LivePhotoObject::makeWithResourceFiles(m_folder.appendingPathComponent(movie->fileName),
                                                   m_folder.appendingPathComponent(still->fileName), true);
        if (pair && (*pair)->contentIdentifier() == *record.contentIdentifier) {
            for (auto& resource : record.resources) {
                std::tie(resource.size, resource.modified) =
                    fileStamps(m_folder.appendingPathComponent(resource.fileName).path());
            }
            // Passes false because the row is already complete. With the new stamps the next check
            // finds the asset Ok.
            if (Status stamped = m_catalog->stamp(assetId, record.resources, false); !stamped) {
                return stamped;
            }
            repair.renewed.push_back({record.baseName, asset.problem});
            return {};
        }
        // Tells a pair that is valid but carries another identifier from one that does not
        // validate at all.
        reason += pair ? "; its content identifier is no longer " + *record.contentIdentifier
                       : "; " + pair.error().localizedDescription();
    }
    // The row keeps its old stamps, so the asset is reported again by later checks until its files
    // match or it is removed.
    repair.damaged.push_back({record.baseName, reason});
    return {};
}

// Uncatalogued, visible files grouped by base name; a group is adopted when it is one still and
// one movie that make a valid Live Photo.
Status PhotoLibrary::adoptPairs(LibraryRepair& repair) {
    auto names = FileManager::contentsOfDirectory(m_folder);
    if (!names) {
        return names.error();
    }
    // The map is sorted, so adopted and refused groups are reported in order of base name.
    std::map<std::string, std::vector<std::string>> groups;
    for (const auto& name : *names) {
        const std::string path = m_folder.appendingPathComponent(name).path();
        if (name.empty() || name[0] == '.' || !fileStamps(path).first) {
            continue;  // the catalog's own files, temporary files, folders
        }
        auto referenced = m_catalog->referencesFile(name);
        if (!referenced) {
            return referenced.error();
        }
        if (!*referenced) {
            // "IMG_0042.JPG" and "IMG_0042.MOV" both land under "IMG_0042".
            groups[Url::fileURLWithPath(path).deletingPathExtension().lastPathComponent()].push_back(name);
        }
    }
    for (const auto& group : groups) {
        const std::string& baseName = group.first;
        const std::vector<std::string>& files = group.second;
        // Puts an entry for each file of the group into the report; the files themselves are left
        // alone.
        auto refuse = [&](const std::string& why) {
            for (const auto& file : files)
                repair.refused.push_back({file, why});
        };
        if (files.size() != 2) {
            refuse(files.size() == 1
                       ? "no still or movie with the same base name beside it"
                       : std::to_string(files.size()) + " files share the base name " + baseName);
            continue;
        }
        // Pending assets count as well. Two stray files IMG_0042.JPG and IMG_0042.MP4 are refused
        // if an asset named IMG_0042 already exists, even one with other extensions.
        auto taken = m_catalog->assetsNamed(baseName);
        if (!taken) {
            return taken.error();
        }
        if (!taken->empty()) {
            refuse("the base name " + baseName + " belongs to another asset");
            continue;
        }
        const Url first = m_folder.appendingPathComponent(files[0]);
        const Url second = m_folder.appendingPathComponent(files[1]);
        // The still is whichever file reads as an image.
        const bool firstIsStill = static_cast<bool>(ImageSource::createWithURL(first));
        const Url& still = firstIsStill ? first : second;
        const Url& movie = firstIsStill ? second : first;
        auto pair = LivePhotoObject::makeWithResourceFiles(movie, still, true);
        if (!pair) {
            refuse(pair.error().localizedDescription());
            continue;
        }
        // The files stay where they are under their own names, so file name and original name are
        // the same. Nothing has to be copied, and the stamps can be taken at once.
        AssetRecord record;
        record.localIdentifier = Uuid::random().uuidString();
        record.creationTime = static_cast<std::int64_t>(std::time(nullptr));
        record.baseName = baseName;
        record.contentIdentifier = (*pair)->contentIdentifier();
        for (const auto& [type, url] :
             {std::pair{AssetResourceType::Photo, still}, std::pair{AssetResourceType::PairedVideo, movie}}) {
            auto [size, modified] = fileStamps(url.path());
            record.resources.push_back(
                {type, url.lastPathComponent(), url.lastPathComponent(), size, modified});
        }
        // Inserted as complete straight away: a pending row would make the next open delete the
        // user's own files. If the insert fails, groups adopted earlier in the loop stay in the
        // catalog.
        if (auto inserted = m_catalog->insert(record, true); !inserted) {
            return inserted.error();
        }
        repair.adopted.push_back({baseName, fileList(record)});
    }
    return {};
}

}  // namespace korvane
