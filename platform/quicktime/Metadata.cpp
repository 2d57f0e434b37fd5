/*
 * Converts metadata values to and from their stored bytes, and builds and reads the samples of a
 * timed metadata track. The data type name steers everything: the two tables below tie it to a
 * type code and, for integers, to a width and sign, and encodeMetadataValue and
 * decodeMetadataValue branch on it in the same order. A format description made from
 * specifications gives each key a local id; encodeSample finds the key by identifier and writes
 * its id, and decodeSample goes back from id to key. In both directions the key table decides the
 * data type of a value.
 */
#include "platform/quicktime/Metadata.h"

#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/base/ByteReader.h"
#include "platform/quicktime/Bytes.h"
#include "platform/quicktime/Movie.h"

namespace korvane {

namespace {

using quicktime::ByteWriter;
using quicktime::kQuickTimeErrorDomain;
using quicktime::kQuickTimeErrorInvalidArgument;
using quicktime::kQuickTimeErrorMalformed;

// A row is looked up by name in wellKnownTypeCode and by code in dataTypeForWellKnownCode. The
// first match wins both ways, so a new row needs a name and a code that no other row has.
struct TypeCode {
    const char* name;
    std::uint32_t code;
};

// Names with the codes writers use for them. The integer and float codes beyond UTF-8 and int8
// follow the names; phone files confirm only those two.
constexpr TypeCode kTypeCodes[] = {
    {kMetadataDataTypeRawData, 0},  {kMetadataDataTypeUTF8, 1},    {kMetadataDataTypeUTF16, 2},
    {kMetadataDataTypeJPEG, 13},    {kMetadataDataTypePNG, 14},    {kMetadataDataTypeFloat32, 23},
    {kMetadataDataTypeFloat64, 24}, {kMetadataDataTypeInt8, 65},   {kMetadataDataTypeInt16, 66},
    {kMetadataDataTypeInt32, 67},   {kMetadataDataTypeInt64, 74},  {kMetadataDataTypeUInt8, 75},
    {kMetadataDataTypeUInt16, 76},  {kMetadataDataTypeUInt32, 77}, {kMetadataDataTypeUInt64, 78},
};

// The width is in bytes. It serves the range check, the encoded size, the size check on decoding
// and the choice of a name for codes 21 and 22.
struct IntegerType {
    const char* name;
    int width;
    bool isSigned;
};

constexpr IntegerType kIntegerTypes[] = {
    {kMetadataDataTypeInt8, 1, true},    {kMetadataDataTypeInt16, 2, true},
    {kMetadataDataTypeInt32, 4, true},   {kMetadataDataTypeInt64, 8, true},
    {kMetadataDataTypeUInt8, 1, false},  {kMetadataDataTypeUInt16, 2, false},
    {kMetadataDataTypeUInt32, 4, false}, {kMetadataDataTypeUInt64, 8, false},
};

// Null means the name is no integer type, which callers take as the sign to try the other kinds.
// The pointer goes into the static table, so it stays valid.
const IntegerType* integerType(const std::string& dataType) {
    for (const auto& type : kIntegerTypes) {
        if (dataType == type.name) {
            return &type;
        }
    }
    return nullptr;
}

// For values and specifications handed in by a caller; malformed() is for stored bytes that do not
// parse.
Error invalid(const std::string& message) {
    return Error(kQuickTimeErrorDomain, kQuickTimeErrorInvalidArgument, message);
}
Error malformed(const std::string& message) {
    return Error(kQuickTimeErrorDomain, kQuickTimeErrorMalformed, message);
}

bool integerFits(std::int64_t value, const IntegerType& type) {
    // Eight bytes are handled apart because the shift by 64 bits further down would be undefined.
    // An int64 can't exceed either 64-bit range at the top, so only a negative value for the
    // unsigned type is refused.
    if (type.width == 8) {
        return type.isSigned || value >= 0;
    }
    const int bits = type.width * 8;
    if (type.isSigned) {
        // For int8 the limit is 1 << 7 = 128, so -128 to 127 fit.
        const std::int64_t limit = std::int64_t{1} << (bits - 1);
        return value >= -limit && value < limit;
    }
    return value >= 0 && value < (std::int64_t{1} << bits);
}

// Picks the shortest form for the code point: U+00E9 takes the two-byte branch and becomes C3 A9.
// Surrogates are not checked here; utf16ToUtf8 has already joined or replaced them.
void appendUtf8(std::string& out, std::uint32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// UTF-16BE to UTF-8; unpaired surrogates become U+FFFD rather than failing the whole item.
std::string utf16ToUtf8(const std::uint8_t* data, std::size_t size) {
    std::string out;
    // Stops before an odd last byte, which is dropped.
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        std::uint32_t unit = (static_cast<std::uint32_t>(data[i]) << 8) | data[i + 1];
        if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < size) {
            std::uint32_t low = (static_cast<std::uint32_t>(data[i + 2]) << 8) | data[i + 3];
            if (low >= 0xDC00 && low < 0xE000) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of 2
                // skips the low half; without it that half would come round again as an unpaired
                // surrogate.
                appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        // A high surrogate without its partner lands here too. Only that unit is replaced, and the
        // one after it is read in its own turn.
        appendUtf8(out, (unit >= 0xD800 && unit < 0xE000) ? 0xFFFD : unit);
    }
    return out;
}

// UTF-8 to UTF-16BE; bytes that are not valid UTF-8 are taken as Latin-1.
std::vector<std::uint8_t> utf8ToUtf16(const std::string& text) {
    std::vector<std::uint8_t> out;
    auto put = [&out](std::uint32_t unit) {
        out.push_back(static_cast<std::uint8_t>(unit >> 8));
        out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    };
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        // The lead byte tells how many continuation bytes follow. A stray continuation byte (0x80
        // to 0xBF) gets 0 and so stands for itself, as Latin-1.
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        std::uint32_t codePoint = extra == 0 ? c : static_cast<std::uint32_t>(c & (0x3F >> extra));
        // A sequence cut off by the end of the text is invalid, and the loop below then reads
        // nothing past the end. A single byte passes every time.
        bool valid = i + static_cast<std::size_t>(extra) < text.size() + (extra == 0 ? 1 : 0);
        for (int k = 1; valid && k <= extra; ++k) {
            auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            valid = (next & 0xC0) == 0x80;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Falls back for the lead byte alone: extra goes to 0 so that i moves on by one and the
        // bytes after it are read afresh. E9 followed by a space becomes U+00E9 and a space.
        if (!valid) {
            codePoint = c;
            extra = 0;
        }
        i += static_cast<std::size_t>(extra) + 1;
        if (codePoint >= 0x10000) {
            // The reverse of the joining in utf16ToUtf8: 0x1F600 leaves 0xF600, whose upper bits
            // 0x3D give D83D and whose lower ten bits 0x200 give DE00.
            codePoint -= 0x10000;
            put(0xD800 + (codePoint >> 10));
            put(0xDC00 + (codePoint & 0x3FF));
        } else {
            put(codePoint);
        }
    }
    return out;
}

}  // namespace

std::optional<std::uint32_t> wellKnownTypeCode(const std::string& dataType) {
    for (const auto& type : kTypeCodes) {
        if (dataType == type.name) {
            return type.code;
        }
    }
    return std::nullopt;
}

std::string dataTypeForWellKnownCode(std::uint32_t code, std::size_t valueSize) {
    // Codes 4 and 5 read as the same text types as 1 and 2. wellKnownTypeCode gives 1 and 2 for
    // these names, so the original code is not kept by way of the name.
    if (code == 4) {
        return kMetadataDataTypeUTF8;
    }
    if (code == 5) {
        return kMetadataDataTypeUTF16;
    }
    // Code 21 is signed and 22 unsigned, and the byte count settles the rest: 21 with 2 bytes is
    // int16. A count without a matching type, such as 3, gives raw data, so the value still
    // decodes as bytes.
    if (code == 21 || code == 22) {
        const bool isSigned = code == 21;
        for (const auto& type : kIntegerTypes) {
            if (type.isSigned == isSigned && static_cast<std::size_t>(type.width) == valueSize) {
                return type.name;
            }
        }
        return kMetadataDataTypeRawData;
    }
    for (const auto& type : kTypeCodes) {
        if (type.code == code) {
            return type.name;
        }
    }
    return kMetadataDataTypeRawData;
}

Result<std::vector<std::uint8_t>> encodeMetadataValue(const MetadataValue& value,
                                                      const std::string& dataType) {
    std::vector<std::uint8_t> out;
    ByteWriter writer(out);
    if (dataType == kMetadataDataTypeUTF8 || dataType == kMetadataDataTypeUTF16) {
        const auto* text = std::get_if<std::string>(&value);
        if (!text) {
            return invalid("a " + dataType + " value must be text");
        }
        if (dataType == kMetadataDataTypeUTF16) {
            return utf8ToUtf16(*text);
        }
        writer.text(*text);
        return out;
    }
    if (const IntegerType* type = integerType(dataType)) {
        const auto* number = std::get_if<std::int64_t>(&value);
        if (!number) {
            return invalid("a " + dataType + " value must be an integer");
        }
        // Checked before the cast, so that the low bytes written hold the whole value: -2 as int16
        // becomes FF FE.
        if (!integerFits(*number, *type)) {
            return invalid("the value " + std::to_string(*number) + " does not fit " + dataType);
        }
        writer.uint(static_cast<std::uint64_t>(*number), type->width);
        return out;
    }
    if (dataType == kMetadataDataTypeFloat32 || dataType == kMetadataDataTypeFloat64) {
        double number = 0;
        if (const auto* d = std::get_if<double>(&value)) {
            number = *d;
        } else if (const auto* i = std::get_if<std::int64_t>(&value)) {
            // Integers are accepted for float types: 3 as float32 is stored as 40 40 00 00.
            // Decoding gives a double, so the value comes back as another kind.
            number = static_cast<double>(*i);
        } else {
            return invalid("a " + dataType + " value must be a number");
        }
        if (dataType == kMetadataDataTypeFloat32) {
            writer.u32(std::bit_cast<std::uint32_t>(static_cast<float>(number)));
        } else {
            writer.u64(std::bit_cast<std::uint64_t>(number));
        }
        return out;
    }
    // The image types, raw data, an empty name and names not known here all end up in this branch
    // and take bytes only.
    if (const auto* raw = std::get_if<std::vector<std::uint8_t>>(&value)) {
        return *raw;
    }
    return invalid("a " + (dataType.empty() ? std::string("raw") : dataType) + " value must be bytes");
}

Result<MetadataValue> decodeMetadataValue(const std::uint8_t* data, std::size_t size,
                                          const std::string& dataType) {
    if (dataType == kMetadataDataTypeUTF8) {
        return MetadataValue(std::string(reinterpret_cast<const char*>(data), size));
    }
    if (dataType == kMetadataDataTypeUTF16) {
        return MetadataValue(utf16ToUtf8(data, size));
    }
    if (const IntegerType* type = integerType(dataType)) {
        // Checked before reading, so the reader below holds exactly the bytes of the type.
        if (size != static_cast<std::size_t>(type->width)) {
            return malformed(dataType + " value of " + std::to_string(size) + " bytes");
        }
        ByteReader reader(data, size);
        std::uint64_t bits = reader.uint(type->width);
        // Extends the sign by hand: the int16 bytes FF FE read as 0xFFFE, bit 15 is set, and
        // filling the bits above 16 gives -2. Eight-byte values are already complete, and shifting
        // by 64 would be undefined.
        if (type->isSigned && type->width < 8 && (bits >> (type->width * 8 - 1)) != 0) {
            bits |= ~std::uint64_t{0} << (type->width * 8);
        }
        return MetadataValue(static_cast<std::int64_t>(bits));
    }
    if (dataType == kMetadataDataTypeFloat32 || dataType == kMetadataDataTypeFloat64) {
        const std::size_t width = dataType == kMetadataDataTypeFloat32 ? 4 : 8;
        if (size != width) {
            return malformed(dataType + " value of " + std::to_string(size) + " bytes");
        }
        ByteReader reader(data, size);
        if (width == 4) {
            return MetadataValue(static_cast<double>(std::bit_cast<float>(reader.u32())));
        }
        return MetadataValue(std::bit_cast<double>(reader.u64()));
    }
    // Other types are never refused, whatever their size; the bytes are copied out of the sample.
    return MetadataValue(std::vector<std::uint8_t>(data, data + size));
}

std::string describeMetadataValue(const MetadataValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        return *text;
    }
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
        return std::to_string(*number);
    }
    if (const auto* real = std::get_if<double>(&value)) {
        char buffer[32];
        // %g keeps six significant digits, so this text is for display and can't be read back as
        // the exact value.
        std::snprintf(buffer, sizeof buffer, "%g", *real);
        return buffer;
    }
    const auto& raw = std::get<std::vector<std::uint8_t>>(value);
    // Only the size is shown, since the bytes need not be printable.
    return "(" + std::to_string(raw.size()) + " bytes)";
}

