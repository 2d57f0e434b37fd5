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
#include "platform/photos/PhotosError.h"
#include "platform/quicktime/PairingMetadata.h"
#include "platform/sqlite/Database.h"

namespace korvane {

namespace {

std::string upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// An exclusive lock on the library folder itself, held until the descriptor closes: one operation
// at a time across processes, and no lock file left among the user's pictures.
Result<FileDescriptor> lockLibrary(const std::string& folder) {
    auto file = FileDescriptor::openDirectory(folder);
    if (!file) {
        return file.error().withContext("cannot lock the photo library catalog");
    }
    if (Status locked = file->lockExclusive(); !locked) {
        return locked.error().withContext("cannot lock the photo library catalog");
    }
    return file;
}

Error unknownAsset(const std::string& identifier) {
    return photosError(PhotosErrorCode::notFound, "no asset " + identifier + " in the photo library");
}

// A regular file's size and modification time (ns since the epoch); none for anything else.
std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> fileStamps(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return {};
    }
    return {static_cast<std::int64_t>(info.st_size),
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

// Copies `from` to a temporary file in the library folder, flushes it, and renames it to
// `to` without replacing anything already there.
Status copyWhole(const std::string& from, const std::string& to) {
    auto in = FileDescriptor::open(from, O_RDONLY);
    if (!in) {
        return in.error();
    }
    auto temporaryFile = FileManager::createTemporarySibling(to, O_WRONLY);
    if (!temporaryFile) {
        return temporaryFile.error().withContext("cannot write into the photo library folder");
    }
    const std::string temporary = temporaryFile->path;
    FileDescriptor* out = &temporaryFile->file;
    auto discard = [&temporary](const Error& error) -> Status {
        ::unlink(temporary.c_str());
        return error;
    };
    std::vector<char> buffer(std::size_t{1} << 16);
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
    if (Status flushed = out->sync(); !flushed) {
        return discard(flushed.error().withContext("cannot flush " + to));
    }
    if (Status closed = out->close(); !closed) {
        return discard(closed.error().withContext("cannot flush " + to));
    }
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

// The SQLite catalog inside the library folder. Used only on the library's queue.
class PhotoLibrary::Catalog {
public:
    // Arguments bind in order; an absent one binds NULL.
    using Arguments = std::vector<std::optional<std::string>>;

    Status open(const std::string& path) {
        const std::string context = "cannot open the photo library catalog " + path;
        if (Status opened = m_db.open(path, std::chrono::seconds(10), context); !opened) {
            return opened;
        }
        Status created = exec(
            // A rollback journal exists only during a write, so the folder holds one hidden file
            // at rest (a write-ahead log would stay beside it while the shared library lives).
            "PRAGMA journal_mode=DELETE;"
            "PRAGMA synchronous=FULL;"
            "PRAGMA foreign_keys=ON;"
            "CREATE TABLE IF NOT EXISTS assets("
            "  id INTEGER PRIMARY KEY,"
            "  local_identifier TEXT NOT NULL UNIQUE,"
            "  creation_time INTEGER NOT NULL,"
            "  base_name TEXT NOT NULL UNIQUE,"
            "  content_identifier TEXT,"
            "  complete INTEGER NOT NULL DEFAULT 0);"
            "CREATE TABLE IF NOT EXISTS resources("
            "  asset_id INTEGER NOT NULL REFERENCES assets(id) ON DELETE CASCADE,"
            "  position INTEGER NOT NULL,"
            "  type INTEGER NOT NULL,"
            "  file_name TEXT NOT NULL UNIQUE,"
            "  original_filename TEXT NOT NULL,"
            "  PRIMARY KEY(asset_id, position));");
        if (!created) {
            return created;
        }
        return addFileStamps();
    }

    // Rows from before the catalog kept each file's size and time get the columns, empty.
    Status addFileStamps() {
        bool present = false;
        Status status = query("SELECT 1 FROM pragma_table_info('resources') WHERE name = 'size'", {},
                              [&present](const sqlite::Statement&) { present = true; });
        if (!status || present) {
            return status;
        }
        return exec(
            "ALTER TABLE resources ADD COLUMN size INTEGER;"
            "ALTER TABLE resources ADD COLUMN modified INTEGER;");
    }

    // Writes the whole catalog, as one consistent copy, to a new file at `path`.
    Status copyTo(const std::string& path) { return run("VACUUM INTO ?", {path}); }

    Status exec(const char* sql) { return m_db.exec(sql, kContext); }

    // Numbers already used by IMG_NNNN base names.
    Result<long> highestNumber() {
        long highest = 0;
        auto status = query("SELECT base_name FROM assets", {}, [&](const sqlite::Statement& row) {
            const std::string name = text(row, 0);
            if (name.rfind("IMG_", 0) == 0) {
                highest = std::max(highest, std::strtol(name.c_str() + 4, nullptr, 10));
            }
        });
        if (!status)
            return status.error();
        return highest;
    }

    // A pending row is one whose files are still being placed: the next open removes it and its
    // files unless it was marked complete.
    Result<std::int64_t> insert(const AssetRecord& record, bool complete) {
        std::int64_t assetId = 0;
        Status status = transaction([&]() -> Status {
            Status inserted = run(
                "INSERT INTO assets(local_identifier, creation_time, base_name, content_identifier, complete)"
                " VALUES(?, ?, ?, ?, ?)",
                {record.localIdentifier, std::to_string(record.creationTime), record.baseName,
                 record.contentIdentifier, complete ? "1" : "0"});
            if (!inserted)
                return inserted;
            assetId = m_db.lastInsertRowId();
            for (std::size_t i = 0; inserted && i < record.resources.size(); ++i) {
                const auto& resource = record.resources[i];
                inserted =
                    run("INSERT INTO resources(asset_id, position, type, file_name, original_filename, size,"
                        " modified) VALUES(?, ?, ?, ?, ?, ?, ?)",
                        {std::to_string(assetId), std::to_string(i),
                         std::to_string(static_cast<int>(resource.type)), resource.fileName,
                         resource.originalFilename, number(resource.size), number(resource.modified)});
            }
            return inserted;
        });
        if (!status)
            return status.error();
        return assetId;
    }

    // Records each file's stamps and, with `complete`, marks the asset complete, in one transaction.
    Status stamp(std::int64_t assetId, const std::vector<AssetRecord::Resource>& resources, bool complete) {
        return transaction([&]() -> Status {
            Status status;
            for (std::size_t i = 0; status && i < resources.size(); ++i) {
                status =
                    run("UPDATE resources SET size = ?, modified = ? WHERE asset_id = ? AND position = ?",
                        {number(resources[i].size), number(resources[i].modified), std::to_string(assetId),
                         std::to_string(i)});
            }
            if (status && complete) {
                status = run("UPDATE assets SET complete = 1 WHERE id = ?", {std::to_string(assetId)});
            }
            return status;
        });
    }

    Status remove(std::int64_t assetId) {
        return transaction([&] { return run("DELETE FROM assets WHERE id = ?", {std::to_string(assetId)}); });
    }

    Result<bool> referencesFile(const std::string& fileName) {
        bool found = false;
        Status status = query("SELECT 1 FROM resources WHERE file_name = ?", {fileName},
                              [&found](const sqlite::Statement&) { found = true; });
        if (!status)
            return status.error();
        return found;
    }

    // Assets whose change never finished: (id, file names).
    Result<std::vector<std::pair<std::int64_t, std::vector<std::string>>>> pending() {
        std::vector<std::pair<std::int64_t, std::vector<std::string>>> found;
        auto status =
            query("SELECT id FROM assets WHERE complete = 0", {}, [&](const sqlite::Statement& row) {
                found.push_back({row.integer(0), {}});
            });
        for (auto& entry : found) {
            if (!status)
                break;
            auto& files = entry.second;
            status =
                query("SELECT file_name FROM resources WHERE asset_id = ?", {std::to_string(entry.first)},
                      [&files](const sqlite::Statement& row) { files.push_back(text(row, 0)); });
        }
        if (!status)
            return status.error();
        return found;
    }

    using Row = std::pair<std::int64_t, AssetRecord>;

    Result<std::vector<Row>> completeAssets() {
        return assets(
            "SELECT id, local_identifier, creation_time, base_name, content_identifier FROM assets"
            " WHERE complete = 1 ORDER BY id",
            {});
    }

    // Any asset, complete or not, so that a name is never given twice.
    Result<std::vector<Row>> assetsNamed(const std::string& baseName) {
        return assets(
            "SELECT id, local_identifier, creation_time, base_name, content_identifier FROM assets"
            " WHERE base_name = ?",
            {baseName});
    }

    Result<std::vector<Row>> completeAssetsIdentifiedBy(const std::string& identifier) {
        return assets(
            "SELECT id, local_identifier, creation_time, base_name, content_identifier FROM assets"
            " WHERE complete = 1 AND (base_name = ? OR local_identifier = ?) ORDER BY id",
            {identifier, identifier});
    }

private:
    Result<std::vector<Row>> assets(const char* sql, const Arguments& arguments) {
        std::vector<AssetRecord> assets;
        std::vector<std::int64_t> ids;
        auto status = query(sql, arguments, [&](const sqlite::Statement& row) {
            AssetRecord record;
            ids.push_back(row.integer(0));
            record.localIdentifier = text(row, 1);
            record.creationTime = row.integer(2);
            record.baseName = text(row, 3);
            if (row.text(4))
                record.contentIdentifier = text(row, 4);
            assets.push_back(std::move(record));
        });
        for (std::size_t i = 0; status && i < assets.size(); ++i) {
            status = query(
                "SELECT type, file_name, original_filename, size, modified FROM resources WHERE asset_id = ?"
                " ORDER BY position",
                {std::to_string(ids[i])}, [&](const sqlite::Statement& row) {
                    assets[i].resources.push_back({static_cast<AssetResourceType>(row.integer(0)),
                                                   text(row, 1), text(row, 2), optionalInteger(row, 3),
                                                   optionalInteger(row, 4)});
                });
        }
        if (!status)
            return status.error();
        std::vector<Row> rows;
        for (std::size_t i = 0; i < assets.size(); ++i)
            rows.emplace_back(ids[i], std::move(assets[i]));
        return rows;
    }

    static constexpr const char* kContext = "photo library catalog";

    static std::optional<std::string> number(const std::optional<std::int64_t>& value) {
        return value ? std::optional(std::to_string(*value)) : std::nullopt;
    }

    static std::optional<std::int64_t> optionalInteger(const sqlite::Statement& row, int column) {
        return row.text(column) ? std::optional(row.integer(column)) : std::nullopt;
    }

    // Runs `body` between BEGIN IMMEDIATE and COMMIT; anything failing rolls it all back.
    Status transaction(const std::function<Status()>& body) {
        if (Status begun = exec("BEGIN IMMEDIATE"); !begun)
            return begun;
        Status status = body();
        if (status)
            status = exec("COMMIT");
        if (!status)
            (void)exec("ROLLBACK");
        return status;
    }

    // The catalog has always kept its texts up to their first NUL byte, on the way in and out.
    static std::string untilNul(const std::string& text) { return text.c_str(); }

    static std::string text(const sqlite::Statement& row, int column) {
        return untilNul(row.text(column).value_or(""));
    }

    Status run(const char* sql, const Arguments& arguments) { return query(sql, arguments, {}); }

    Status query(const char* sql, const Arguments& arguments,
                 const std::function<void(const sqlite::Statement&)>& onRow) {
        auto statement = m_db.prepare(sql, kContext);
        if (!statement)
            return statement.error();
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            const auto& argument = arguments[i];
            statement->bind(static_cast<int>(i + 1),
                            argument ? std::optional(untilNul(*argument)) : std::nullopt);
        }
        return m_db.run(*statement, kContext, onRow);
    }

    sqlite::Database m_db{
        [](int, const std::string& message) { return photosError(PhotosErrorCode::catalog, message); }};
};

void AssetCreationRequest::addResourceWithType(AssetResourceType type, const Url& fileURL,
                                               const AssetResourceCreationOptions& options) {
    m_resources.push_back({type, fileURL, options});
}

AssetCreationRequest& PhotoLibraryChanges::creationRequestForAsset() {
    m_requests.push_back(std::make_unique<AssetCreationRequest>());
    return *m_requests.back();
}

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

PhotoLibrary& PhotoLibrary::shared() {
    // The former catalog in the data directory described the folder the settings chose; a folder
    // named for one run through KORVANE_LIBRARY never inherits it.
    std::optional<Url> formerCatalog;
    if (const char* configured = std::getenv("KORVANE_LIBRARY"); !configured || !*configured) {
        formerCatalog = Directories::dataDirectory().appendingPathComponent("PhotoLibrary.sqlite");
    }
    // Never destroyed: see DispatchQueue.h.
    static auto* library = new PhotoLibrary(defaultFolder(), formerCatalog);
    return *library;
}

Url PhotoLibrary::catalogFileIn(const Url& folder) {
    return folder.appendingPathComponent(".korvane-library.sqlite");
}

PhotoLibrary::PhotoLibrary(Url folder, std::optional<Url> formerCatalog)
    : m_folder(std::move(folder)),
      m_catalogFile(catalogFileIn(m_folder)),
      m_formerCatalog(std::move(formerCatalog)),
      m_queue(DispatchQueue::make("com.korvane.photolibrary")) {}

PhotoLibrary::~PhotoLibrary() = default;

Status PhotoLibrary::step(const std::string& name) const {
    return m_stepHook ? m_stepHook(name) : Status();
}

template <typename T>
T PhotoLibrary::onQueue(std::function<T()> work) {
    std::promise<T> outcome;
    m_queue->async([&outcome, &work] { outcome.set_value(work()); });
    BlockingRegion waitingForTheLibraryQueue;
    return outcome.get_future().get();
}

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
        outcome.set_value(success ? Status() : Status(*error));
    });
    BlockingRegion waitingForTheLibraryQueue;
    return outcome.get_future().get();
}

