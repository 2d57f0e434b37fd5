// The photo library: a folder the user can open, holding each asset's files under one base name
// (IMG_0001.JPG + IMG_0001.MOV, as a phone exports a Live Photo), and a SQLite catalog of the
// assets and their resources kept inside that folder (.korvane-library.sqlite), so the catalog
// always describes the files beside it. Changes are all or nothing: files are copied under
// temporary names, flushed and renamed, and the catalog row is committed last; a removal hides the
// files first and deletes them only once the row is gone. A failed change leaves the library as it
// was, and a change cut short by a kill is undone the next time the library opens.
// platform/photos.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/FileDescriptor.h"
#include "platform/base/Url.h"
#include "platform/dispatch/DispatchQueue.h"

namespace korvane {

// Resource kinds, with the photo library's numbering.
enum class AssetResourceType : int {
    Photo = 1,
    Video = 2,
    Audio = 3,
    AlternatePhoto = 4,
    FullSizePhoto = 5,
    FullSizeVideo = 6,
    AdjustmentData = 7,
    AdjustmentBasePhoto = 8,
    PairedVideo = 9,
};

struct AssetResourceCreationOptions {
    // The name to remember as the resource's original file name; the source file's name when empty.
    std::string originalFilename;
};

// One new asset being described inside a change block.
class AssetCreationRequest {
public:
    // Adds a resource copied from a file. Order is kept; the file is read when the change runs.
    void addResourceWithType(AssetResourceType type, const Url& fileURL,
                             const AssetResourceCreationOptions& options = {});

    struct Resource {
        AssetResourceType type;
        Url fileURL;
        AssetResourceCreationOptions options;
    };
    const std::vector<Resource>& resources() const { return m_resources; }

private:
    std::vector<Resource> m_resources;
};

// What a change block can do to the library.
class PhotoLibraryChanges {
public:
    // A request for a new asset; describe its resources before the block returns.
    AssetCreationRequest& creationRequestForAsset();
    const std::vector<std::unique_ptr<AssetCreationRequest>>& creationRequests() const { return m_requests; }

private:
    std::vector<std::unique_ptr<AssetCreationRequest>> m_requests;
};

// An asset as the catalog records it.
struct AssetRecord {
    std::string localIdentifier;    // a UUID
    std::int64_t creationTime = 0;  // seconds since the epoch
    std::string baseName;           // "IMG_0001"
    // The identifier that pairs a Live Photo's files, read from its still or movie when saved.
    std::optional<std::string> contentIdentifier;
    struct Resource {
        AssetResourceType type;
        std::string fileName;  // in the library folder
        std::string originalFilename;
        // The file's size and modification time (ns since the epoch) when it was saved; none for
        // entries from catalogs that did not record them.
        std::optional<std::int64_t> size;
        std::optional<std::int64_t> modified;
    };
    std::vector<Resource> resources;
};

// Whether an asset's files are still the ones the catalog saved, judged from each file's size and
// modification time (a stat, no reading): a file gone is missing, a file of another size or time
// is damaged.
enum class AssetStatus { Ok, Missing, Damaged };

// An asset with what its files look like now.
struct CheckedAsset {
    AssetRecord record;
    AssetStatus status = AssetStatus::Ok;
    std::string problem;  // "IMG_0001.MOV is missing"; empty when Ok
};

// What `checkAndRepair` did.
struct LibraryRepair {
    struct Entry {
        std::string name;    // a base name, or a file name for a file that was refused
        std::string detail;  // the files, or why
    };
    std::vector<Entry> forgotten;  // assets whose files are missing: rows removed
    std::vector<Entry> renewed;    // changed files that still make a valid Live Photo: stamps renewed
    std::vector<Entry> damaged;    // changed files that no longer do: left for the user
    std::vector<Entry> adopted;    // pairs found in the folder, validated and catalogued
    std::vector<Entry> refused;    // uncatalogued files that are no valid pair
};

class PhotoLibrary {
public:
    using ChangeBlock = std::function<void(PhotoLibraryChanges&)>;
    using ChangeCompletion = std::function<void(bool success, std::optional<Error> error)>;
    // Called before each step of a change or removal with the step's name ("copy IMG_0001.MOV",
    // "commit"; "hide IMG_0001.MOV", "forget"); an Error stops it there. For fault-injection tests
    // only.
    using StepHook = std::function<Status(const std::string& step)>;

