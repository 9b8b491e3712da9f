// CGeometry against ImageMagick: every expected size below is what ImageMagick 6.9
// gives for `convert -size W0xH0 xc:red -resize GEOM -format %wx%h info:` (the one
// deliberate difference, percentages with '>', is marked).
#include "image/PixelLimit.h"
#include "transform/Geometry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct SizeCase {
    int srcWidth, srcHeight;
    const char* text;
    int width, height;
};

const SizeCase kSizes[] = {
    {1600, 1066, "320x240", 320, 213}, // the stretched 3:2 picture fits instead
    {1600, 1066, "600", 600, 400},
    {1600, 1066, "600x", 600, 400},
    {1600, 1066, "x400", 600, 400},
    {1600, 1066, "320x240!", 320, 240},
    {1600, 1066, "256x256^", 384, 256},
    {1600, 1066, "256^", 384, 256},
    {1600, 1066, "x256^", 384, 256},
    {1066, 1600, "256^", 256, 384},
    {1600, 1066, "50%", 800, 533},
    {1600, 1066, "33.3%x20%", 533, 213},
    {1600, 1066, "x50%", 1600, 533},
    {1600, 1066, "2000x2000>", 1600, 1066},
    {1600, 1066, "160x160>", 160, 107},
    {1600, 1066, "100x100<", 1600, 1066},
    {1600, 1066, "3000x3000<", 3000, 1999},
    {1600, 1066, "2000x500!>", 1600, 500},
    {1600, 1066, "1000x2000!<", 1600, 2000},
    {1600, 1066, "100!", 100, 1066},
    {1600, 1066, "x100!", 1600, 100},
    {1600, 1066, "1600x1066", 1600, 1066},
    {1600, 1200, "256x256", 256, 192},
    {4000, 6000, "256x256", 171, 256},
    {6000, 4000, "160", 160, 107},
    {6000, 4000, "1500", 1500, 1000},
    {333, 777, "100x100", 43, 100},
    {333, 777, "50%", 167, 389},
    {101, 99, "50%x50%", 51, 50},
    {7, 7, "1000%", 70, 70},
    // One-pixel results never round away to 0.
    {1600, 1066, "1x1", 1, 1},
    {3, 5, "1x1", 1, 1},
    {1600, 1066, "3000x1", 2, 1},
    {1600, 1066, "1%", 16, 11},
    {5, 3, "2x2^", 3, 2},
    // Extreme aspect ratios.
    {10000, 3, "100", 100, 1},
    {3, 10000, "100x100", 1, 100},
    {1001, 1, "10x10", 10, 1},
    {1, 5000, "10x10", 1, 10},
    {1, 500, "10x10^", 10, 5000},
    // ImageMagick 6 gives 2400 x 1599 here ('>' against its own percentage); '>'
    // means only shrink for every form.
    {1600, 1066, "150%>", 1600, 1066},
    {1600, 1066, "50%>", 800, 533},
};

TEST(Geometry, ResizedSizesAreImageMagicks)
{
    for (SizeCase const& c : kSizes) {
        CGeometry geometry;
        std::string reason;
        ASSERT_TRUE(CGeometry::Parse(c.text, geometry, reason)) << c.text << ": " << reason;
        int width = 0, height = 0;
        ASSERT_TRUE(geometry.Apply(c.srcWidth, c.srcHeight, width, height, reason)) << c.text << ": " << reason;
        EXPECT_EQ(width, c.width) << c.srcWidth << "x" << c.srcHeight << " -resize " << c.text;
        EXPECT_EQ(height, c.height) << c.srcWidth << "x" << c.srcHeight << " -resize " << c.text;
    }
}

TEST(Geometry, MalformedTextsAreRefusedWithAReason)
{
    const struct {
        const char* text;
        const char* why;
    } kBad[] = {
        {"", "WxH"},
        {"x", "WxH"},
        {"abc", "WxH"},
        {"12xy", "WxH"},
        {"-5x5", "WxH"},
        {"10 x 10", "WxH"},
        {"0x100", "at least 1"},
        {"100x0", "at least 1"},
        {"0%", "above 0%"},
        {"10.5x20", "whole pixels"},
        {"100x100!^", "contradict"},
        {"100x100<>", "contradict"},
        {"100x100!!", "twice"},
        {"50%^", "percentage"},
        {"2000000x10", "above 1000000"},
        {"99999999999999999999%", "above 1000000"},
    };
    for (auto const& c : kBad) {
        CGeometry geometry;
        std::string reason;
        EXPECT_FALSE(CGeometry::Parse(c.text, geometry, reason)) << c.text;
        EXPECT_NE(reason.find(c.why), std::string::npos) << c.text << ": " << reason;
        EXPECT_NE(reason.find("is not a geometry"), std::string::npos) << reason;
    }
}