bool PhotoLibrary::hasFormerCatalog() const {
    return m_formerCatalog && FileManager::fileExistsAtPath(m_formerCatalog->path());
}

Result<PhotoLibrary::Access> PhotoLibrary::openForReading() {
    // A read makes nothing: no folder, and no catalog in a folder that has none.
    if (!FileManager::isDirectoryAtPath(m_folder.path())) {
        return Access();
    }
    if (!FileManager::fileExistsAtPath(m_catalogFile.path()) && !hasFormerCatalog()) {
        return Access();
    }
    auto lock = lockAndOpen();
    if (!lock) {
        return lock.error();
    }
    return Access(std::move(*lock));
}

Result<FileDescriptor> PhotoLibrary::openForWriting() {
    if (Status made = FileManager::createDirectory(m_folder, true); !made) {
        return photosError(PhotosErrorCode::notWritable, made.error().localizedDescription());
    }
    return lockAndOpen();
}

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
    if (FileManager::fileExistsAtPath(m_catalogFile.path()) || !hasFormerCatalog()) {
        return {};
    }
    const std::string former = m_formerCatalog->path();
    // A consistent copy (with what the former catalog's write-ahead log still held) is made beside
    // the new place and renamed there, so a failure at any point leaves the former catalog whole.
    const std::string copy = FileManager::temporarySiblingPath(m_catalogFile.path());
    {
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
        const int error = errno;
        ::unlink(copy.c_str());
        return posixError(error, "cannot move the photo library catalog into " + m_folder.path());
    }
    for (const char* suffix : {"", "-wal", "-shm", ".lock"}) {
        ::unlink((former + suffix).c_str());
    }
    return {};
}