Result<MetadataFormatDescription> MetadataFormatDescription::makeWithSpecifications(
    const std::vector<MetadataSpecification>& specs) {
    std::vector<MetadataKey> keys;
    for (const auto& spec : specs) {
        const auto slash = spec.identifier.find('/');
        // find gives the first slash, so the key itself may contain more. A missing slash is npos,
        // which also differs from 4, and the second test refuses an empty key such as "mdta/".
        if (slash != 4 || slash + 1 >= spec.identifier.size()) {
            return invalid("metadata identifier '" + spec.identifier + "' is not of the form space/key");
        }
        if (!wellKnownTypeCode(spec.dataType)) {
            return invalid("metadata data type '" + spec.dataType + "' has no well-known type code");
        }
        MetadataKey key;
        // keys.size() is taken before the push, so the first key gets 1.
        key.localId = static_cast<std::uint32_t>(keys.size() + 1);
        key.keySpace = spec.identifier.substr(0, slash);
        key.key = spec.identifier.substr(slash + 1);
        key.dataType = spec.dataType;
        keys.push_back(std::move(key));
    }
    return MetadataFormatDescription(std::move(keys));
}

// The pointer goes into m_keys, so it must not be used after this description is gone or
// reassigned. Null means an unknown id, which decodeSample treats as a box to skip.
const MetadataKey* MetadataFormatDescription::keyWithLocalId(std::uint32_t localId) const {
    for (const auto& key : m_keys) {
        if (key.localId == localId) {
            return &key;
        }
    }
    return nullptr;
}