TEST(Geometry, SizesBeyondThePixelLimitAreRefused)
{
    CGeometry geometry;
    std::string reason;
    ASSERT_TRUE(CGeometry::Parse("1000000%", geometry, reason)) << reason;
    int width = 0, height = 0;
    EXPECT_FALSE(geometry.Apply(60000, 40000, width, height, reason)); // 6e8 x 4e8 pixels
    EXPECT_NE(reason.find("pixel limit"), std::string::npos) << reason;
    // Within the default limit, beyond a lowered one.
    ASSERT_TRUE(CGeometry::Parse("200%", geometry, reason));
    EXPECT_TRUE(geometry.Apply(100, 100, width, height, reason)) << reason;
    CPixelLimit::Set(39999);
    EXPECT_FALSE(geometry.Apply(100, 100, width, height, reason));
    CPixelLimit::Set(0);
    EXPECT_FALSE(geometry.Apply(0, 10, width, height, reason));
}

TEST(Geometry, FillCropsTheBoxAroundTheCentre)
{
    const struct {
        const char* text;
        int resizedWidth, resizedHeight;
        CRect box;
    } kCases[] = {
        {"256x256^", 384, 256, CRect(64, 0, 320, 256)}, {"256x256^", 256, 384, CRect(0, 64, 256, 320)},
        {"100x50^", 101, 67, CRect(0, 8, 100, 58)},   // odd overflows: left and top round down
        {"256x256", 256, 171, CRect(0, 0, 256, 171)}, // no fill: the whole image
        {"256^", 384, 256, CRect(0, 0, 384, 256)},    // one side only: nothing to crop to
    };
    for (auto const& c : kCases) {
        CGeometry geometry;
        std::string reason;
        ASSERT_TRUE(CGeometry::Parse(c.text, geometry, reason));
        EXPECT_TRUE(geometry.CropBox(c.resizedWidth, c.resizedHeight) == c.box) << c.text;
    }
}

// The box of a reduced decode: a source of twice it is reduced at least 2x, whatever
// its aspect ratio.
TEST(Geometry, ReductionBoxKeepsTheLastReductionAtLeastTwofold)
{
    const struct {
        const char* text;
        int width, height;
    } kCases[] = {
        {"256x256", 256, 256},  {"256", 256, 0},    {"x192", 0, 192},    {"320x240!", 320, 240},
        {"256x256^", 256, 256}, {"256^", 256, 256}, {"x100^", 100, 100}, {"160x160>", 160, 160},
        {"50%", 0, 0},          {"256x256<", 0, 0}, {"100!", 0, 0},      {"x100!", 0, 0},
    };
    for (auto const& c : kCases) {
        CGeometry geometry;
        std::string reason;
        ASSERT_TRUE(CGeometry::Parse(c.text, geometry, reason));
        int width = -1, height = -1;
        geometry.ReductionBox(width, height);
        EXPECT_EQ(width, c.width) << c.text;
        EXPECT_EQ(height, c.height) << c.text;
        if (width == 0 && height == 0)
            continue;
        // Sources of several aspect ratios at exactly twice the box (the free side
        // anything): the result is at most half on each side.
        for (double aspect : {0.25, 0.75, 1.0, 1.5, 4.0}) {
            int srcWidth = 2 * width, srcHeight = 2 * height;
            if (width == 0)
                srcWidth = static_cast<int>(srcHeight * aspect);
            else if (height == 0)
                srcHeight = static_cast<int>(srcWidth / aspect);
            else if (aspect >= 1)
                srcWidth = static_cast<int>(srcWidth * aspect);
            else
                srcHeight = static_cast<int>(srcHeight / aspect);
            int w = 0, h = 0;
            ASSERT_TRUE(geometry.Apply(srcWidth, srcHeight, w, h, reason)) << reason;
            EXPECT_LE(2 * w, srcWidth + 1) << c.text << " on " << srcWidth << "x" << srcHeight;
            EXPECT_LE(2 * h, srcHeight + 1) << c.text << " on " << srcWidth << "x" << srcHeight;
        }
    }
}

} // namespace
