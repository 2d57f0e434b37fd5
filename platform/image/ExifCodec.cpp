/*
 * Converts between EXIF blocks, laid out as TIFF image file directories (IFDs), and a flat list of
 * typed attributes; Apple maker notes are handled as small blocks of their own. Reading goes from
 * readExif() through IfdReader, which descends into sub-IFDs and decodes each entry with
 * decodeValue(). Broken entries are dropped, while a broken header or main IFD fails the read.
 * Writing encodes the attributes per namespace, works out where each IFD will start, fills in the
 * pointers and only then appends the bytes. Orientation travels outside the attribute list in both
 * directions, and pointer tags are rebuilt and never copied.
 */
#include "platform/image/ExifCodec.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <set>

#include "platform/image/ExifTags.h"
#include "platform/image/ImageError.h"

namespace korvane::exif {
namespace {

// The lengths are given explicitly because these strings contain NUL bytes, at which a string_view
// built from a bare literal would stop.
constexpr std::string_view kExifHeader("Exif\0\0", 6);
constexpr std::string_view kAppleSignature("Apple iOS\0", 10);
// Signature (10 bytes), version (2) and byte-order mark (2) come before the maker note's IFD.
constexpr std::size_t kAppleIfdStart = 14;

Error corrupt(const std::string& what) {
    return imageError(ImageErrorCode::corruptData, "EXIF: " + what);
}

// Bounds-checked reads in the byte order of the block being read.
class ByteView {
public:
    ByteView(std::string_view data, bool bigEndian) : m_data(data), m_bigEndian(bigEndian) {}

    std::size_t size() const { return m_data.size(); }
    // Compares by subtracting from the size, since offset + length could wrap around for hostile
    // 64-bit values. An empty range at the very end counts as inside.
    bool contains(std::uint64_t offset, std::uint64_t length) const {
        return offset <= m_data.size() && length <= m_data.size() - offset;
    }
    // Does no bounds check itself: callers establish the range with contains() or a size test
    // first. Bytes are taken from the most significant down, so the little-endian pair 2A 00 is
    // read as 00, then 2A, giving 42.
    std::uint64_t read(std::size_t offset, int bytes) const {
        std::uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            auto byte = static_cast<std::uint8_t>(
                m_data[offset + static_cast<std::size_t>(m_bigEndian ? i : bytes - 1 - i)]);
            value = (value << 8) | byte;
        }
        return value;
    }
    std::uint16_t u16(std::size_t offset) const { return static_cast<std::uint16_t>(read(offset, 2)); }
    std::uint32_t u32(std::size_t offset) const { return static_cast<std::uint32_t>(read(offset, 4)); }
    std::string_view slice(std::size_t offset, std::size_t length) const {
        return m_data.substr(offset, length);
    }

private:
    std::string_view m_data;
    bool m_bigEndian;
};

// Moves the value's sign bit up to bit 63 and shifts back, which copies it into the upper bits:
// 0xFFFE in 2 bytes is shifted by 48 and comes back as -2. Eight bytes already fill the result.
std::int64_t signExtend(std::uint64_t value, int bytes) {
    if (bytes == 8) {
        return static_cast<std::int64_t>(value);
    }
    const int shift = 64 - bytes * 8;
    return static_cast<std::int64_t>(value << shift) >> shift;
}

// The caller must have checked that count values of this type lie inside the view. The type
// decides which alternative of AttributeValue comes back, and encodeValue() relies on the same
// pairing when writing.
AttributeValue decodeValue(const ByteView& view, std::size_t offset, ExifType type, std::uint32_t count) {
    const int size = typeSize(static_cast<std::uint16_t>(type));
    switch (type) {
        case ExifType::Ascii: {
            std::string_view text = view.slice(offset, count);
            // Text ends at its first NUL. Without one, find() answers npos and the whole slice is
            // kept.
            return std::string(text.substr(0, text.find('\0')));
        }
        case ExifType::Byte:
        case ExifType::Undefined: {
            std::string_view raw = view.slice(offset, count);
            return MetadataBytes(raw.begin(), raw.end());
        }
        case ExifType::Rational:
        case ExifType::SRational: {
            std::vector<Rational> values;
            for (std::uint32_t i = 0; i < count; ++i) {
                // A rational is two 4-byte halves, numerator first. Unsigned halves are widened to
                // 64 bits, so values above the signed 32-bit range stay positive.
                std::uint64_t n = view.u32(offset + i * 8u);
                std::uint64_t d = view.u32(offset + i * 8u + 4);
                values.push_back(type == ExifType::SRational
                                     ? Rational{signExtend(n, 4), signExtend(d, 4)}
                                     : Rational{static_cast<std::int64_t>(n), static_cast<std::int64_t>(d)});
            }
            return values;
        }
        case ExifType::Float:
        case ExifType::Double: {
            std::vector<double> values;
            for (std::uint32_t i = 0; i < count; ++i) {
                std::uint64_t bits = view.read(offset + i * static_cast<std::size_t>(size), size);
                // Floating-point values are read as integers in the block's byte order and then
                // reinterpreted, which keeps decoding independent of the machine's own order.
                values.push_back(
                    size == 4 ? static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(bits)))
                              : std::bit_cast<double>(bits));
            }
            return values;
        }
        default: {
            const bool isSigned = type == ExifType::SByte || type == ExifType::SShort ||
                                  type == ExifType::SLong || type == ExifType::SLong8;
            std::vector<std::int64_t> values;
            for (std::uint32_t i = 0; i < count; ++i) {
                std::uint64_t raw = view.read(offset + i * static_cast<std::size_t>(size), size);
                values.push_back(isSigned ? signExtend(raw, size) : static_cast<std::int64_t>(raw));
            }
            return values;
        }
    }
}

