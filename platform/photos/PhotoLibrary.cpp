#include "platform/photos/PhotoLibrary.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <future>
#include <vector>

#include "platform/base/Console.h"
#include "platform/base/Directories.h"
#include "platform/base/FileDescriptor.h"
#include "platform/base/FileManager.h"
#include "platform/base/Preferences.h"
#include "platform/base/Uuid.h"
#include "platform/image/ImageSource.h"
#include "platform/media/Asset.h"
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

// An exclusive lock on a file beside the catalog, held until the descriptor closes: one change at
// a time across processes.
Result<FileDescriptor> lockCatalog(const std::string& lockPath) {
    auto file = FileDescriptor::open(lockPath, O_RDWR | O_CREAT);
    if (!file) {
        return file.error().withContext("cannot lock the photo library catalog");
    }
    if (Status locked = file->lockExclusive(); !locked) {
        return locked.error().withContext("cannot lock the photo library catalog");
    }
    return file;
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

// The SQLite catalog. Used only on the library's queue (and, for listing, under its mutex).
class PhotoLibrary::Catalog {
public:
    // Arguments bind in order; an absent one binds NULL.
    using Arguments = std::vector<std::optional<std::string>>;

    Status open(const std::string& path) {
        const std::string context = "cannot open the photo library catalog " + path;
        if (Status opened = m_db.open(path, std::chrono::seconds(10), context); !opened) {
            return opened;
        }
        return exec(
            "PRAGMA journal_mode=WAL;"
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
    }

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

    Result<std::int64_t> insertPending(const AssetRecord& record) {
        if (auto s = exec("BEGIN IMMEDIATE"); !s)
            return s.error();
        std::int64_t assetId = 0;
        Status status =
            run("INSERT INTO assets(local_identifier, creation_time, base_name, content_identifier)"
                " VALUES(?, ?, ?, ?)",
                {record.localIdentifier, std::to_string(record.creationTime), record.baseName,
                 record.contentIdentifier});
        if (status) {
            assetId = m_db.lastInsertRowId();
        }
        for (std::size_t i = 0; status && i < record.resources.size(); ++i) {
            const auto& resource = record.resources[i];
            status = run(
                "INSERT INTO resources(asset_id, position, type, file_name, original_filename)"
                " VALUES(?, ?, ?, ?, ?)",
                {std::to_string(assetId), std::to_string(i), std::to_string(static_cast<int>(resource.type)),
                 resource.fileName, resource.originalFilename});
        }
        if (!status) {
            (void)exec("ROLLBACK");
            return status.error();
        }
        if (auto s = exec("COMMIT"); !s) {
            (void)exec("ROLLBACK");
            return s.error();
        }
        return assetId;
    }

    Status markComplete(std::int64_t assetId) {
        return run("UPDATE assets SET complete = 1 WHERE id = ?", {std::to_string(assetId)});
    }

    Status remove(std::int64_t assetId) {
        return run("DELETE FROM assets WHERE id = ?", {std::to_string(assetId)});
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

    Result<std::vector<AssetRecord>> completeAssets() {
        std::vector<AssetRecord> assets;
        std::vector<std::int64_t> ids;
        auto status = query(
            "SELECT id, local_identifier, creation_time, base_name, content_identifier FROM assets"
            " WHERE complete = 1 ORDER BY id",
            {}, [&](const sqlite::Statement& row) {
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
                "SELECT type, file_name, original_filename FROM resources WHERE asset_id = ? ORDER BY "
                "position",
                {std::to_string(ids[i])}, [&](const sqlite::Statement& row) {
                    assets[i].resources.push_back(
                        {static_cast<AssetResourceType>(row.integer(0)), text(row, 1), text(row, 2)});
                });
        }
        if (!status)
            return status.error();
        return assets;
    }

private:
    static constexpr const char* kContext = "photo library catalog";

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
    // Never destroyed: see DispatchQueue.h.
    static auto* library = new PhotoLibrary(
        defaultFolder(), Directories::dataDirectory().appendingPathComponent("PhotoLibrary.sqlite"));
    return *library;
}

PhotoLibrary::PhotoLibrary(Url folder, Url catalogFile)
    : m_folder(std::move(folder)),
      m_catalogFile(std::move(catalogFile)),
      m_queue(DispatchQueue::make("com.korvane.photolibrary")) {}

PhotoLibrary::~PhotoLibrary() = default;

Status PhotoLibrary::step(const std::string& name) const {
    return m_stepHook ? m_stepHook(name) : Status();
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
    return {};
}

Status PhotoLibrary::apply(const PhotoLibraryChanges& changes) {
    for (const auto& dir : {m_folder, m_catalogFile.deletingLastPathComponent()}) {
        if (Status made = FileManager::createDirectory(dir, true); !made) {
            return photosError(PhotosErrorCode::notWritable, made.error().localizedDescription());
        }
    }
    auto lock = lockCatalog(m_catalogFile.path() + ".lock");
    if (!lock) {
        return lock.error();
    }
    if (Status ready = openCatalogAndRecover(); !ready) {
        return ready;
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
                                                       : resource.options.originalFilename});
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

    auto assetId = m_catalog->insertPending(record);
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
    if (Status s = m_catalog->markComplete(*assetId); !s)
        return undo(s.error());
    return {};
}

Result<std::vector<AssetRecord>> PhotoLibrary::fetchAssets() {
    std::promise<Result<std::vector<AssetRecord>>> outcome;
    m_queue->async([this, &outcome] {
        if (!FileManager::fileExistsAtPath(m_catalogFile.path())) {
            outcome.set_value(std::vector<AssetRecord>{});
            return;
        }
        auto lock = lockCatalog(m_catalogFile.path() + ".lock");
        if (!lock) {
            outcome.set_value(lock.error());
            return;
        }
        if (Status ready = openCatalogAndRecover(); !ready) {
            outcome.set_value(ready.error());
            return;
        }
        outcome.set_value(m_catalog->completeAssets());
    });
    BlockingRegion waitingForTheLibraryQueue;
    return outcome.get_future().get();
}

}  // namespace korvane
