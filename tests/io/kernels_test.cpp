// The fast conversion kernels against the per-pixel references: every input of
// the three-channel kernels, and every tile layout on random data. Built three
// times: with the kernels as the library has them, with the baseline code alone,
// and with the AVX2 code alone.
#include "io/convert_kernels.h"
#include "io/image_helpers.h"

#include <gtest/gtest.h>

// The baseline build names its suite apart.
#ifndef KERNEL_SUITE
#define KERNEL_SUITE ConvertKernels
#endif

// The AVX2 build runs only where the processor has AVX2.
#if defined(CONVERT_AVX2_ONLY)
#define SKIP_WITHOUT_KERNEL_ISA()                                                                                      \
    if (!__builtin_cpu_supports("avx2"))                                                                               \
    GTEST_SKIP() << "this processor has no AVX2"
#else
// Expands to an expression, so every call with its trailing semicolon stays a single statement and
// the other builds run every test.
#define SKIP_WITHOUT_KERNEL_ISA() (void)0
#endif

// Each of the 16,777,216 (c0, c1, c2) triples appears exactly once, and the fast and reference
// kernels must write identical bytes for Hls, Hsv and Ycc.
TEST(KERNEL_SUITE, FastKernelsMatchTheReferenceOnEveryInput)
{
    SKIP_WITHOUT_KERNEL_ISA();
    // Every (c0, c1, c2) triple: 256 rows of 65536 pixels, three samples a pixel and
    // four (alpha first: the array passes rather than the whole-pixel loops).
    const int width = 65536, rows = 256;
    for (int step : {3, 4}) {
        // Offset 0 for three-byte pixels and 1 for four-byte pixels, so the channels sit after the
        // leading byte, which stays 0.
        const int offset = step - 3;
        std::vector<unsigned char> src(static_cast<size_t>(width) * step * rows);
        for (int r = 0; r < rows; ++r)
            for (int x = 0; x < width; ++x) {
                // Row r, pixel x: with step 4, r = 1 and x = 2, this is byte (65536 + 2) * 4 + 1.
                unsigned char* p = &src[(static_cast<size_t>(r) * width + x) * step + offset];
                // The row gives c0, and the high and low bytes of x give c1 and c2, so the 256 x
                // 65536 grid covers every triple once.
                p[0] = static_cast<unsigned char>(r);
                p[1] = static_cast<unsigned char>(x >> 8);
                p[2] = static_cast<unsigned char>(x);
            }
        // Both outputs start zeroed, so any byte a kernel skips, such as the leading byte, must
        // stay equal too.
        std::vector<unsigned char> fast(src.size()), plain(src.size());
        for (convert::Kernel k : {convert::Kernel::Hls, convert::Kernel::Hsv, convert::Kernel::Ycc}) {
            convert::TileArgs t{
                {src.data(), step, width * step}, offset, {fast.data(), step, width * step}, offset, width, rows};
            // One TileArgs serves both calls, and only the destination changes, so the source and
            // layout are identical; these kernels get no palette tables.
            convert::FastKernel(k, t, nullptr);
            t.dst.data = plain.data();
            convert::ReferenceKernel(k, t, nullptr);
            ASSERT_TRUE(fast == plain) << static_cast<int>(k) << " step " << step;
        }
    }
}

