/*
 * Checks that pixel buffers get zeroed rows padded to a multiple of 64 bytes and that unusable
 * sizes are refused with an error naming the width.
 */
#include "platform/media/core/PixelBuffer.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(PixelBuffer, RowsArePaddedAndZeroed) {
    // 1081 pixels take 4324 bytes, not a multiple of 64, so the padded row is at least 4352.
    auto buffer = PixelBuffer::create(1081, 3, PixelFormat::ARGB32);
    ASSERT_TRUE(buffer);
    EXPECT_EQ((*buffer)->width(), 1081);
    EXPECT_GE((*buffer)->bytesPerRow(), 1081u * 4);
    EXPECT_EQ((*buffer)->bytesPerRow() % 64, 0u);
    EXPECT_EQ((*buffer)->row(2)[1081 * 4 - 1], 0);
}

TEST(PixelBuffer, RefusesEmptyAndOversizedPictures) {
    for (auto [w, h] : {std::pair{0, 10}, {10, -1}, {16385, 16}, {16384, 16385}}) {
        auto buffer = PixelBuffer::create(w, h, PixelFormat::BGRA32);
        ASSERT_FALSE(buffer) << w << "x" << h;
        EXPECT_NE(buffer.error().localizedDescription().find(std::to_string(w)), std::string::npos);
    }
}

}  // namespace
}  // namespace korvane
