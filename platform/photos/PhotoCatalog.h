// The photo library's catalog: the SQLite file inside the library folder that records each asset
// and its resources (file names, original names, and each file's size and modification time when
// saved). A row starts pending while the asset's files are being placed and is marked complete
// last, so an open can undo a change a kill cut short. platform/photos (internal: only
// PhotoLibrary uses it); one thread at a time, the library's queue.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/Error.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/sqlite/Database.h"

namespace korvane {

class PhotoLibrary::Catalog {
public:
    // Arguments bind in order; an absent one binds NULL.
    using Arguments = std::vector<std::optional<std::string>>;
    // An asset with its row id.
    using Row = std::pair<std::int64_t, AssetRecord>;

    // A catalog that is not open yet; failures come as PhotosErrorCode::catalog.
    Catalog();

    // Opens the catalog file at `path`, making it and its tables when missing.
    Status open(const std::string& path);

    // Writes the whole catalog, as one consistent copy, to a new file at `path`.
    Status copyTo(const std::string& path);

    // Numbers already used by IMG_NNNN base names.
    Result<long> highestNumber();

    // A pending row is one whose files are still being placed: the next open removes it and its
    // files unless it was marked complete.
    Result<std::int64_t> insert(const AssetRecord& record, bool complete);

    // Records each file's stamps and, with `complete`, marks the asset complete, in one transaction.
    Status stamp(std::int64_t assetId, const std::vector<AssetRecord::Resource>& resources, bool complete);

    Status remove(std::int64_t assetId);

    Result<bool> referencesFile(const std::string& fileName);

    // Assets whose change never finished: (id, file names).
    Result<std::vector<std::pair<std::int64_t, std::vector<std::string>>>> pending();

    Result<std::vector<Row>> completeAssets();

    // Any asset, complete or not, so that a name is never given twice.
    Result<std::vector<Row>> assetsNamed(const std::string& baseName);

    Result<std::vector<Row>> completeAssetsIdentifiedBy(const std::string& identifier);

private:
    // Rows from before the catalog kept each file's size and time get the columns, empty.
    Status addFileStamps();
    Status exec(const char* sql);
    Result<std::vector<Row>> assets(const char* sql, const Arguments& arguments);
    // Runs `body` between BEGIN IMMEDIATE and COMMIT; anything failing rolls it all back.
    Status transaction(const std::function<Status()>& body);
    Status run(const char* sql, const Arguments& arguments);
    Status query(const char* sql, const Arguments& arguments,
                 const std::function<void(const sqlite::Statement&)>& onRow);

    sqlite::Database m_db;
};

}  // namespace korvane
