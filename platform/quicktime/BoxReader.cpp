/*
 * Turns the first 8 or 16 bytes of a box into a BoxHeader and refuses sizes that do not fit. One
 * path reads through a ByteReader, the other straight from a ByteSource; readBoxHeader and
 * readBoxHeaderAt both end in checkedHeader, while readStatedBoxHeader leaves that check to its
 * caller. ReadBudget keeps running totals of depth and bytes, and a refused request leaves both as
 * they were.
 */
#include "platform/quicktime/BoxReader.h"

#include <algorithm>

#include "platform/quicktime/QuickTimeError.h"

namespace korvane::quicktime {

namespace {

// Checks a header whose size fields have been read against what follows it.
Result<BoxHeader> checkedHeader(BoxHeader header, std::uint64_t available, const std::string& where) {
    if (header.size < header.headerSize) {
        return malformed("box '" + fourCCString(header.type) + "'" + where + " declares size " +
                         std::to_string(header.size) + ", smaller than its header");
    }
    // Both numbers count from the first byte of the header, so a box that exactly fills its space
    // passes.
    if (header.size > available) {
        return malformed(
            "box '" + fourCCString(header.type) + "'" + where +
            (where.empty() ? " overruns its parent" : " runs past the end of the file (truncated?)"));
    }
    return header;
}

}  // namespace

Result<BoxHeader> readBoxHeader(ByteReader& r) {
    // Taken before the header is read, because the stated size includes the header; taken
    // afterwards, a box filling its parent would seem 8 or 16 bytes too long.
    const std::size_t available = r.remaining();
    auto header = readStatedBoxHeader(r);
    if (!header) {
        return header.error();
    }
    return checkedHeader(*header, available, "");
}

Result<BoxHeader> readStatedBoxHeader(ByteReader& r) {
    const std::size_t available = r.remaining();
    BoxHeader header;
    header.size = r.u32();
    header.type = r.fourcc();
    if (!r.ok()) {
        return malformed("a box header is cut short");
    }
    if (header.size == 1) {
        header.size = r.u64();
        header.headerSize = 16;
        header.sizeField = SizeField::Large;
        if (!r.ok()) {
            return malformed("box '" + fourCCString(header.type) + "' is cut short");
        }
    } else if (header.size == 0) {
        header.size = available;
        header.sizeField = SizeField::ToEnd;
    }
    return header;
}

Result<BoxHeader> readBoxHeaderAt(const ByteSource& source, std::uint64_t offset) {
    const std::uint64_t available = source.size() - offset;
    const std::string where = " at offset " + std::to_string(offset);
    if (available < 8) {
        return malformed("the file ends inside a box header at offset " + std::to_string(offset));
    }
    std::uint8_t bytes[16] = {};
    if (Status s = source.read(offset, bytes, 8); !s) {
        return s.error();
    }
    // The reader spans all 16 bytes although only 8 are filled so far; for size 1 the second read
    // fills the rest before u64() reaches them.
    ByteReader r(bytes, sizeof bytes);
    BoxHeader header;
    header.size = r.u32();
    header.type = r.fourcc();
    if (header.size == 1) {
        if (available < 16) {
            return malformed("the file ends inside a box header at offset " + std::to_string(offset));
        }
        if (Status s = source.read(offset + 8, bytes + 8, 8); !s) {
            return s.error();
        }
        header.size = r.u64();
        header.headerSize = 16;
        header.sizeField = SizeField::Large;
    } else if (header.size == 0) {
        header.size = available;
        header.sizeField = SizeField::ToEnd;
    }
    return checkedHeader(header, available, where);
}

Status ReadBudget::enter() {
    // A refused level is taken back at once, so only a successful enter() needs its leave().
    if (++m_depth > m_limits.maxDepth) {
        --m_depth;
        return limit("boxes nest deeper than " + std::to_string(m_limits.maxDepth) + " levels");
    }
    return {};
}

Status ReadBudget::reserveTable(const std::string& table, std::uint64_t count, std::size_t bytesEach,
                                std::size_t elementSize, const ByteReader& r) {
    // Dividing avoids the overflow that count * bytesEach could have: with 20 bytes left and 8 per
    // entry, 2 entries pass and 3 are refused.
    if (bytesEach > 0 && count > r.remaining() / bytesEach) {
        return malformed(table + " claims " + std::to_string(count) + " entries but holds fewer");
    }
    if (count > m_limits.maxEntriesPerTable) {
        return limit(table + " claims " + std::to_string(count) + " entries");
    }
    return reserveBytes(table, count * elementSize);
}

Status ReadBudget::reserveBytes(const std::string& what, std::uint64_t bytes) {
    // Compares with what is left instead of adding, so a huge request cannot wrap: with a limit of
    // 100 and 70 spent, 30 passes and 31 fails.
    if (bytes > m_limits.maxTotalAllocation - std::min(m_allocated, m_limits.maxTotalAllocation)) {
        return limit(what + " would take the reading of the file past its allocation limit (" +
                     std::to_string(m_limits.maxTotalAllocation) + " bytes)");
    }
    m_allocated += bytes;
    return {};
}

}  // namespace korvane::quicktime
