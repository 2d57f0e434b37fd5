// The view of a phone HEIC's primary image: what it keeps and leaves out, and clear errors (never a
// crash) for damaged or unsupported files, from the view builder and from the codec reading through it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/FourCC.h"
#include "platform/image/ImageCodec.h"
#include "platform/image/heic/HeifPrimaryView.h"
#include "tests/platform/image/HeifBuilder.h"

namespace korvane {
namespace {

namespace heif = test::heif;

bool hevcOnly(std::uint32_t type) {
    return type == fourCC("hvc1");
}

const std::string& phonePhoto() {
    heif::PhoneOptions options;
    options.tiff = std::string("MM\0\x2a\0\0\0\x08\0\0\0\0\0\0", 14);  // an empty IFD
    static const std::string photo = heif::phoneHeic(options);
    return photo;
}

// The phone photo with `count` bytes at the `skip`-th byte after the first `marker` set to `value`.
std::string patched(std::string_view marker, std::size_t skip, std::uint64_t value, int count) {
    std::string file = phonePhoto();
    const std::size_t at = file.find(marker);
    EXPECT_NE(at, std::string::npos) << marker;
    file.replace(at + skip, static_cast<std::size_t>(count), heif::u(value, count));
    return file;
}

std::size_t countOf(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

TEST(HeifPrimaryView, KeepsThePrimaryImageItsTilesAndMetadataOnly) {
    auto view = heic::primaryImageView(phonePhoto(), hevcOnly, {});
    ASSERT_TRUE(view) << view.error().localizedDescription();
    const std::string meta = view->substr(0, view->find("mdat"));
    EXPECT_EQ(countOf(meta, "infe"), 7u) << "grid, 4 tiles, Exif, XMP";
    EXPECT_EQ(countOf(meta, "auxl"), 0u);
    EXPECT_EQ(countOf(meta, "tmap"), 1u) << "only the brand";
    EXPECT_EQ(countOf(meta, "dimg"), 1u);
    EXPECT_EQ(countOf(meta, "cdsc"), 2u);
    EXPECT_NE(view->find(phonePhoto()), std::string::npos) << "the file itself is the view's media data";
}

struct DamagedCase {
    const char* name;
    std::string file;
    const char* says;            // part of the Error's description
    bool libheifRefuses = true;  // the file as a whole, so the codec reads through the view
};

// The phone photo cut short inside its media data box, which is sized "to the end of the file".
std::string cutInsideMediaDataToTheEnd() {
    std::string file = phonePhoto();
    const std::size_t mdat = file.find("mdat") - 4;
    file.replace(mdat, 4, heif::u(0, 4));
    return file.substr(0, file.size() - 300);
}

// Each damage gives its own Error from the view builder and, when libheif refuses the file as a
// whole, from every codec entry point.
TEST(HeifPrimaryView, DamagedAndUnsupportedPhotosGiveAClearError) {
    const std::string& photo = phonePhoto();
    const std::size_t meta = photo.find("meta") - 4;
    const DamagedCase cases[] = {
        {"cut inside the meta box", photo.substr(0, meta + 200), "runs past the end of its parent"},
        {"cut inside the media data", photo.substr(0, photo.size() - 300), "runs past the end of its parent"},
        {"cut inside media data sized to the end", cutInsideMediaDataToTheEnd(), "lies outside the file"},
        {"a tile reference to no item", patched("dimg", 8, 99, 2),
         "refers to item 99, which the file does not have"},
        {"a property index past the properties", patched("ipma", 15, 0x7F, 1),
         "item 1 refers to property 127, which the file does not have"},
        {"an item count past the entries", patched("iinf", 8, 0xFFFF, 2), "declares 65535 items"},
        {"a location count past the entries", patched("iloc", 10, 0xFFFF, 2), "item locations are damaged"},
        {"an association count past the entries", patched("ipma", 8, 0xFFFFFFFF, 4),
         "property associations are damaged"},
        {"a reference count past the entries", patched("dimg", 6, 0xFFFF, 2), "item reference is damaged",
         false},
        {"a primary image of a type this build lacks", patched("grid", 0, fourCC("vvc1"), 4),
         "the primary image is 'vvc1', which this build cannot decode"},
        {"a tile of a type this build lacks", patched("hvc1", 0, fourCC("vvc1"), 4),
         "an image the primary image is made from is 'vvc1', which this build cannot decode"},
    };
    for (const DamagedCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = heic::primaryImageView(c.file, hevcOnly, {});
        ASSERT_FALSE(view);
        EXPECT_NE(view.error().localizedDescription().find(c.says), std::string::npos)
            << view.error().localizedDescription();
        auto info = heic::kCodec.readInfo(c.file, 0, ReaderLimits{});
        auto decoded = heic::kCodec.decode(c.file, 0, ReaderLimits{});
        auto count = heic::kCodec.imageCount(c.file, ReaderLimits{});
        if (!c.libheifRefuses) {
            continue;
        }
        ASSERT_FALSE(info || decoded || count);
        for (const Error& error : {info.error(), decoded.error(), count.error()}) {
            const std::string description = error.localizedDescription();
            EXPECT_NE(description.find(c.says), std::string::npos) << description;
            EXPECT_NE(description.find("(libheif refused the whole file: "), std::string::npos)
                << description;
        }
    }
}

// Every cut and every byte of the meta box set to 0 or 255: an Error or a view, never a read outside
// the input (which the sanitizer runs would catch); a view is itself a file the builder reads.
TEST(HeifPrimaryView, EveryDamageGivesAnErrorOrAView) {
    const std::string& photo = phonePhoto();
    const std::size_t meta = photo.find("meta") - 4;
    const std::size_t metaEnd = photo.find("mdat") - 4;
    std::vector<std::string> damaged;
    for (std::size_t length = 0; length < photo.size(); length += 5) {
        damaged.push_back(photo.substr(0, length));
    }
    for (std::size_t at = meta; at < metaEnd; ++at) {
        for (char value : {'\0', '\xFF'}) {
            damaged.push_back(photo);
            damaged.back()[at] = value;
        }
    }
    int refused = 0;
    for (const std::string& file : damaged) {
        auto view = heic::primaryImageView(file, hevcOnly, {});
        if (!view) {
            ++refused;
            continue;
        }
        EXPECT_TRUE(heic::primaryImageView(*view, hevcOnly, {}));
    }
    EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace korvane