// Reads IFDs of one block: the main TIFF structure, or a maker note with its own base.
class IfdReader {
public:
    // Keeps references to the view, the limits and the output, so all three must outlive the
    // reader.
    IfdReader(const ByteView& view, std::size_t base, const ReaderLimits& limits, ExifContents& out)
        : m_view(view), m_base(base), m_limits(limits), m_out(out) {}

    // Reads one IFD: a 2-byte entry count followed by 12 bytes per entry. The link to a next IFD
    // behind the entries is not followed. Failures concern the IFD as a whole; problems in a
    // single entry are handled in readEntry() and do not stop the loop.
    Status readIfd(std::uint64_t offset, MetadataNamespace ns) {
        // The offset is recorded before anything is read, so a sub-IFD pointing back to an
        // ancestor stops here. Two pointers to the same IFD count as a loop too. Together with the
        // limit below this also bounds the recursion through readEntry().
        if (!m_visited.insert(offset).second) {
            return corrupt("IFD loop at offset " + std::to_string(offset));
        }
        if (static_cast<int>(m_visited.size()) > m_limits.maxIfds) {
            return corrupt("more than " + std::to_string(m_limits.maxIfds) + " IFDs");
        }
        const std::uint64_t start = m_base + offset;
        if (!m_view.contains(start, 2)) {
            return corrupt("IFD offset " + std::to_string(offset) + " is outside the block");
        }
        const int count = m_view.u16(start);
        if (count > m_limits.maxIfdEntries) {
            return corrupt("IFD with " + std::to_string(count) + " entries");
        }
        if (!m_view.contains(start + 2, std::uint64_t{12} * static_cast<std::uint64_t>(count))) {
            return corrupt("IFD at offset " + std::to_string(offset) + " runs past the block");
        }
        for (int i = 0; i < count; ++i) {
            readEntry(start + 2 + std::uint64_t{12} * static_cast<std::uint64_t>(i), ns);
        }
        return {};
    }

private:
    // An entry holds the tag (2 bytes), type (2), count (4) and then 4 bytes with either the value
    // or its offset. readIfd() has already checked that these 12 bytes are in range.
    void readEntry(std::size_t entry, MetadataNamespace ns) {
        const std::uint16_t tag = m_view.u16(entry);
        const std::uint16_t rawType = m_view.u16(entry + 2);
        const std::uint32_t count = m_view.u32(entry + 4);
        const int size = typeSize(rawType);
        if (size == 0) {
            return;  // an unknown type says nothing about the rest of the IFD
        }
        // Widened to 64 bits before multiplying, so a huge count cannot wrap to a small length and
        // pass the range check.
        const std::uint64_t length = static_cast<std::uint64_t>(size) * count;
        // Values of up to 4 bytes sit in the entry itself, at its start in either byte order: a
        // big-endian Short 6 is stored as 00 06 00 00 and read from the first two bytes.
        const std::uint64_t valueOffset = length <= 4 ? entry + 8 : m_base + m_view.u32(entry + 8);
        if (!m_view.contains(valueOffset, length)) {
            return;  // out-of-range value: drop the entry, keep the others
        }
        // A camera never lets two entries share value bytes. Entries pointing at the same bytes
        // again and again would make a small block decode into gigabytes, so all values together
        // must fit in the block; the entries past that are dropped.
        if (length > m_view.size() - std::min<std::uint64_t>(m_valueBytes, m_view.size())) {
            return;
        }
        m_valueBytes += length;
        // Pointer tags are followed and not stored as attributes, since their offsets mean nothing
        // outside this block.
        if (auto child = childNamespace(ns, tag)) {
            if (length >= 4) {
                // A broken sub-IFD loses only its own entries.
                (void)readIfd(m_view.read(valueOffset, size), *child);
            }
            return;
        }
        // Orientation goes to its own field, so that writeExif() can take it as an argument
        // without finding a second copy among the attributes.
        if (ns == MetadataNamespace::TIFF && tag == kOrientation) {
            if (count >= 1 && size <= 4) {
                m_out.orientation = static_cast<int>(m_view.read(valueOffset, size));
            }
            return;
        }
        // Only an Apple note that parses ends here. Other notes fall through and are stored below
        // as an ordinary value.
        if (ns == MetadataNamespace::Exif && tag == kMakerNote && readMakerNote(valueOffset, length)) {
            return;
        }
        const auto type = static_cast<ExifType>(rawType);
        m_out.attributes.push_back({ns, tag, type, decodeValue(m_view, valueOffset, type, count)});
    }