Status PhotoLibrary::openCatalogAndRecover() {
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
    for (const auto& [id, files] : *unfinished) {
        for (const auto& file : files) {
            ::unlink(m_folder.appendingPathComponent(file).path().c_str());
        }
        if (Status removed = m_catalog->remove(id); !removed) {
            return removed;
        }
    }
    return recoverRemovals();
}

namespace {

constexpr std::string_view kRemovingSuffix = ".korvane-removing";

// Where a file being removed waits: hidden, beside itself, under a name recovery recognises.
std::string removingName(const std::string& fileName) {
    return "." + fileName + std::string(kRemovingSuffix);
}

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
Status PhotoLibrary::createAsset(const AssetCreationRequest& request) {
    if (request.resources().empty()) {
        return photosError(PhotosErrorCode::invalidResource, "an asset needs at least one resource");
    }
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
        record.resources.push_back(
            {resource.type, record.baseName + (extension.empty() ? "" : "." + extension),
             resource.options.originalFilename.empty() ? resource.fileURL.lastPathComponent()
                                                       : resource.options.originalFilename,
             std::nullopt, std::nullopt});
        if (!record.contentIdentifier) {
            record.contentIdentifier = contentIdentifierOf(resource);
        }
    }
    for (std::size_t i = 0; i < record.resources.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (record.resources[i].fileName == record.resources[j].fileName) {
                return photosError(
                    PhotosErrorCode::invalidResource,
                    "two resources of one asset would share the name " + record.resources[i].fileName);
            }
        }
    }

    auto assetId = m_catalog->insert(record, false);
    if (!assetId)
        return assetId.error();

    std::vector<std::string> placed;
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
    if (Status s = syncDirectory(m_folder.path()); !s)
        return undo(s.error());
    if (Status s = step("commit"); !s)
        return undo(s.error());
    for (auto& resource : record.resources) {
        std::tie(resource.size, resource.modified) =
            fileStamps(m_folder.appendingPathComponent(resource.fileName).path());
    }
    if (Status s = m_catalog->stamp(*assetId, record.resources, true); !s)
        return undo(s.error());
    return {};
}