    // The user's library: folder from $KORVANE_LIBRARY, else the preference "PHOTO_LIBRARY_FOLDER",
    // else ~/Pictures/Korvane ($KORVANE_HOME/Pictures/Korvane when KORVANE_HOME is set). Made on
    // the first save. Earlier versions kept the catalog of the configured folder in the data
    // directory; it moves into the folder on first use.
    static PhotoLibrary& shared();
    static Url defaultFolder();
    // The catalog file inside a library folder.
    static Url catalogFileIn(const Url& folder);

    // `formerCatalog`, when given and present, is a catalog of this folder kept elsewhere: it is
    // moved into the folder the first time the library is used.
    explicit PhotoLibrary(Url folder, std::optional<Url> formerCatalog = std::nullopt);
    ~PhotoLibrary();

    const Url& folder() const { return m_folder; }

    // Runs the block on the library's queue, then applies the changes as one transaction. The
    // completion runs once on the library's queue with the outcome.
    void performChanges(ChangeBlock changes, ChangeCompletion completion);
    // The same, waiting for the outcome (not on the library's queue).
    Status performChangesAndWait(ChangeBlock changes);

    // Every asset, oldest first. A folder without a catalog (or no folder at all) has none; reading
    // never makes either.
    Result<std::vector<AssetRecord>> fetchAssets();
    // The same, each with the state of its files.
    Result<std::vector<CheckedAsset>> fetchCheckedAssets();
    // One asset by base name ("IMG_0001") or local identifier; PhotosErrorCode::notFound when the
    // library has none such.
    Result<CheckedAsset> fetchAsset(const std::string& identifier);
    // Removes an asset's files and its row together (the same identifiers as fetchAsset).
    Status removeAsset(const std::string& identifier);
    // Forgets assets whose files are missing, renews or reports changed ones, and catalogues the
    // Live Photo pairs (one base name, one content identifier) found in the folder uncatalogued.
    Result<LibraryRepair> checkAndRepair();

    void setStepHook(StepHook hook) { m_stepHook = std::move(hook); }

private:
    // The SQLite catalog in the folder: PhotoCatalog.h. Used only on the library's queue.
    class Catalog;

    // The lock held for one operation; none when a read found no catalog to read.
    using Access = std::optional<FileDescriptor>;

    template <typename T>
    T onQueue(std::function<T()> work);
    Result<Access> openForReading();
    Result<FileDescriptor> openForWriting();
    Result<FileDescriptor> lockAndOpen();
    bool hasFormerCatalog() const;
    Status adoptFormerCatalog();
    Status openCatalogAndRecover();
    Status recoverRemovals();
    Status apply(const PhotoLibraryChanges& changes);
    Status createAsset(const AssetCreationRequest& request);
    CheckedAsset checked(AssetRecord record) const;
    Result<CheckedAsset> findAsset(const std::string& identifier);
    Status removeLocked(const std::string& identifier);
    Status settle(std::int64_t assetId, CheckedAsset& asset, LibraryRepair& repair);
    Status adoptPairs(LibraryRepair& repair);
    Status step(const std::string& name) const;

    Url m_folder;
    Url m_catalogFile;
    std::optional<Url> m_formerCatalog;
    DispatchQueuePtr m_queue;
    std::unique_ptr<Catalog> m_catalog;
    StepHook m_stepHook;
};

}  // namespace korvane