    // Decodes into a separate list first and appends it only on success, so a note that fails
    // halfway leaves no partial entries beside its raw bytes.
    bool readMakerNote(std::size_t offset, std::uint64_t length) {
        std::string_view note = m_view.slice(offset, length);
        if (!isAppleMakerNote(note)) {
            return false;
        }
        auto entries = readAppleMakerNote(note, m_limits);
        if (!entries) {
            return false;  // kept as raw bytes instead
        }
        m_out.attributes.insert(m_out.attributes.end(), entries->begin(), entries->end());
        return true;
    }

    const ByteView& m_view;
    std::size_t m_base;
    const ReaderLimits& m_limits;
    ExifContents& m_out;
    // Offsets of the IFDs entered so far, including those that turned out broken.
    std::set<std::uint64_t> m_visited;
    std::uint64_t m_valueBytes = 0;  // of every value read so far
};

// Writing: every value big-endian.
struct EncodedValue {
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::string bytes;
};

// Keeps the low bytes of value, so negative numbers passed as unsigned come out in two's
// complement: -2 in 2 bytes gives FF FE.
void putBigEndian(std::string& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

bool isIntegerType(ExifType type) {
    switch (type) {
        case ExifType::Byte:
        case ExifType::SByte:
        case ExifType::Short:
        case ExifType::SShort:
        case ExifType::Long:
        case ExifType::SLong:
        case ExifType::Long8:
        case ExifType::SLong8:
            return true;
        default:
            return false;
    }
}

// The alternative held by the value decides the encoding; the attribute's type only picks among
// the types that fit it, with a fallback when it does not. Integers under a non-integer type
// become SLong, for example, and reals become Double unless the type is Float.
Result<EncodedValue> encodeValue(const MetadataAttribute& attribute) {
    EncodedValue encoded;
    if (const auto* text = std::get_if<std::string>(&attribute.value)) {
        encoded.type = static_cast<std::uint16_t>(ExifType::Ascii);
        encoded.bytes = *text;
        // The terminating NUL is part of the value and of its count, so "abc" is stored with a
        // count of 4. decodeValue() removes it again.
        encoded.bytes.push_back('\0');
    } else if (const auto* integers = std::get_if<std::vector<std::int64_t>>(&attribute.value)) {
        const ExifType type = isIntegerType(attribute.type) ? attribute.type : ExifType::SLong;
        encoded.type = static_cast<std::uint16_t>(type);
        for (std::int64_t value : *integers) {
            putBigEndian(encoded.bytes, static_cast<std::uint64_t>(value), typeSize(encoded.type));
        }
    } else if (const auto* rationals = std::get_if<std::vector<Rational>>(&attribute.value)) {
        encoded.type = static_cast<std::uint16_t>(attribute.type == ExifType::SRational ? ExifType::SRational
                                                                                        : ExifType::Rational);
        for (const Rational& r : *rationals) {
            putBigEndian(encoded.bytes, static_cast<std::uint64_t>(r.numerator), 4);
            putBigEndian(encoded.bytes, static_cast<std::uint64_t>(r.denominator), 4);
        }
    } else if (const auto* reals = std::get_if<std::vector<double>>(&attribute.value)) {
        const bool asFloat = attribute.type == ExifType::Float;
        encoded.type = static_cast<std::uint16_t>(asFloat ? ExifType::Float : ExifType::Double);
        for (double value : *reals) {
            if (asFloat) {
                putBigEndian(encoded.bytes, std::bit_cast<std::uint32_t>(static_cast<float>(value)), 4);
            } else {
                putBigEndian(encoded.bytes, std::bit_cast<std::uint64_t>(value), 8);
            }
        }
    } else if (const auto* bytes = std::get_if<MetadataBytes>(&attribute.value)) {
        encoded.type = static_cast<std::uint16_t>(attribute.type == ExifType::Byte ? ExifType::Byte
                                                                                   : ExifType::Undefined);
        encoded.bytes.assign(bytes->begin(), bytes->end());
    }
    const std::size_t count = encoded.bytes.size() / static_cast<std::size_t>(typeSize(encoded.type));
    if (count > 0xFFFFFFFFu || encoded.bytes.size() > 0x7FFFFFFF) {
        return imageError(ImageErrorCode::badArgument, "EXIF value of " + attribute.name() + " is too large");
    }
    encoded.count = static_cast<std::uint32_t>(count);
    return encoded;
}

struct IfdEntry {
    std::uint16_t tag = 0;
    EncodedValue value;
};

// Rounds up to an even size, so 5 becomes 6 and 6 stays.
std::size_t padded(std::size_t size) {
    return size + (size & 1);
}

// Must match what appendIfd() writes, because writeExif() places the IFDs by these sizes. Two
// entries, one with 5 bytes of value and one with 2, take 2 + 24 + 4 + 6 = 36 bytes: the short
// value sits inside its entry.
std::size_t ifdSize(const std::vector<IfdEntry>& entries) {
    std::size_t size = 2 + 12 * entries.size() + 4;
    for (const IfdEntry& entry : entries) {
        if (entry.value.bytes.size() > 4) {
            size += padded(entry.value.bytes.size());
        }
    }
    return size;
}

// Appends an IFD whose offsets count from byte 0 of `out`; its out-of-line values follow it.
void appendIfd(std::string& out, std::vector<IfdEntry> entries) {
    // TIFF wants the entries of an IFD in ascending tag order, and callers append pointers and
    // extra tags at the end.
    std::sort(entries.begin(), entries.end(),
              [](const IfdEntry& a, const IfdEntry& b) { return a.tag < b.tag; });
    const std::size_t start = out.size();
    // Out-of-line values start after the count, the entries and the 4-byte link. An IFD of two
    // entries starting at 8 has its first value at 8 + 2 + 24 + 4 = 38.
    std::size_t dataOffset = start + 2 + 12 * entries.size() + 4;
    putBigEndian(out, entries.size(), 2);
    std::string data;
    for (const IfdEntry& entry : entries) {
        putBigEndian(out, entry.tag, 2);
        putBigEndian(out, entry.value.type, 2);
        putBigEndian(out, entry.value.count, 4);
        if (entry.value.bytes.size() <= 4) {
            std::string inlineValue = entry.value.bytes;
            // Short values are padded on the right, which matches reading them from the start of
            // the field.
            inlineValue.resize(4, '\0');
            out += inlineValue;
            continue;
        }
        putBigEndian(out, dataOffset + data.size(), 4);
        data += entry.value.bytes;
        // The padding keeps the next value at an even offset. It is not included in the entry's
        // count.
        if (data.size() & 1) {
            data.push_back('\0');
        }
    }
    // A zero link says that no further IFD follows.
    putBigEndian(out, 0, 4);
    out += data;
}

// Picks the attributes of one namespace. Pointer tags and orientation are left out even if the
// caller supplies them, because writeExif() adds its own. One value that cannot be encoded fails
// the whole list.
Result<std::vector<IfdEntry>> encodeEntries(const std::vector<MetadataAttribute>& attributes,
                                            MetadataNamespace ns) {
    std::vector<IfdEntry> entries;
    for (const MetadataAttribute& attribute : attributes) {
        if (attribute.ns != ns || childNamespace(ns, attribute.tag) ||
            (ns == MetadataNamespace::TIFF && attribute.tag == kOrientation)) {
            continue;
        }
        auto value = encodeValue(attribute);
        if (!value) {
            return value.error();
        }
        entries.push_back({attribute.tag, std::move(*value)});
    }
    return entries;
}

// Reserves a 4-byte offset of zero, to be filled by setPointer() once the layout is known. Its
// size is final from the start, so filling it moves nothing.
IfdEntry pointerEntry(std::uint16_t tag) {
    EncodedValue value{static_cast<std::uint16_t>(ExifType::Long), 1, std::string(4, '\0')};
    return {tag, std::move(value)};
}

// Does nothing when the tag is absent, so it may be called for IFDs that are not written.
void setPointer(std::vector<IfdEntry>& entries, std::uint16_t tag, std::size_t offset) {
    for (IfdEntry& entry : entries) {
        if (entry.tag == tag) {
            entry.value.bytes.clear();
            putBigEndian(entry.value.bytes, offset, 4);
        }
    }
}

}  // namespace

