// The still half of a wallpaper Live Photo: writes an in-memory picture as a one-image HEIC file
// whose Apple maker note holds the pair's asset identifier, and reads that identifier back from
// the picture's own encoding. Live Photo assembly.
#pragma once

#include <optional>
#include <string>

#include "platform/image/Image.h"

namespace korvane {

class Converter4Image {
public:
    // The maker-note key of the asset identifier.
    const std::string kFigAppleMakerNote_AssetIdentifier = "17";

    // Holds `image` for the object's life.
    static Converter4Image initWithImage(Image image) { return Converter4Image(std::move(image)); }

    // Writes the picture to `dest` (a file path) as HEIC with the maker note replaced by the single
    // entry "17" → `assetIdentifier`. Blocks until the file is finalized. Reports nothing: on any
    // failure (folder missing, no encoding) no file appears. Thread-safe (no shared state).
    void writeWithDest(const std::string& dest, const std::string& assetIdentifier) const;
    // The identifier under maker-note key "17" in the picture's intermediate encoding; nothing when
    // the encoding carries none or cannot be made.
    std::optional<std::string> read() const;

    const Image& image() const { return m_image; }

private:
    explicit Converter4Image(Image image) : m_image(std::move(image)) {}
    // HEIC bytes on systems of version 17.0 or later, PNG before; nothing when encoding fails.
    std::optional<std::string> encodedImage() const;

    Image m_image;
};

}  // namespace korvane