TEST(KERNEL_SUITE, FastKernelsMatchTheReferenceInEveryLayout)
{
    SKIP_WITHOUT_KERNEL_ISA();
    // Only entries 0 to 199 are set; the casts wrap each product modulo 256.
    CLut lut;
    for (unsigned i = 0; i < 200; ++i)
        lut[i] = LutColor{static_cast<unsigned char>(i * 7), static_cast<unsigned char>(i * 13),
                          static_cast<unsigned char>(i * 29)};
    const convert::PaletteTables palette(lut);
    struct Layout {
        convert::Kernel kernel;
        int srcStep, srcOffset, dstStep, dstOffset;
    } const layouts[] = {
        {convert::Kernel::GreyExpand8, 1, 0, 3, 0},  {convert::Kernel::GreyExpand8, 2, 1, 3, 0},
        {convert::Kernel::GreyExpand8, 2, 1, 4, 1},  {convert::Kernel::GreyExpand16, 1, 0, 3, 0},
        {convert::Kernel::GreyExpand16, 2, 1, 4, 1}, {convert::Kernel::Palette, 1, 0, 3, 0},
        {convert::Kernel::Palette, 2, 1, 4, 1},      {convert::Kernel::Palette, 2, 1, 3, 0},
        {convert::Kernel::Hls, 4, 1, 4, 1},          {convert::Kernel::Hsv, 4, 1, 3, 0},
        {convert::Kernel::Ycc, 4, 1, 4, 1},          {convert::Kernel::Hls, 3, 0, 4, 1},
    };
    // Widths around the 64-pixel blocks of the vector loops.
    const int h = 5;
    // Widths below one 64-pixel block, exactly one, one plus a remainder, and several.
    for (int w : {1, 63, 64, 77, 200}) {
        for (auto const& l : layouts) {
            // GreyExpand16 reads two bytes a sample, so its source rows are twice as wide.
            const int bytes = l.kernel == convert::Kernel::GreyExpand16 ? 2 : 1;
            // Both strides carry padding beyond the pixels. For example, w = 77 with a two-byte
            // source step at 16 bits gives 77 * 2 * 2 + 4 = 312 bytes.
            const int srcStride = w * l.srcStep * bytes + 4, dstStride = w * l.dstStep + 8;
            auto src = RandomBytes(static_cast<size_t>(srcStride) * h, 11);
            // Both destinations start from the same random bytes, so a write into padding or an
            // unwritten channel shows as a mismatch.
            auto fast = RandomBytes(static_cast<size_t>(dstStride) * h, 3), plain = fast;
            convert::TileArgs t{{src.data(), l.srcStep, srcStride},
                                l.srcOffset,
                                {fast.data(), l.dstStep, dstStride},
                                l.dstOffset,
                                w,
                                h};
            convert::FastKernel(l.kernel, t, &palette);
            t.dst.data = plain.data();
            convert::ReferenceKernel(l.kernel, t, &palette);
            EXPECT_TRUE(fast == plain) << static_cast<int>(l.kernel) << " steps " << l.srcStep << "/" << l.dstStep
                                       << " width " << w;
        }
    }
}

#if defined(CONVERT_VBMI_BUILT) && !defined(CONVERT_BASELINE_ONLY) && !defined(CONVERT_AVX2_ONLY)
TEST(KERNEL_SUITE, HighBytesMatchThePlainLoopAtEveryAlignment)
{
    // VBMI is tested at run time, since the build can include it on processors that lack it.
    if (!convert::vbmi::Available())
        GTEST_SKIP() << "this processor has no AVX-512 VBMI";
    const auto src = RandomBytes(2 * 1100, 5);
    for (size_t count : {0, 1, 63, 64, 200, 1000})
        for (size_t shift : {0, 1, 33, 63})
            for (bool stream : {false, true}) {
                auto fast = RandomBytes(1100, 9), plain = fast;
                // Shift moves both pointers to vary their alignment; the largest case reads up to
                // source byte 2 * 1063 + 1 and writes byte 1062, within both buffers.
                convert::vbmi::HighBytes(src.data() + 2 * shift, fast.data() + shift, count, stream);
                // The reference takes the second byte of each two-byte pair; with count 0, nothing
                // may change.
                for (size_t i = 0; i < count; ++i)
                    plain[shift + i] = src[2 * (shift + i) + 1];
                // Streamed and ordinary stores must give the same bytes.
                EXPECT_TRUE(fast == plain) << count << " samples at " << shift << " stream " << stream;
            }
}
#endif
