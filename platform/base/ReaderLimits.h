// The one set of limits every reader of outside bytes keeps to: box trees (QuickTime, MPEG-4,
// HEIF), HEIF items, pictures, Exif, XMP, JPEG segments and Motion Photos. The caller hands it in
// (as libheif's security limits are), and a default-made one holds the production values, which
// tests and fuzz targets use too. platform/base, so that every reader's layer can include it.
// Plain data; safe to copy and share between threads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane {

struct ReaderLimits {
    // Box trees. Independently of these, no table may claim more entries than its box has bytes
    // for, and no sample table more samples than the file's bytes can hold.
    int maxDepth = 24;
    std::uint64_t maxEntriesPerTable = 1ull << 26;
    // Everything the reading of one file keeps: tables, kept bytes, a movie's samples once laid out.
    std::uint64_t maxTotalAllocation = 1ull << 30;
    std::uint64_t maxBoxSize = 1ull << 28;     // largest box loaded into memory (moov, meta)
    std::uint64_t maxSampleSize = 1ull << 28;  // largest sample read into memory

    // HEIF items. A phone photo has a few hundred (grid tiles, gain map, thumbnails, metadata) and
    // one extent each.
    std::uint64_t maxItems = 1u << 14;
    std::uint64_t maxExtentsPerItem = 32;

    // Pictures: about 200 megapixels, far beyond any phone camera and still a bounded allocation.
    // Each side must also fit a PixelBuffer (16384).
    std::int64_t maxPixels = 200'000'000;
    int maxDimension = 16384;

    // Exif: entries per IFD and IFDs per block; a loop or a flood of entries stops here.
    int maxIfdEntries = 1000;
    int maxIfds = 16;

    // XMP: element nesting and elements per packet.
    std::size_t maxXmpDepth = 64;
    std::size_t maxXmpElements = 20000;

    // JPEG: marker segments before the first scan (a long extended XMP takes a few thousand).
    std::size_t maxJpegSegments = 1u << 16;
};

}  // namespace korvane