std::string_view withoutExifHeader(std::string_view data) {
    return data.substr(0, kExifHeader.size()) == kExifHeader ? data.substr(kExifHeader.size()) : data;
}

// Accepts the block with or without the leading EXIF header. Offsets in the block count from the
// TIFF header, so the EXIF header must be removed before the view is made.
Result<ExifContents> readExif(std::string_view block, const ReaderLimits& limits) {
    block = withoutExifHeader(block);
    if (block.size() < 8) {
        return corrupt("block of " + std::to_string(block.size()) + " bytes is too short for a TIFF header");
    }
    const bool bigEndian = block.substr(0, 2) == "MM";
    if (!bigEndian && block.substr(0, 2) != "II") {
        return corrupt("no TIFF byte-order mark");
    }
    ByteView view(block, bigEndian);
    // The number is read in the order the mark announced, so a mark that contradicts the data
    // fails here.
    if (view.u16(2) != 42) {
        return corrupt("bad TIFF magic number");
    }
    ExifContents contents;
    IfdReader reader(view, 0, limits, contents);
    Status status = reader.readIfd(view.u32(4), MetadataNamespace::TIFF);
    if (!status) {
        return status.error();
    }
    return contents;
}

// The size test guarantees that the version and byte-order mark exist, so readAppleMakerNote() can
// slice them without further checks.
bool isAppleMakerNote(std::string_view note) {
    return note.size() >= kAppleIfdStart && note.substr(0, kAppleSignature.size()) == kAppleSignature;
}