// Compares the joined form that MetadataItem::identifier() builds; the first match wins if an
// identifier occurs twice.
const MetadataKey* MetadataFormatDescription::keyWithIdentifier(const std::string& identifier) const {
    for (const auto& key : m_keys) {
        if (key.keySpace + "/" + key.key == identifier) {
            return &key;
        }
    }
    return nullptr;
}

Result<std::vector<std::uint8_t>> MetadataFormatDescription::encodeSample(
    const std::vector<MetadataItem>& items) const {
    std::vector<std::uint8_t> out;
    ByteWriter writer(out);
    for (const auto& item : items) {
        const MetadataKey* key = keyWithIdentifier(item.identifier());
        if (!key) {
            return invalid("metadata item '" + item.identifier() + "' is not in the track's key table");
        }
        // The type comes from the key table and item.dataType is not looked at. One item that
        // can't be encoded fails the whole sample, and no items give an empty one.
        auto value = encodeMetadataValue(item.value, key->dataType);
        if (!value) {
            return value.error();
        }
        // The size counts its own 8-byte head: an int8 value under id 1 is stored as 00 00 00 09,
        // 00 00 00 01 and the value byte.
        writer.u32(8 + value->size());
        writer.u32(key->localId);
        writer.bytes(*value);
    }
    return out;
}

