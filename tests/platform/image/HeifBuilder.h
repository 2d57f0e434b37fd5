// HEIF files assembled box by box for the tests, in the layouts phone cameras write: a grid of
// HEVC tiles coded by our own encoder, transforms, Exif and XMP items, a gain map with auxiliary
// references and a tone-map item. Each builder returns the file's bytes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/image/Image.h"
#include "tests/platform/image/ImageTestSupport.h"

namespace korvane::test::heif {

inline std::string u(std::uint64_t value, int bytes) {
    std::string out;
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
    return out;
}

inline std::string box(std::string_view type, std::string_view payload) {
    return u(8 + payload.size(), 4) + std::string(type) + std::string(payload);
}

inline std::string fullBox(std::string_view type, int version, std::uint32_t flags,
                           std::string_view payload) {
    return box(type, u((std::uint64_t(version) << 24) | flags, 4) + std::string(payload));
}

// One HEVC picture as our encoder codes it: its configuration box and its coded bytes.
struct CodedTile {
    std::string hvcC;  // the whole box
    std::string data;
};

// A single-item HEIC from our encoder holds one hvcC box and the item's bytes alone in its mdat.
inline CodedTile codedTile(Rgba colour, int size = 64) {
    PixelBufferPtr pixels = *PixelBuffer::create(size, size, PixelFormat::BGRA32);
    for (int y = 0; y < size; ++y) {
        std::uint8_t* p = pixels->row(y);
        for (int x = 0; x < size; ++x, p += 4) {
            p[0] = std::uint8_t(colour.b);
            p[1] = std::uint8_t(colour.g);
            p[2] = std::uint8_t(colour.r);
            p[3] = 255;
        }
    }
    const std::string file = *Image::withBitmap(pixels, false).heicRepresentation(0.9);
    const std::size_t hvcC = file.find("hvcC");
    const std::size_t mdat = file.rfind("mdat");
    EXPECT_NE(hvcC, std::string::npos);
    EXPECT_NE(mdat, std::string::npos);
    auto sizeAt = [&](std::size_t at) {
        return std::size_t(std::uint8_t(file[at])) << 24 | std::size_t(std::uint8_t(file[at + 1])) << 16 |
               std::size_t(std::uint8_t(file[at + 2])) << 8 | std::size_t(std::uint8_t(file[at + 3]));
    };
    return {file.substr(hvcC - 4, sizeAt(hvcC - 4)), file.substr(mdat + 4, sizeAt(mdat - 4) - 8)};
}

struct Item {
    std::uint32_t id = 0;
    std::string type;  // "hvc1", "grid", "Exif", "mime", "tmap"
    std::string data;
    bool inItemData = false;  // in idat rather than mdat
    bool hidden = false;
    std::vector<int> properties;  // 1-based indices into Layout::properties
    std::string contentType;      // mime items
};

struct Reference {
    std::string type;
    std::uint32_t from = 0;
    std::vector<std::uint32_t> to;
};

struct Layout {
    std::string brands = "mif1heicmiaf";
    std::uint32_t primary = 1;
    std::vector<std::string> properties;  // whole boxes
    std::vector<Item> items;
    std::vector<Reference> references;
};

inline std::string metaBox(const Layout& layout, std::size_t mdatPayloadAt) {
    std::string entries, locations, associations, idat, refs;
    std::size_t mdatAt = mdatPayloadAt;
    for (const Item& item : layout.items) {
        std::string entry = u(item.id, 2) + u(0, 2) + item.type + '\0';
        if (item.type == "mime") {
            entry += item.contentType + '\0';
        }
        entries += fullBox("infe", 2, item.hidden ? 1 : 0, entry);
        const std::size_t at = item.inItemData ? idat.size() : mdatAt;
        locations += u(item.id, 2) + u(item.inItemData ? 1 : 0, 2) + u(0, 2) + u(1, 2) + u(at, 4) +
                     u(item.data.size(), 4);
        if (item.inItemData) {
            idat += item.data;
        } else {
            mdatAt += item.data.size();
        }
        associations += u(item.id, 2) + u(item.properties.size(), 1);
        for (int index : item.properties) {
            associations += u(std::uint64_t(index), 1);
        }
    }
    for (const Reference& reference : layout.references) {
        std::string to;
        for (std::uint32_t id : reference.to) {
            to += u(id, 2);
        }
        refs += box(reference.type, u(reference.from, 2) + u(reference.to.size(), 2) + to);
    }
    std::string properties;
    for (const std::string& property : layout.properties) {
        properties += property;
    }
    const std::string payload =
        fullBox("hdlr", 0, 0, u(0, 4) + "pict" + std::string(13, '\0')) +
        fullBox("pitm", 0, 0, u(layout.primary, 2)) +
        fullBox("iinf", 0, 0, u(layout.items.size(), 2) + entries) +
        fullBox("iloc", 1, 0, u(0x44, 1) + u(0, 1) + u(layout.items.size(), 2) + locations) +
        fullBox("iref", 0, 0, refs) +
        box("iprp",
            box("ipco", properties) + fullBox("ipma", 0, 0, u(layout.items.size(), 4) + associations)) +
        box("idat", idat);
    return fullBox("meta", 0, 0, payload);
}

// ftyp, meta, then one mdat with the data of every item that is not in idat, in item order.
inline std::string build(const Layout& layout) {
    const std::string ftyp = box("ftyp", "heic" + u(0, 4) + layout.brands);
    std::string mdat;
    for (const Item& item : layout.items) {
        if (!item.inItemData) {
            mdat += item.data;
        }
    }
    const std::size_t metaSize = metaBox(layout, 0).size();
    return ftyp + metaBox(layout, ftyp.size() + metaSize + 8) + box("mdat", mdat);
}

inline std::string spatialExtent(int width, int height) {
    return fullBox("ispe", 0, 0, u(std::uint64_t(width), 4) + u(std::uint64_t(height), 4));
}

inline std::string auxiliaryType(std::string_view urn) {
    return fullBox("auxC", 0, 0, std::string(urn) + '\0');
}

// The Exif item's payload as phone cameras write it: offset 6, "Exif\0\0", then the TIFF block.
inline std::string exifPayload(std::string_view tiff) {
    return u(6, 4) + std::string("Exif\0\0", 6) + std::string(tiff);
}

inline constexpr const char* kXmp =
    "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
    "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:CreatorTool='PhoneCamera'/>"
    "</rdf:RDF></x:xmpmeta>";

// Item IDs of the phone layout.
enum PhoneItem : std::uint32_t { kGrid = 1, kTile1 = 2, kExif = 6, kXmpItem = 7, kGainMap = 8, kToneMap = 9 };

// What the phone layout holds, so tests can vary it.
struct PhoneOptions {
    int width = 128, height = 96;  // the grid's output, cropped from 2 x 2 tiles of 64
    std::string tiff;              // the Exif item's TIFF block; no Exif item when empty
    int extraAuxiliaries = 2;      // more auxiliary images, each with its own auxl reference
    bool toneMapPrimary = false;   // the tone map is the primary item and the grid its base image
};

// A current phone's HEIC: a grid primary of four HEVC tiles (red, green, blue, white, in reading
// order), turned a quarter anticlockwise (irot 1) then mirrored left to right (imir 1), with Exif
// and XMP items; an HDR gain map whose auxl reference names the primary and its tiles (which
// libheif 1.15 refuses), further auxiliary images and a tone map derived from primary and gain map.
inline std::string phoneHeic(const PhoneOptions& options) {
    static const std::vector<CodedTile> tiles{codedTile(kRed), codedTile(kGreen), codedTile(kBlue),
                                              codedTile(kWhite)};
    Layout layout;
    layout.brands = "mif1heicmiafMiHEtmap";
    layout.primary = options.toneMapPrimary ? kToneMap : kGrid;
    // 1-4 tiles' hvcC, 5 tile size, 6 grid size, 7 irot, 8 imir, 9 gain-map type, 10 other aux type
    for (const CodedTile& tile : tiles) {
        layout.properties.push_back(tile.hvcC);
    }
    layout.properties.push_back(spatialExtent(64, 64));
    layout.properties.push_back(spatialExtent(options.width, options.height));
    layout.properties.push_back(box("irot", u(1, 1)));
    layout.properties.push_back(box("imir", u(1, 1)));
    layout.properties.push_back(auxiliaryType("urn:com:apple:photo:2020:aux:hdrgainmap"));
    layout.properties.push_back(auxiliaryType("urn:com:apple:photo:2020:aux:semanticskymatte"));

    const std::string grid = u(0, 1) + u(0, 1) + u(1, 1) + u(1, 1) + u(std::uint64_t(options.width), 2) +
                             u(std::uint64_t(options.height), 2);
    layout.items.push_back({kGrid, "grid", grid, true, false, {6, 7, 8}, {}});
    for (std::uint32_t i = 0; i < 4; ++i) {
        layout.items.push_back({kTile1 + i, "hvc1", tiles[i].data, false, true, {int(0x81 + i), 5}, {}});
    }
    layout.references.push_back({"dimg", kGrid, {kTile1, kTile1 + 1, kTile1 + 2, kTile1 + 3}});
    if (!options.tiff.empty()) {
        layout.items.push_back({kExif, "Exif", exifPayload(options.tiff), false, true, {}, {}});
        layout.references.push_back({"cdsc", kExif, {kGrid}});
    }
    layout.items.push_back({kXmpItem, "mime", kXmp, false, true, {}, "application/rdf+xml"});
    layout.references.push_back({"cdsc", kXmpItem, {kGrid}});
    layout.items.push_back({kGainMap, "hvc1", tiles[0].data, false, true, {0x81, 5, 9}, {}});
    layout.references.push_back({"auxl", kGainMap, {kGrid, kTile1, kTile1 + 1, kTile1 + 2, kTile1 + 3}});
    layout.items.push_back({kToneMap, "tmap", std::string(16, '\0'), true, false, {6}, {}});
    layout.references.push_back({"dimg", kToneMap, {kGrid, kGainMap}});
    for (std::uint32_t i = 0; i < std::uint32_t(options.extraAuxiliaries); ++i) {
        const std::uint32_t id = kToneMap + 1 + i;
        layout.items.push_back({id, "hvc1", tiles[1].data, false, true, {0x82, 5, 10}, {}});
        layout.references.push_back({"auxl", id, {kGrid}});
    }
    return build(layout);
}

}  // namespace korvane::test::heif