CheckedAsset PhotoLibrary::checked(AssetRecord record) const {
    CheckedAsset asset{std::move(record), AssetStatus::Ok, {}};
    for (const auto& resource : asset.record.resources) {
        auto [size, modified] = fileStamps(m_folder.appendingPathComponent(resource.fileName).path());
        if (!size) {
            asset.status = AssetStatus::Missing;
            asset.problem = resource.fileName + " is missing";
            return asset;
        }
        if (asset.status != AssetStatus::Ok) {
            continue;  // a missing file further on still makes the asset missing
        }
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
    const auto& [assetId, record] = rows->front();
    std::vector<std::pair<std::string, std::string>> hidden;  // (hidden path, original path)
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
        if (::renameat2(AT_FDCWD, original.c_str(), AT_FDCWD, hiddenPath.c_str(), RENAME_NOREPLACE) != 0) {
            return putBack(posixError(errno, "cannot remove " + original));
        }
        hidden.emplace_back(hiddenPath, original);
    }
    if (Status s = step("forget"); !s) {
        return putBack(s.error());
    }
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

const AssetRecord::Resource* resourceOfType(const AssetRecord& record, AssetResourceType type) {
    for (const auto& resource : record.resources) {
        if (resource.type == type)
            return &resource;
    }
    return nullptr;
}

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
    if (still && movie && record.contentIdentifier) {
        auto pair =
            LivePhotoObject::makeWithResourceFiles(m_folder.appendingPathComponent(movie->fileName),
                                                   m_folder.appendingPathComponent(still->fileName), true);
        if (pair && (*pair)->contentIdentifier() == *record.contentIdentifier) {
            for (auto& resource : record.resources) {
                std::tie(resource.size, resource.modified) =
                    fileStamps(m_folder.appendingPathComponent(resource.fileName).path());
            }
            if (Status stamped = m_catalog->stamp(assetId, record.resources, false); !stamped) {
                return stamped;
            }
            repair.renewed.push_back({record.baseName, asset.problem});
            return {};
        }
        reason += pair ? "; its content identifier is no longer " + *record.contentIdentifier
                       : "; " + pair.error().localizedDescription();
    }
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
            groups[Url::fileURLWithPath(path).deletingPathExtension().lastPathComponent()].push_back(name);
        }
    }
    for (const auto& group : groups) {
        const std::string& baseName = group.first;
        const std::vector<std::string>& files = group.second;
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
        if (auto inserted = m_catalog->insert(record, true); !inserted) {
            return inserted.error();
        }
        repair.adopted.push_back({baseName, fileList(record)});
    }
    return {};
}

}  // namespace korvane
