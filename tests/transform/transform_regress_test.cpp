// The committed transform regression fixture (tests/data/regress/transform-*), read by
// a test named after the fault it caught. The fixture is an input of the transform
// fuzz target; the test reads the same header fields (layout in fuzz/transform.cpp).
#include "RegressFixture.h"
#include "TransformTest.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The fuzz target's header: op byte, mode index, sides - 1 (16 bits), tile - 1.
struct ScaleInput {
    unsigned op = 0, modeIndex = 0;
    int srcW = 0, srcH = 0, newW = 0, newH = 0, tile = 0;
};

ScaleInput ReadScaleInput(std::string const& bytes)
{
    auto byte = [&](size_t at) { return at < bytes.size() ? static_cast<unsigned char>(bytes[at]) : 0u; };
    auto word = [&](size_t at) { return static_cast<int>(byte(at) | byte(at + 1) << 8); };
    ScaleInput in;
    in.op = byte(0);
    in.modeIndex = byte(1);
    in.srcW = 1 + word(2) % 160;
    in.srcH = 1 + word(4) % 160;
    in.newW = 1 + word(6) % 320;
    in.newH = 1 + word(8) % 320;
    in.tile = 1 + static_cast<int>(byte(10));
    return in;
}

// The host's tile flow with source maps exactly as large as GetSrcRect says, so that
// AddressSanitizer sees any read beyond them.
std::vector<uint8_t> ScaleInTiles(CImage& source, ScaleInput const& in, bool srcInterleaved, bool dstInterleaved)
{
    const IMAGE_MODE mode = source.GetMode();
    CScale scale(CSize(in.newW, in.newH), CSize(in.srcW, in.srcH), (in.op & 2) != 0);
    CImage result(mode, in.newW, in.newH, 72.0);
    for (int y = 0; y < in.newH; y += in.tile)
        for (int x = 0; x < in.newW; x += in.tile) {
            const CRect tile(x, y, std::min(x + in.tile, in.newW), std::min(y + in.tile, in.newH));
            CRect src;
            scale.GetSrcRect(tile, src);
            CPixMap from(mode, src.Width(), src.Height(), srcInterleaved);
            source.GetBuf(src.left, src.top, from, MM_ZERO, 1);
            CPixMap to(mode, tile.Width(), tile.Height(), dstInterleaved);
            EXPECT_TRUE(scale.Transform(to, from));
            result.SetBuf(x, y, to, MM_CLIP, 1);
        }
    return Pixels(result);
}

} // namespace

TEST(ScaleRegress, PackedFilterPaddingTapsAreNotRead)
{
    // RGB16 reduced from 40 to 21 rows: the packed form pads 9 taps to 12, three
    // more than the source rectangle's margin; those taps weigh 0 and were read past
    // the end of the source map.
    const std::string bytes = RegressFixture("transform-packed-filter-margin");
    ASSERT_EQ(bytes.size(), 19u);
    const ScaleInput in = ReadScaleInput(bytes);
    ASSERT_EQ(in.op & 1, 0u) << "a scaling input";
    ASSERT_EQ(in.op & 6, 6u) << "smooth, in the packed form";
    ASSERT_EQ(in.modeIndex, 4u) << "IM_RGB16 in the target's mode list";
    ASSERT_EQ(in.srcW, 50);
    ASSERT_EQ(in.srcH, 40);
    ASSERT_EQ(in.newW, 150);
    ASSERT_EQ(in.newH, 21);
    const bool srcInterleaved = (in.op & 32) != 0, dstInterleaved = (in.op & 64) != 0;

    // The fixture's samples are all zero (missing bytes read as 0); a picture makes
    // the comparison with the plain form mean something too.
    auto source = RandomImage(IM_RGB16, in.srcW, in.srcH, 40);
    std::vector<uint8_t> plain;
    {
        TransformSwitches sw(false, 0);
        plain = ScaleInTiles(*source, in, srcInterleaved, dstInterleaved);
    }
    for (int level = 0; level <= MaxKernelLevel(); ++level) {
        TransformSwitches sw(true, level);
        EXPECT_EQ(ScaleInTiles(*source, in, srcInterleaved, dstInterleaved), plain) << "level " << level;
    }
}
