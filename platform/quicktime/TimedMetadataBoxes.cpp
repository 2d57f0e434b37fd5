/*
 * Reads, writes and describes the two boxes that define a timed metadata key: its key space and
 * name, and its data type. Text in both runs to the end of the box with no stored length, so parse
 * takes whatever remains and write adds nothing after it.
 */
#include "platform/quicktime/TimedMetadataBoxes.h"

#include "platform/quicktime/Metadata.h"

namespace korvane::quicktime {

Result<std::unique_ptr<BoxBody>> KeyDescriptionBody::parse(ByteReader& r, BoxParseContext& context) {
    auto body = std::make_unique<KeyDescriptionBody>();
    body->keySpace = r.fourcc();
    // Asked before the text is read, since the key's length is set only by the size of the box.
    if (Status s = context.budget.reserveBytes("mebx key", sizeof(MetadataKey) + r.remaining()); !s) {
        return s.error();
    }
    body->key = r.text(r.remaining());
    return std::unique_ptr<BoxBody>(std::move(body));
}

void KeyDescriptionBody::write(ByteWriter& w) const {
    w.fourcc(keySpace);
    w.text(key);
}

void KeyDescriptionBody::describe(BoxFields& fields) const {
    addTextField(fields, "key_space", fourCCString(keySpace));
    addTextField(fields, "key", bytesText(std::vector<std::uint8_t>(key.begin(), key.end())));
}

Result<std::unique_ptr<BoxBody>> DataTypeBody::parse(ByteReader& r, BoxParseContext&) {
    auto body = std::make_unique<DataTypeBody>();
    body->typeNamespace = r.u32();
    // The namespace decides what follows: 0 means a 32-bit code, any other value a name. write and
    // describe branch on the same test, so the unused member never reaches the output.
    if (body->typeNamespace == 0) {
        body->code = r.u32();
    } else {
        body->name = r.text(r.remaining());
    }
    return std::unique_ptr<BoxBody>(std::move(body));
}

void DataTypeBody::write(ByteWriter& w) const {
    w.u32(typeNamespace);
    if (typeNamespace == 0) {
        w.u32(code);
    } else {
        w.text(name);
    }
}

void DataTypeBody::describe(BoxFields& fields) const {
    addField(fields, "namespace", typeNamespace);
    if (typeNamespace == 0) {
        addField(fields, "code", code);
        addTextField(fields, "type", dataTypeForWellKnownCode(code, 0));
    } else {
        addTextField(fields, "type", bytesText(std::vector<std::uint8_t>(name.begin(), name.end())));
    }
}

}  // namespace korvane::quicktime