Result<std::vector<MetadataAttribute>> readAppleMakerNote(std::string_view note, const ReaderLimits& limits) {
    if (!isAppleMakerNote(note)) {
        return corrupt("maker note without the Apple signature");
    }
    const std::string_view mark = note.substr(12, 2);
    if (mark != "MM" && mark != "II") {
        return corrupt("Apple maker note without a byte-order mark");
    }
    // The note has its own byte order, which may differ from that of the surrounding block. Its
    // offsets count from the start of the note, hence a view of the note alone and a base of 0.
    ByteView view(note, mark == "MM");
    ExifContents contents;
    IfdReader reader(view, 0, limits, contents);
    Status status = reader.readIfd(kAppleIfdStart, MetadataNamespace::MakerApple);
    if (!status) {
        return status.error();
    }
    return contents.attributes;
}

// The 14 bytes before the IFD match kAppleIfdStart. Since the offsets count from the start of the
// note, the finished bytes can be placed anywhere in an EXIF block.
Result<std::string> writeAppleMakerNote(const std::vector<MetadataAttribute>& entries) {
    auto encoded = encodeEntries(entries, MetadataNamespace::MakerApple);
    if (!encoded) {
        return encoded.error();
    }
    std::string note(kAppleSignature);
    putBigEndian(note, 1, 2);  // version
    note += "MM";
    appendIfd(note, std::move(*encoded));
    return note;
}

