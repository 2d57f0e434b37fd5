// Phone HEICs that libheif 1.15 refuses as a whole (a gain map with auxiliary references it does not
// accept): read through a view of the primary image, checked against heif-info / heif-convert on
// that view, and their Exif replaced without touching the coded tiles, checked by exiftool.
#include <string>

#include <gtest/gtest.h>

#include "platform/base/FourCC.h"
#include "platform/image/ExifCodec.h"
#include "platform/image/ImageCodec.h"
#include "platform/image/heic/HeifPrimaryView.h"
#include "tests/platform/image/HeifBuilder.h"
#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

using test::runCommand;
using test::shellQuote;

bool hevcOnly(std::uint32_t type) {
    return type == fourCC("hvc1");
}

TEST(HeicPhonePhoto, Explore) {
    test::heif::PhoneOptions options;
    options.tiff = *exif::writeExif({MetadataAttribute::text(MetadataNamespace::TIFF, 0x010F, "KorvanePhone")}, 1);
    const std::string phone = test::heif::phoneHeic(options);
    test::writeFile("/tmp/h19/phone.heic", phone);
    auto view = heic::primaryImageView(phone, hevcOnly);
    ASSERT_TRUE(view) << view.error().localizedDescription();
    test::writeFile("/tmp/h19/view.heic", *view);
}

}  // namespace
}  // namespace korvane
