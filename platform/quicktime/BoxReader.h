// Reading box headers within bounds: the header of one box (compact, 64-bit or "to the end" size),
// and the budget that a walk over nested boxes spends its depth and allocations from, within the
// limits every reader of outside bytes keeps to (platform/base/ReaderLimits.h).
// platform/quicktime, byte layer.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/ByteReader.h"
#include "platform/base/Error.h"
#include "platform/base/ReaderLimits.h"
#include "platform/quicktime/ByteSource.h"
#include "platform/quicktime/FourCC.h"

namespace korvane::quicktime {

// How a box states its size. Kept as read, so that a box is written back in the form it came in.
enum class SizeField : std::uint8_t {
    Compact,  // 32-bit size
    Large,    // size 1, then a 64-bit size
    ToEnd,    // size 0: the box runs to the end of its parent (or of the file)
};

struct BoxHeader {
    FourCC type = 0;
    std::uint64_t size = 0;  // header included; worked out for ToEnd
    std::uint64_t headerSize = 8;
    SizeField sizeField = SizeField::Compact;
};

// The header of the box at the reader's position, within what the reader has left. Fails when the
// header is cut short, states a size smaller than itself, or runs past the reader's end.
Result<BoxHeader> readBoxHeader(ByteReader& r);
// The header as stated: fails only when it is cut short. A ToEnd size is what the reader has left;
// the caller checks the size against the header and the space around it.
Result<BoxHeader> readStatedBoxHeader(ByteReader& r);
// The header of the top-level box at `offset` of the source, which must lie within the source.
Result<BoxHeader> readBoxHeaderAt(const ByteSource& source, std::uint64_t offset);

// The depth and allocations a walk may still spend; one budget serves one file, whose size bounds
// what its tables may claim.
class ReadBudget {
public:
    ReadBudget(const ReaderLimits& limits, std::uint64_t fileSize) : m_limits(limits), m_fileSize(fileSize) {}

    const ReaderLimits& limits() const { return m_limits; }
    std::uint64_t fileSize() const { return m_fileSize; }

    // One level deeper; fails past maxDepth. Pair with leave().
    Status enter();
    void leave() { --m_depth; }

    // Counts a table of `count` elements of `elementSize` bytes, each taking `bytesEach` bytes of
    // the box, against the limits and the bytes the reader has left.
    Status reserveTable(const std::string& table, std::uint64_t count, std::size_t bytesEach,
                        std::size_t elementSize, const ByteReader& r);
    Status reserveBytes(const std::string& what, std::uint64_t bytes);

private:
    ReaderLimits m_limits;
    std::uint64_t m_fileSize = 0;
    int m_depth = 0;
    std::uint64_t m_allocated = 0;
};

}  // namespace korvane::quicktime
