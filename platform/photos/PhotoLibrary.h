// The photo library: a folder the user can open, holding each asset's files under one base name
// (IMG_0001.JPG + IMG_0001.MOV, as a phone exports a Live Photo), and a SQLite catalog of the
// assets and their resources. Changes are all or nothing: files are copied under temporary names,
// flushed and renamed, and the catalog row is committed last; a failed change leaves neither files
// nor rows, and a change cut short by a kill is undone the next time the library opens.
// platform/photos.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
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
    };
    std::vector<Resource> resources;
};

class PhotoLibrary {
public:
    using ChangeBlock = std::function<void(PhotoLibraryChanges&)>;
    using ChangeCompletion = std::function<void(bool success, std::optional<Error> error)>;
    // Called before each step of a change with the step's name ("copy IMG_0001.MOV", "commit");
    // an Error stops the change there. For fault-injection tests only.
    using StepHook = std::function<Status(const std::string& step)>;

    // The user's library: folder from $KORVANE_LIBRARY, else the preference "PHOTO_LIBRARY_FOLDER",
    // else ~/Pictures/Korvane ($KORVANE_HOME/Pictures/Korvane when KORVANE_HOME is set); catalog in
    // the data directory. Made on first use.
    static PhotoLibrary& shared();
    static Url defaultFolder();

    PhotoLibrary(Url folder, Url catalogFile);
    ~PhotoLibrary();

    const Url& folder() const { return m_folder; }

    // Runs the block on the library's queue, then applies the changes as one transaction. The
    // completion runs once on the library's queue with the outcome.
    void performChanges(ChangeBlock changes, ChangeCompletion completion);
    // The same, waiting for the outcome (not on the library's queue).
    Status performChangesAndWait(ChangeBlock changes);

    // Every asset, oldest first.
    Result<std::vector<AssetRecord>> fetchAssets();

    void setStepHook(StepHook hook) { m_stepHook = std::move(hook); }

private:
    class Catalog;

    Status openCatalogAndRecover();
    Status apply(const PhotoLibraryChanges& changes);
    Status createAsset(const AssetCreationRequest& request);
    Status step(const std::string& name) const;

    Url m_folder;
    Url m_catalogFile;
    DispatchQueuePtr m_queue;
    std::unique_ptr<Catalog> m_catalog;
    StepHook m_stepHook;
};

}  // namespace korvane
