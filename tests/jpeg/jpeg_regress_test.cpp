// The committed JPEG regression fixtures (tests/data/regress/jpeg_load-*), each
// decoded by a test named after the fault it caught, which asserts the check that
// refuses it; tests/data/regress/jpeg_load-progressive-recipes.txt says how each was
// made.
#include "RegressFixture.h"
#include "image/PixelLimit.h"
#include "jpeg/jpeg_decode.h"

#include <gtest/gtest.h>

namespace {

using jpeg_internal::Refusal;

struct Decoded {
    ImagePtr image;
    CImageError::IOError error = CImageError::IOERR_NONE;
    Refusal why = Refusal::None;
};

Decoded DecodeFixture(const char* name)
{
    CPixelLimit::Set(0); // the default, 2^28
    const std::string bytes = RegressFixture(name);
    Decoded d;
    if (bytes.empty()) {
        ADD_FAILURE() << "missing fixture " << name;
        return d;
    }
    d.image.reset(jpeg_internal::DecodeMemory(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                              d.error, nullptr, d.why));
    return d;
}

void ExpectRefused(const char* name, Refusal why)
{
    Decoded d = DecodeFixture(name);
    EXPECT_EQ(d.image, nullptr) << name;
    EXPECT_EQ(d.error, CImageError::IOERR_BAD_FORMAT) << name;
    EXPECT_EQ(d.why, why) << name;
}

} // namespace

TEST(JpegRegress, ProgressiveFrameBeyondTheWorkingMemoryIsRefusedBeforeItsBuffers)
{
    // 16384 x 16384 colour: 1.5 GiB of coefficient buffers.
    ExpectRefused("jpeg_load-progressive-frame-beyond-working-memory.jpg", Refusal::WorkingMemory);
}

TEST(JpegRegress, ProgressiveFileOf150ScansIsRefusedAtTheScanLimit)
{
    ExpectRefused("jpeg_load-progressive-150-scans.jpg", Refusal::TooManyScans);
}

TEST(JpegRegress, ProgressiveFrameBeyondThePixelLimitIsRefusedAfterTheHeader)
{
    // 60138 x 60138.
    ExpectRefused("jpeg_load-progressive-frame-beyond-pixel-limit.jpg", Refusal::PixelLimit);
}

TEST(JpegRegress, AcScansBeforeTheDcScanAreRefusedAtTheFirstScan)
{
    // 2.5 KB whose 20 AC scans would walk 128 MiB of coefficients each.
    ExpectRefused("jpeg_load-progressive-ac-before-dc.jpg", Refusal::Damaged);
}
