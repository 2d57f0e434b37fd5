#include "platform/photos/PhotoCatalog.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "platform/photos/PhotosError.h"

namespace korvane {

namespace {

constexpr const char* kContext = "photo library catalog";

// Arguments travel as text; the INTEGER affinity of the target column turns them back into
// numbers. An empty optional becomes NULL.
std::optional<std::string> number(const std::optional<std::int64_t>& value) {
    return value ? std::optional(std::to_string(*value)) : std::nullopt;
}

std::optional<std::int64_t> optionalInteger(const sqlite::Statement& row, int column) {
    // SQLite reads a NULL integer as 0, so the text form is what separates a missing value from a
    // stored zero.
    return row.text(column) ? std::optional(row.integer(column)) : std::nullopt;
}

// The catalog has always kept its texts up to their first NUL byte, on the way in and out.
std::string untilNul(const std::string& text) {
    // Building the result from a C string is what cuts it: a text of ab, NUL, cd comes back as ab.
    return text.c_str();
}

std::string text(const sqlite::Statement& row, int column) {
    return untilNul(row.text(column).value_or(""));
}

}  // namespace

// The callback gives database failures the photo library's own error type, dropping the numeric
// code.
PhotoLibrary::Catalog::Catalog()
    : m_db([](int, const std::string& message) { return photosError(PhotosErrorCode::catalog, message); }) {}

Status PhotoLibrary::Catalog::open(const std::string& path) {
    const std::string context = "cannot open the photo library catalog " + path;
    if (Status opened = m_db.open(path, std::chrono::seconds(10), context); !opened) {
        return opened;
    }
    // Foreign key enforcement belongs to the connection, not the file, so it is set at every open;
    // remove depends on it. IF NOT EXISTS lets an existing catalog pass through unchanged.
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

// The CREATE TABLE text in open has no size or modified column, so new catalogs and those made
// without them both gain the columns here. Rows already present get NULL in both.
Status PhotoLibrary::Catalog::addFileStamps() {
    bool present = false;
    Status status = query("SELECT 1 FROM pragma_table_info('resources') WHERE name = 'size'", {},
                          [&present](const sqlite::Statement&) { present = true; });
    // One return covers two outcomes: a failed lookup passes its error on, and an existing column
    // ends with success.
    if (!status || present) {
        return status;
    }
    return exec(
        "ALTER TABLE resources ADD COLUMN size INTEGER;"
        "ALTER TABLE resources ADD COLUMN modified INTEGER;");
}

Status PhotoLibrary::Catalog::copyTo(const std::string& path) {
    // VACUUM INTO writes a compacted, consistent copy. SQLite refuses it inside a transaction or
    // when the target is a file that is not empty.
    return run("VACUUM INTO ?", {path});
}

Status PhotoLibrary::Catalog::exec(const char* sql) {
    return m_db.exec(sql, kContext);
}

// Counts incomplete assets as well, so a number taken by an unfinished one is not overlooked.
// Gives 0 when no name fits.
Result<long> PhotoLibrary::Catalog::highestNumber() {
    long highest = 0;
    auto status = query("SELECT base_name FROM assets", {}, [&](const sqlite::Statement& row) {
        const std::string name = text(row, 0);
        if (name.rfind("IMG_", 0) == 0) {
            // Comparing as numbers matters: as text, IMG_9999 would sort above IMG_10000. strtol
            // stops at the first character that is not a digit, so IMG_0042 and IMG_0042_2 both
            // give 42, and a name without digits gives 0.
            highest = std::max(highest, std::strtol(name.c_str() + 4, nullptr, 10));
        }
    });
    if (!status)
        return status.error();
    return highest;
}

// The asset and its resources are written together or not at all, so a duplicate file name in the
// last resource also undoes the asset row. Returns the new row's id.
Result<std::int64_t> PhotoLibrary::Catalog::insert(const AssetRecord& record, bool complete) {
    std::int64_t assetId = 0;
    Status status = transaction([&]() -> Status {
        Status inserted =
            run("INSERT INTO assets(local_identifier, creation_time, base_name, content_identifier, complete)"
                " VALUES(?, ?, ?, ?, ?)",
                {record.localIdentifier, std::to_string(record.creationTime), record.baseName,
                 record.contentIdentifier, complete ? "1" : "0"});
        if (!inserted)
            return inserted;
        // Must be read before the resource inserts, which change the last row id.
        assetId = m_db.lastInsertRowId();
        // The index becomes the stored position, which fixes the order on reading and is the key
        // that stamp uses.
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

// Resources are matched by position, so the list must be in the order given to insert. An empty
// size or modified overwrites the stored value with NULL, and a position without a row is passed
// over without an error.
Status PhotoLibrary::Catalog::stamp(std::int64_t assetId, const std::vector<AssetRecord::Resource>& resources,
                                    bool complete) {
    return transaction([&]() -> Status {
        Status status;
        for (std::size_t i = 0; status && i < resources.size(); ++i) {
            status = run("UPDATE resources SET size = ?, modified = ? WHERE asset_id = ? AND position = ?",
                         {number(resources[i].size), number(resources[i].modified), std::to_string(assetId),
                          std::to_string(i)});
        }
        // The flag is only ever raised here; passing false leaves a complete asset complete.
        // Sharing the transaction with the stamps means the asset never shows as complete without
        // them.
        if (status && complete) {
            status = run("UPDATE assets SET complete = 1 WHERE id = ?", {std::to_string(assetId)});
        }
        return status;
    });
}

Status PhotoLibrary::Catalog::remove(std::int64_t assetId) {
    // The asset's resource rows go with it through ON DELETE CASCADE. An unknown id deletes
    // nothing and still succeeds.
    return transaction([&] { return run("DELETE FROM assets WHERE id = ?", {std::to_string(assetId)}); });
}

// Resources of incomplete assets count as references too.
Result<bool> PhotoLibrary::Catalog::referencesFile(const std::string& fileName) {
    bool found = false;
    Status status = query("SELECT 1 FROM resources WHERE file_name = ?", {fileName},
                          [&found](const sqlite::Statement&) { found = true; });
    if (!status)
        return status.error();
    return found;
}

// Pairs each incomplete asset's id with its file names; an asset without resources gets an empty
// list. The ids are gathered first so that no query runs inside another's row callback.
Result<std::vector<std::pair<std::int64_t, std::vector<std::string>>>> PhotoLibrary::Catalog::pending() {
    std::vector<std::pair<std::int64_t, std::vector<std::string>>> found;
    auto status = query("SELECT id FROM assets WHERE complete = 0", {}, [&](const sqlite::Statement& row) {
        found.push_back({row.integer(0), {}});
    });
    for (auto& entry : found) {
        // Catches a failure of the id query as well as one from the previous round.
        if (!status)
            break;
        auto& files = entry.second;
        status = query("SELECT file_name FROM resources WHERE asset_id = ?", {std::to_string(entry.first)},
                       [&files](const sqlite::Statement& row) { files.push_back(text(row, 0)); });
    }
    if (!status)
        return status.error();
    return found;
}

Result<std::vector<PhotoLibrary::Catalog::Row>> PhotoLibrary::Catalog::completeAssets() {
    return assets(
        "SELECT id, local_identifier, creation_time, base_name, content_identifier FROM assets"
        " WHERE complete = 1 ORDER BY id",
        {});
}

// Unlike the other two lookups this one includes incomplete assets. base_name is unique, so at
// most one row comes back.
Result<std::vector<PhotoLibrary::Catalog::Row>> PhotoLibrary::Catalog::assetsNamed(
    const std::string& baseName) {
    return assets(
        "SELECT id, local_identifier, creation_time, base_name, content_identifier FROM assets"
        " WHERE base_name = ?",
        {baseName});
}

// The identifier may be one asset's base name and another's local identifier, so two rows are
// possible.
Result<std::vector<PhotoLibrary::Catalog::Row>> PhotoLibrary::Catalog::completeAssetsIdentifiedBy(
    const std::string& identifier) {
    return assets(
        "SELECT id, local_identifier, creation_time, base_name, content_identifier FROM assets"
        " WHERE complete = 1 AND (base_name = ? OR local_identifier = ?) ORDER BY id",
        {identifier, identifier});
}

// The SQL must select id, local identifier, creation time, base name and content identifier in
// that order, because columns are read by index. A second pass then loads each asset's resources.
Result<std::vector<PhotoLibrary::Catalog::Row>> PhotoLibrary::Catalog::assets(const char* sql,
                                                                              const Arguments& arguments) {
    std::vector<AssetRecord> assets;
    std::vector<std::int64_t> ids;
    auto status = query(sql, arguments, [&](const sqlite::Statement& row) {
        AssetRecord record;
        ids.push_back(row.integer(0));
        record.localIdentifier = text(row, 1);
        record.creationTime = row.integer(2);
        record.baseName = text(row, 3);
        // Keeps a NULL identifier absent instead of turning it into an empty string.
        if (row.text(4))
            record.contentIdentifier = text(row, 4);
        assets.push_back(std::move(record));
    });
    // ids and assets run in parallel, one entry per row, so the same index links an asset to its
    // resources.
    for (std::size_t i = 0; status && i < assets.size(); ++i) {
        status = query(
            "SELECT type, file_name, original_filename, size, modified FROM resources WHERE asset_id = ?"
            " ORDER BY position",
            {std::to_string(ids[i])}, [&](const sqlite::Statement& row) {
                assets[i].resources.push_back({static_cast<AssetResourceType>(row.integer(0)), text(row, 1),
                                               text(row, 2), optionalInteger(row, 3),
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

// Runs body between BEGIN and COMMIT and undoes its changes on failure. Calls cannot be nested,
// since SQLite rejects a BEGIN inside an open transaction.
Status PhotoLibrary::Catalog::transaction(const std::function<Status()>& body) {
    // IMMEDIATE takes the write lock at once, so a competing writer is met here and not halfway
    // through body.
    if (Status begun = exec("BEGIN IMMEDIATE"); !begun)
        return begun;
    Status status = body();
    if (status)
        status = exec("COMMIT");
    // A failed COMMIT can leave the transaction open, so it is rolled back too. The rollback's own
    // result is dropped so that the caller sees the first error.
    if (!status)
        (void)exec("ROLLBACK");
    return status;
}

Status PhotoLibrary::Catalog::run(const char* sql, const Arguments& arguments) {
    // For statements whose rows do not matter; the row callback is empty.
    return query(sql, arguments, {});
}

Status PhotoLibrary::Catalog::query(const char* sql, const Arguments& arguments,
                                    const std::function<void(const sqlite::Statement&)>& onRow) {
    auto statement = m_db.prepare(sql, kContext);
    if (!statement)
        return statement.error();
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const auto& argument = arguments[i];
        // SQLite numbers parameters from 1 while the list counts from 0. Texts are cut at a NUL
        // here on the way in, so lookups compare the same form that was stored.
        statement->bind(static_cast<int>(i + 1),
                        argument ? std::optional(untilNul(*argument)) : std::nullopt);
    }
    return m_db.run(*statement, kContext, onRow);
}

}  // namespace korvane
