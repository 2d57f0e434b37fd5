// Where a reader's bytes come from: a file read with positioned reads, or bytes in memory, each
// counting what it hands out. platform/quicktime, byte layer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Error.h"

namespace korvane::quicktime {

// Reads are safe from any thread.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Reads exactly `size` bytes at `offset`; fails with kQuickTimeErrorIO past the end.
    virtual Status read(std::uint64_t offset, std::uint8_t* into, std::size_t size) const = 0;
    // Bytes handed out so far (what `inspect` costs).
    virtual std::uint64_t bytesRead() const = 0;
};

// A regular file, opened read-only. Fails with kQuickTimeErrorIO naming the path.
Result<std::shared_ptr<const ByteSource>> openFileSource(const std::string& path);
std::shared_ptr<const ByteSource> memorySource(std::vector<std::uint8_t> bytes);

}  // namespace korvane::quicktime
