/*
 * Runs photo files through the image manager and checks what its callback receives: how many calls
 * come, on which thread, at what size and with which error. The helper request() blocks until the
 * final call and hands back the calls in the order they came, so the tests are plain checks on a
 * vector. The photos are two-coloured JPEGs written into a temporary directory. One test skips the
 * manager and decodes an encoded photo directly.
 */
#include "platform/photos/ImageManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>

#include "platform/dispatch/DispatchQueue.h"
#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

using test::shellQuote;

struct Call {
    std::optional<PhotoImage> image;
    ImageRequestInfo info;
    bool onMainThread = false;
};

// Every call of one request, once it has ended (a final picture or an error).
std::vector<Call> request(
    const std::string& path, Size target, ContentMode mode,
    ImageRequestOptions::DeliveryMode delivery = ImageRequestOptions::DeliveryMode::opportunistic) {
    // Shared by the waiting test and the callback, which holds its own reference, so a callback
    // arriving after the wait has timed out still finds its state alive.
    struct Spy {
        std::mutex mutex;
        std::vector<Call> calls;
        std::promise<void> ended;
    };
    auto spy = std::make_shared<Spy>();
    ImageManager::defaultManager().requestImage(
        Url::fileURLWithPath(path), target, mode, {delivery},
        [spy](std::optional<PhotoImage> image, ImageRequestInfo info) {
            std::lock_guard lock(spy->mutex);
            spy->calls.push_back({image, info, DispatchQueue::isMainThread()});
            // The promise can be fulfilled just once: a second call that is not degraded would
            // throw here, so a request must end with a single final call.
            if (!info.degraded)
                spy->ended.set_value();
        });
    EXPECT_EQ(spy->ended.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    std::lock_guard lock(spy->mutex);
    return spy->calls;
}

// A JPEG of `width` × `height` stored pixels, left half red, right half blue, with an orientation.
void writePhoto(const std::string& path, int width, int height, int orientation) {
    auto buffer = PixelBuffer::create(width, height, PixelFormat::BGRA32);
    ASSERT_TRUE(buffer);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Rows are addressed through row() since they can be padded beyond 4 × width bytes.
            std::uint8_t* p = (*buffer)->row(y) + 4 * x;
            // Bytes run blue, green, red, alpha. Green is not written and stays at the zero the
            // buffer starts with.
            p[0] = x < width / 2 ? 0 : 255;
            p[2] = x < width / 2 ? 255 : 0;
            p[3] = 255;
        }
    auto jpeg = Image::withBitmap(*buffer, false, 1, orientation).jpegRepresentation(0.9);
    ASSERT_TRUE(jpeg);
    test::writeFile(path, *jpeg);
}

class ImageManagerTest : public ::testing::Test {
protected:
    test::TemporaryDirectory dir;
};

TEST_F(ImageManagerTest, DeliversADegradedPreviewThenTheFullPictureOffTheMainThread) {
    const std::string photo = dir.file("wide.jpg");
    writePhoto(photo, 1200, 900, 1);
    const auto calls = request(photo, kImageManagerMaximumSize, ContentMode::AspectFit);
    ASSERT_EQ(calls.size(), 2u);

    ASSERT_TRUE(calls[0].image);
    EXPECT_TRUE(calls[0].info.degraded);
    // 1200 × 900 fitted into a side of 256: 900 × 256 / 1200 = 192.
    EXPECT_EQ(calls[0].image->size(), (Size{256, 192}));

    ASSERT_TRUE(calls[1].image);
    EXPECT_FALSE(calls[1].info.degraded);
    EXPECT_FALSE(calls[1].info.error);
    EXPECT_EQ(calls[1].image->size(), (Size{1200, 900}));
    auto pixels = calls[1].image->image();
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->pixelWidth(), 1200);
    for (const Call& call : calls)
        EXPECT_FALSE(call.onMainThread);

    // Only the final picture when asked so.
    const auto final = request(photo, kImageManagerMaximumSize, ContentMode::AspectFit,
                               ImageRequestOptions::DeliveryMode::highQualityFormat);
    ASSERT_EQ(final.size(), 1u);
    EXPECT_FALSE(final[0].info.degraded);
    EXPECT_EQ(final[0].image->size(), (Size{1200, 900}));
}