Result<std::vector<MetadataItem>> MetadataFormatDescription::decodeSample(const std::uint8_t* data,
                                                                          std::size_t size) const {
    std::vector<MetadataItem> items;
    ByteReader reader(data, size);
    while (reader.remaining() > 0) {
        const std::uint32_t boxSize = reader.u32();
        const std::uint32_t localId = reader.u32();
        // ok() catches a tail too short for the two fields. The test for less than 8 must come
        // before the subtraction, which would otherwise wrap to a huge unsigned number.
        if (!reader.ok() || boxSize < 8 || boxSize - 8 > reader.remaining()) {
            return malformed("metadata sample box overruns the sample");
        }
        // Taken off the reader before the key lookup, so that an unknown id can simply continue
        // with the next box.
        ByteReader body = reader.sub(boxSize - 8);
        const MetadataKey* key = keyWithLocalId(localId);
        if (!key) {
            continue;
        }
        auto value = decodeMetadataValue(body.data(), body.size(), key->dataType);
        if (!value) {
            return value.error();
        }
        // Key, key space and type are copied from the table; country and language stay 0, since
        // the sample box does not carry them.
        items.push_back(MetadataItem{key->key, key->keySpace, std::move(*value), key->dataType});
    }
    return items;
}

}  // namespace korvane