// Builds the four IFDs in memory, adds the tags that depend on which of them exist, then fixes the
// layout and writes. The order of steps matters: an entry added after the offsets are computed
// would shift everything behind it.
Result<std::string> writeExif(const std::vector<MetadataAttribute>& attributes, int orientation) {
    using enum MetadataNamespace;
    std::vector<IfdEntry> ifds[4];
    const MetadataNamespace order[4] = {TIFF, Exif, GPS, Interop};
    for (int i = 0; i < 4; ++i) {
        auto entries = encodeEntries(attributes, order[i]);
        if (!entries) {
            return entries.error();
        }
        ifds[i] = std::move(*entries);
    }
    std::vector<MetadataAttribute> maker;
    std::copy_if(attributes.begin(), attributes.end(), std::back_inserter(maker),
                 [](const MetadataAttribute& a) { return a.ns == MakerApple; });
    if (!maker.empty()) {
        auto note = writeAppleMakerNote(maker);
        if (!note) {
            return note.error();
        }
        // Decoded maker entries replace a raw note, so that the tag does not appear twice.
        std::erase_if(ifds[1], [](const IfdEntry& e) { return e.tag == kMakerNote; });
        // A braced list is evaluated from left to right, so the size is taken before the note is
        // moved away.
        ifds[1].push_back({kMakerNote,
                           {static_cast<std::uint16_t>(ExifType::Undefined),
                            static_cast<std::uint32_t>(note->size()), std::move(*note)}});
    }
    const bool hasInterop = !ifds[3].empty();
    if (hasInterop) {
        ifds[1].push_back(pointerEntry(kInteropIfdPointer));
    }
    // Evaluated after the maker note and the Interop pointer are added, so either of them alone is
    // enough to create the Exif IFD that must hold it.
    const bool hasExif = !ifds[1].empty();
    if (hasExif && std::none_of(ifds[1].begin(), ifds[1].end(),
                                [](const IfdEntry& e) { return e.tag == kExifVersion; })) {
        ifds[1].push_back({kExifVersion, {static_cast<std::uint16_t>(ExifType::Undefined), 4, "0232"}});
    }
    EncodedValue orientationValue{static_cast<std::uint16_t>(ExifType::Short), 1, {}};
    // Out-of-range values are forced into 1..8, so 0 is written as 1. This entry also means the
    // TIFF IFD is never empty.
    putBigEndian(orientationValue.bytes, static_cast<std::uint64_t>(std::clamp(orientation, 1, 8)), 2);
    ifds[0].push_back({kOrientation, std::move(orientationValue)});
    if (hasExif) {
        ifds[0].push_back(pointerEntry(kExifIfdPointer));
    }
    if (!ifds[2].empty()) {
        ifds[0].push_back(pointerEntry(kGpsIfdPointer));
    }
    // Sizes do not depend on the pointer values, so the layout is known before writing.
    std::size_t offsets[4];
    // The first IFD follows the 8-byte header. If it holds orientation and the Exif pointer, it
    // takes 2 + 24 + 4 = 30 bytes and the Exif IFD starts at 38. An empty IFD takes no space and
    // no pointer refers to its offset.
    std::size_t next = 8;
    for (int i = 0; i < 4; ++i) {
        offsets[i] = next;
        next += ifds[i].empty() ? 0 : ifdSize(ifds[i]);
    }
    setPointer(ifds[0], kExifIfdPointer, offsets[1]);
    setPointer(ifds[0], kGpsIfdPointer, offsets[2]);
    setPointer(ifds[1], kInteropIfdPointer, offsets[3]);
    std::string block("MM\0\x2A", 4);
    putBigEndian(block, 8, 4);
    // Written in the same order in which the offsets were assigned; appendIfd() derives its value
    // offsets from the block's current size.
    for (auto& ifd : ifds) {
        if (!ifd.empty()) {
            appendIfd(block, std::move(ifd));
        }
    }
    // Catches ifdSize() and appendIfd() drifting apart, which would leave the pointers aimed at
    // the wrong bytes.
    if (block.size() != next) {
        return imageError(ImageErrorCode::encodingFailed, "EXIF layout mismatch");
    }
    return block;
}

}  // namespace korvane::exif