TEST_F(ImageManagerTest, KeepsTheOrientationAndReportsTheOrientedSize) {
    const std::string photo = dir.file("turned.jpg");
    writePhoto(photo, 400, 200, 6);
    ASSERT_TRUE(test::toolsInstalled({"exiftool"}));
    // Confirms with an outside tool that the file really carries the tag, so that a failure below
    // points at reading and not at writing.
    ASSERT_EQ(test::runCommand("exiftool -n -s3 -Orientation " + shellQuote(photo)).output, "6\n");
    const auto calls = request(photo, kImageManagerMaximumSize, ContentMode::AspectFit);
    ASSERT_EQ(calls.size(), 2u);
    for (const Call& call : calls) {
        ASSERT_TRUE(call.image);
        EXPECT_EQ(call.image->orientation(), 6);
        auto pixels = call.image->image();
        ASSERT_TRUE(pixels);
        // The bitmap stays as stored: wider than high, while the picture is shown taller than wide.
        EXPECT_GT(pixels->pixelWidth(), pixels->pixelHeight());
        EXPECT_LT(call.image->size().width, call.image->size().height);
    }
    // Orientation 6 is a quarter turn, so 400 × 200 stored pixels are reported as 200 × 400.
    EXPECT_EQ(calls[1].image->size(), (Size{200, 400}));
}

TEST_F(ImageManagerTest, SmallerTargetsFitOrFill) {
    const std::string photo = dir.file("wide.jpg");
    writePhoto(photo, 400, 300, 1);
    // For 400 × 300 into 100 × 100 the ratios are 1/4 and 1/3: fitting takes the smaller and gives
    // a height of 75, filling takes the larger and gives a width of 133.3, reported as 133.
    const struct {
        Size target;
        ContentMode mode;
        Size expected;
    } cases[] = {
        {{100, 100}, ContentMode::AspectFit, {100, 75}},
        {{100, 100}, ContentMode::AspectFill, {133, 100}},
        {{4000, 4000}, ContentMode::AspectFit, {400, 300}},  // never enlarged
    };
    for (const auto& c : cases) {
        const auto calls =
            request(photo, c.target, c.mode, ImageRequestOptions::DeliveryMode::highQualityFormat);
        ASSERT_EQ(calls.size(), 1u);
        ASSERT_TRUE(calls[0].image);
        EXPECT_EQ(calls[0].image->size(), c.expected) << c.target.width << " " << static_cast<int>(c.mode);
    }
}

TEST_F(ImageManagerTest, EncodedPhotosDecodeNoLargerThanNeeded) {
    writePhoto(dir.file("wide.jpg"), 1600, 1200, 1);
    writePhoto(dir.file("turned.jpg"), 1600, 1200, 6);  // shown 1200 × 1600
    // Sizes step in eighths of 1600 × 1200, and both sides must cover the minimum. 300 × 200 is
    // beyond 1/8 (200 × 150), so 2/8 is used. 1500 is beyond 7/8 (1400), so the full size is
    // needed despite the low height. For the turned photo 150 × 300 becomes 300 × 150 in stored
    // pixels.
    const struct {
        const char* name;
        Size minimum;                       // displayed orientation
        int expectedWidth, expectedHeight;  // stored pixels
    } cases[] = {
        {"wide.jpg", {300, 200}, 400, 300},    // 2/8: the smallest eighth that still covers it
        {"wide.jpg", {200, 150}, 200, 150},    // 1/8
        {"wide.jpg", {1500, 10}, 1600, 1200},  // nothing to spare
        {"turned.jpg", {150, 300}, 400, 300},  // the minimum turns with the photo
    };
    for (const auto& c : cases) {
        auto source = ImageSource::createWithURL(Url::fileURLWithPath(dir.file(c.name)));
        ASSERT_TRUE(source);
        auto photo = PhotoImage::encoded(*source);
        ASSERT_TRUE(photo);
        auto image = photo->image(c.minimum);
        ASSERT_TRUE(image) << c.name;
        EXPECT_EQ(image->pixelWidth(), c.expectedWidth) << c.name << " " << c.minimum.width;
        EXPECT_EQ(image->pixelHeight(), c.expectedHeight) << c.name << " " << c.minimum.width;
    }
}

TEST_F(ImageManagerTest, APhotoThatCannotBeReadEndsItsRequestWithAnError) {
    writePhoto(dir.file("good.jpg"), 640, 480, 1);
    const std::string good = test::readFile(dir.file("good.jpg"));
    // Keeps only the first third: the file starts like a JPEG but its data ends early.
    test::writeFile(dir.file("cut.jpg"), good.substr(0, good.size() / 3));
    test::writeFile(dir.file("text.jpg"), "not a picture at all");
    for (const char* name : {"cut.jpg", "text.jpg", "missing.jpg"}) {
        const auto calls = request(dir.file(name), kImageManagerMaximumSize, ContentMode::AspectFit);
        // One call means that no degraded preview came first, even for the cut file, whose
        // beginning is intact.
        ASSERT_EQ(calls.size(), 1u) << name;
        EXPECT_FALSE(calls[0].image) << name;
        ASSERT_TRUE(calls[0].info.error) << name;
        EXPECT_NE(calls[0].info.error->localizedDescription().find(name), std::string::npos)
            << calls[0].info.error->localizedDescription();
    }
}

}  // namespace
}  // namespace korvane
