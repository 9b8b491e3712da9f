// Outlines that flatten to more edges than a path may hold (CPath::kMaxEdges) are
// refused before their edge table grows without bound: a megabyte of SVG arcs of
// radius 3000 used to flatten to about 20 million edges (800 MB).
#include "path/Path.h"
#include "path/SvgPath.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A lens of two curves between (0, 0) and (6000, 0) pixels, each bulging 4500 pixels:
// a few hundred edges per curve.
void AddLens(CPath& path)
{
    path.CurveTo(0.0, 6000.0, 6000.0, 6000.0, 6000.0, 0.0);
    path.CurveTo(6000.0, -6000.0, 0.0, -6000.0, 0.0, 0.0);
}

// A path of exactly `edges` edges: lenses, then vertical lines for the remainder.
CPath PathOfEdges(size_t edges)
{
    CPath lens;
    lens.MoveTo(0.0, 0.0);
    AddLens(lens);
    const size_t perLens = lens.CountEdges();
    CPath path;
    path.MoveTo(0.0, 0.0);
    for (size_t i = 0; i < edges / perLens; ++i)
        AddLens(path);
    for (size_t i = 0; i < edges % perLens; ++i)
        path.LineTo(0.0, (i % 2) ? 0.0 : 1.0);
    return path;
}

} // namespace

TEST(PathRegress, EdgeCountStopsJustPastTheLimit)
{
    CPath path = PathOfEdges(CPath::kMaxEdges);
    EXPECT_EQ(path.CountEdges(), CPath::kMaxEdges);
    path.LineTo(0.0, 5.0);
    EXPECT_EQ(path.CountEdges(), CPath::kMaxEdges + 1);
    for (int i = 0; i < 1000; ++i)
        AddLens(path);
    EXPECT_EQ(path.CountEdges(), CPath::kMaxEdges + 1);
}

TEST(PathRegress, OutlineOverTheEdgeLimitIsRefusedWithNothingWritten)
{
    CPath path = PathOfEdges(CPath::kMaxEdges + 1);
    EXPECT_FALSE(path.Flatten());
    EXPECT_FALSE(path.Flatten()) << "a refused table stays stale and is refused again";
    std::vector<unsigned char> mask(16 * 16, 0xA5);
    for (CPath::FILL_RULE rule : {CPath::FR_EVEN_ODD, CPath::FR_NON_ZERO}) {
        EXPECT_FALSE(path.Rasterize(CRect(0, 0, 16, 16), mask.data(), 1, 16, rule, 4));
        EXPECT_EQ(mask, std::vector<unsigned char>(16 * 16, 0xA5)) << "rule " << rule;
    }
    // The same path object draws again once its records are ordinary.
    path.Clear();
    path.MoveTo(0.0, 0.0);
    path.LineTo(16.0, 0.0);
    path.LineTo(0.0, 16.0);
    path.Close();
    ASSERT_TRUE(path.Flatten());
    ASSERT_TRUE(path.Rasterize(CRect(0, 0, 16, 16), mask.data(), 1, 16, CPath::FR_NON_ZERO, 4));
    EXPECT_EQ(mask[0], 255);
    EXPECT_EQ(mask[15 * 16 + 15], 0);
}

TEST(SvgPathRegress, MegabyteOfLargeArcsIsRefusedWithItsReason)
{
    auto circles = [](int count) {
        std::string d = "M 0 0";
        for (int i = 0; i < count; ++i)
            d += " A 3000 3000 0 1 0 6000 0 A 3000 3000 0 1 0 0 0";
        return d;
    };
    const std::string d = circles(20000);
    CPath path;
    path.MoveTo(1.0, 2.0);
    path.LineTo(3.0, 4.0);
    std::string reason;
    EXPECT_FALSE(CSvgPath::Parse(d, path, &reason));
    EXPECT_EQ(reason, "SVG path: the outline needs more than 4194304 edges");
    EXPECT_EQ(path.CountEdges(), 1u) << "the caller's path keeps only its own records";

    // Ordinary outlines of the same shape pass: two hundred such circles.
    reason.clear();
    EXPECT_TRUE(CSvgPath::Parse(circles(200), path, &reason)) << reason;
    EXPECT_TRUE(path.Flatten());
}
