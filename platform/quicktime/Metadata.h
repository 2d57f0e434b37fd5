// The metadata model that movies carry: metadata items (key, key space, value, data type), timed
// metadata groups (items over a time range), metadata specifications and the boxed-metadata
// ('mebx') format description made from them. platform/quicktime, model layer: no I/O, no FFmpeg.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/base/Error.h"
#include "platform/media/core/Time.h"

namespace korvane {

// Key spaces.
inline constexpr const char* kMetadataKeySpaceQuickTimeMetadata = "mdta";  // reverse-DNS text keys
inline constexpr const char* kMetadataKeySpaceQuickTimeUserData = "udta";  // four-character keys

// Data type names (the platform's base data types) and the well-known type codes they stand for.
inline constexpr const char* kMetadataDataTypeRawData = "com.apple.metadata.datatype.raw-data";
inline constexpr const char* kMetadataDataTypeUTF8 = "com.apple.metadata.datatype.UTF-8";
inline constexpr const char* kMetadataDataTypeUTF16 = "com.apple.metadata.datatype.UTF-16";
inline constexpr const char* kMetadataDataTypeInt8 = "com.apple.metadata.datatype.int8";
inline constexpr const char* kMetadataDataTypeInt16 = "com.apple.metadata.datatype.int16";
inline constexpr const char* kMetadataDataTypeInt32 = "com.apple.metadata.datatype.int32";
inline constexpr const char* kMetadataDataTypeInt64 = "com.apple.metadata.datatype.int64";
inline constexpr const char* kMetadataDataTypeUInt8 = "com.apple.metadata.datatype.uint8";
inline constexpr const char* kMetadataDataTypeUInt16 = "com.apple.metadata.datatype.uint16";
inline constexpr const char* kMetadataDataTypeUInt32 = "com.apple.metadata.datatype.uint32";
inline constexpr const char* kMetadataDataTypeUInt64 = "com.apple.metadata.datatype.uint64";
inline constexpr const char* kMetadataDataTypeFloat32 = "com.apple.metadata.datatype.float32";
inline constexpr const char* kMetadataDataTypeFloat64 = "com.apple.metadata.datatype.float64";
inline constexpr const char* kMetadataDataTypeJPEG = "public.jpeg";
inline constexpr const char* kMetadataDataTypePNG = "public.png";

// The well-known type code of a data type name; nothing for a name without one.
std::optional<std::uint32_t> wellKnownTypeCode(const std::string& dataType);
// The data type name of a well-known type code. The variable-width integer codes (21, 22) need
// the value's byte count to pick a name; unknown codes give the raw-data type.
std::string dataTypeForWellKnownCode(std::uint32_t code, std::size_t valueSize);

// A metadata value: text, a signed integer, a floating-point number or raw bytes. Which one a
// reader produces follows the item's data type.
using MetadataValue = std::variant<std::string, std::int64_t, double, std::vector<std::uint8_t>>;

// One metadata item. `key` is text: reverse-DNS for "mdta", the four characters for "udta".
struct MetadataItem {
    std::string key;
    std::string keySpace;
    MetadataValue value;
    std::string dataType;
    // ISO 3166 country / packed ISO 639-2 language indicators of a `data` atom; 0 means any.
    std::uint16_t country = 0;
    std::uint16_t language = 0;

    // "keySpace/key", the identifier form used by metadata specifications.
    std::string identifier() const { return keySpace + "/" + key; }
    const std::string* stringValue() const { return std::get_if<std::string>(&value); }
    const std::int64_t* integerValue() const { return std::get_if<std::int64_t>(&value); }
    bool operator==(const MetadataItem&) const = default;
};

// Items that hold for a span of the movie's timeline.
struct TimedMetadataGroup {
    std::vector<MetadataItem> items;
    TimeRange timeRange;
};

// Describes one key a timed metadata track may carry: identifier "keySpace/key" (for example
// "mdta/com.apple.quicktime.still-image-time") and a data type name.
struct MetadataSpecification {
    std::string identifier;
    std::string dataType;
};

// One entry of a boxed-metadata ('mebx') key table.
struct MetadataKey {
    std::uint32_t localId = 0;            // the box type used for the key's values inside samples
    std::string keySpace;                 // four characters, e.g. "mdta"
    std::string key;                      // key text
    std::string dataType;                 // data type name ("" when the entry has no `dtyp`)
    std::uint32_t dataTypeNamespace = 0;  // 0: well-known code, 1: reverse-DNS name
    bool operator==(const MetadataKey&) const = default;
};

// The format description of a timed metadata track: its key table. Value type; copies are cheap.
class MetadataFormatDescription {
public:
    MetadataFormatDescription() = default;
    explicit MetadataFormatDescription(std::vector<MetadataKey> keys) : m_keys(std::move(keys)) {}

    // Local ids 1..N in order. Fails for an identifier without "space/key" form (key space of
    // exactly four characters) or a data type without a well-known code.
    static Result<MetadataFormatDescription> makeWithSpecifications(
        const std::vector<MetadataSpecification>& specs);

    const std::vector<MetadataKey>& keys() const { return m_keys; }
    const MetadataKey* keyWithLocalId(std::uint32_t localId) const;
    const MetadataKey* keyWithIdentifier(const std::string& identifier) const;

    // A boxed-metadata sample: one [size][local id][value] box per item, in item order. Fails for
    // an item whose identifier is not in the table or whose value does not fit its data type.
    Result<std::vector<std::uint8_t>> encodeSample(const std::vector<MetadataItem>& items) const;
    // The items of a boxed-metadata sample; boxes with unknown local ids (such as NULL boxes) are
    // skipped. Fails on a box that overruns the sample.
    Result<std::vector<MetadataItem>> decodeSample(const std::uint8_t* data, std::size_t size) const;

    bool operator==(const MetadataFormatDescription&) const = default;

private:
    std::vector<MetadataKey> m_keys;
};

// Encodes a value in the representation of a data type (big-endian numbers, UTF-8 text). Fails
// when the value's kind does not match the type or an integer does not fit.
Result<std::vector<std::uint8_t>> encodeMetadataValue(const MetadataValue& value,
                                                      const std::string& dataType);
// Decodes bytes of a data type into a value: integers and floats for the numeric types, text for
// UTF-8/UTF-16, raw bytes otherwise. Fails when the byte count does not match a fixed-width type.
Result<MetadataValue> decodeMetadataValue(const std::uint8_t* data, std::size_t size,
                                          const std::string& dataType);

// Text for a value, as `inspect` shows it.
std::string describeMetadataValue(const MetadataValue& value);

}  // namespace korvane
