// CSvgPath: every command of SVG path data into CPath records, the number grammar,
// refusals with their reasons, arcs against the true ellipse, and coverage of curves
// written two ways.
#include "path/SvgPath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

// White-box access to the records (a friend of CPath).
struct CPathInspector {
    static std::vector<PathNode> Records(CPath const& p) { return {p.m_records, p.m_recordsEnd}; }
};

namespace {

constexpr double kOne = 65536.0; // one pixel in 16.16
constexpr double kPi = 3.14159265358979323846;

std::string Pixels(tagPOINT p)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g,%g", std::round(p.x / kOne * 1e4) / 1e4 + 0.0,
                  std::round(p.y / kOne * 1e4) / 1e4 + 0.0);
    return text;
}

// The records as text, points in pixels rounded to 1e-4: "M0,0 L1,2 C... Z".
std::string Dump(CPath const& path)
{
    std::string out;
    for (PathNode const& n : CPathInspector::Records(path)) {
        if (!out.empty())
            out += ' ';
        switch (n.op) {
        case PathNode::LO_MOVE: out += "M" + Pixels(n.points[0]); break;
        case PathNode::LO_LINE: out += "L" + Pixels(n.points[0]); break;
        case PathNode::LO_CURVE:
            out += "C" + Pixels(n.points[0]) + " " + Pixels(n.points[1]) + " " + Pixels(n.points[2]);
            break;
        case PathNode::LO_CLOSE: out += "Z"; break;
        }
    }
    return out;
}

std::string Parsed(std::string const& d)
{
    CPath path;
    std::string reason;
    if (!CSvgPath::Parse(d, path, &reason))
        return "refused: " + reason;
    return Dump(path);
}

std::vector<unsigned char> Coverage(std::string const& d, int width, int height,
                                    CPath::FILL_RULE rule = CPath::FR_NON_ZERO)
{
    CPath path;
    std::string reason;
    EXPECT_TRUE(CSvgPath::Parse(d, path, &reason)) << d << ": " << reason;
    std::vector<unsigned char> mask(size_t(width) * height, 0);
    EXPECT_TRUE(path.Rasterize(CRect(0, 0, width, height), mask.data(), 1, width, rule, 16));
    return mask;
}

TEST(SvgPathParse, EveryCommandGivesItsRecords)
{
    struct Case {
        const char* d;
        const char* records;
    } cases[] = {
        // M, L and their relative forms; pairs after M/m repeat as L/l.
        {"M10 20 L30 40", "M10,20 L30,40"},
        {"m10 20 l5 5", "M10,20 L15,25"},
        {"M1 2 3 4 5 6", "M1,2 L3,4 L5,6"},
        {"m1 2 3 4 5 6", "M1,2 L4,6 L9,12"},
        {"M1 1 M2 2 m1 1", "M1,1 M2,2 M3,3"},
        // H and V, absolute, relative, repeated.
        {"M0 0 H10 V5 h-2 v-1", "M0,0 L10,0 L10,5 L8,5 L8,4"},
        {"M0 0 H1 2 3 v1 1", "M0,0 L1,0 L2,0 L3,0 L3,1 L3,2"},
        // C, repeated, relative to the end of the previous segment.
        {"M0 0 C1 2 3 4 5 6 7 8 9 10 11 12", "M0,0 C1,2 3,4 5,6 C7,8 9,10 11,12"},
        {"M1 1 c1 2 3 4 5 6 1 1 2 2 3 3", "M1,1 C2,3 4,5 6,7 C7,8 8,9 9,10"},
        // S reflects the previous C/S control point, or starts at the current point.
        {"M0 0 C1 2 3 4 5 6 S9 10 11 12", "M0,0 C1,2 3,4 5,6 C7,8 9,10 11,12"},
        {"M0 0 C1 2 3 4 5 6 s4 4 6 6 2 2 4 4", "M0,0 C1,2 3,4 5,6 C7,8 9,10 11,12 C13,14 13,14 15,16"},
        {"M0 0 L5 6 S9 10 11 12", "M0,0 L5,6 C5,6 9,10 11,12"},
        // Q and T: degree elevation, (P0 + 2Q) / 3 and (P2 + 2Q) / 3.
        {"M0 0 Q3 6 6 0", "M0,0 C2,4 4,4 6,0"},
        {"M0 0 q3 6 6 0", "M0,0 C2,4 4,4 6,0"},
        {"M0 0 Q3 6 6 0 9 -6 12 0", "M0,0 C2,4 4,4 6,0 C8,-4 10,-4 12,0"},
        // T reflects the previous Q/T control point ((3,6) through (6,0) is (9,-6)),
        // twice in a row; after anything else its control point is the current point.
        {"M0 0 Q3 6 6 0 T12 0", "M0,0 C2,4 4,4 6,0 C8,-4 10,-4 12,0"},
        {"M0 0 Q3 6 6 0 t6 0 6 0", "M0,0 C2,4 4,4 6,0 C8,-4 10,-4 12,0 C14,4 16,4 18,0"},
        {"M0 0 L3 3 T6 0", "M0,0 L3,3 C3,3 4,2 6,0"},
        {"M0 0 C1 2 3 4 6 0 T12 0", "M0,0 C1,2 3,4 6,0 C6,0 8,0 12,0"},
        // S after a quadratic does not reflect the quadratic's control point.
        {"M0 0 Q3 6 6 0 S9 3 12 0", "M0,0 C2,4 4,4 6,0 C6,0 9,3 12,0"},
        // A: a quarter circle is one cubic with handles 4/3 tan(pi/8) = 0.552285 long.
        {"M10 0 A10 10 0 0 1 0 10", "M10,0 C10,5.5228 5.5228,10 0,10"},
        {"M10 0 a10 10 0 0 1 -10 10", "M10,0 C10,5.5228 5.5228,10 0,10"},
        // Sweep 0 turns the other way (about (10,10)); large arc 1 takes the long way
        // round (0,0), three quarters.
        {"M10 0 A10 10 0 0 0 0 10", "M10,0 C4.4771,0 0,4.4771 0,10"},
        {"M10 0 A10 10 0 1 0 0 10",
         "M10,0 C10,-5.5228 5.5228,-10 0,-10 C-5.5228,-10 -10,-5.5228 -10,0 C-10,5.5228 -5.5228,10 0,10"},
        // The flags need no separators; radii too small are scaled up (a half circle
        // of radius 5 about (5,0), through (5,5)); the rotation of a circle changes nothing.
        {"M0 0 a1 1 0 0010 0", "M0,0 C0,2.7614 2.2386,5 5,5 C7.7614,5 10,2.7614 10,0"},
        {"M0 0 A5 5 30 0 0 10 0", "M0,0 C0,2.7614 2.2386,5 5,5 C7.7614,5 10,2.7614 10,0"},
        // An ellipse rotated by 90 degrees: rx runs along y.
        {"M0 0 A20 10 90 0 1 0 40", "M0,0 C5.5228,0 10,8.9543 10,20 C10,31.0457 5.5228,40 0,40"},
        // Zero radius: a line; end point equal to the current point: no arc at all.
        {"M0 0 A0 5 0 0 1 10 0 A5 5 0 1 1 10 0", "M0,0 L10,0"},
        // Negative radii count by their magnitude.
        {"M10 0 A-10 -10 0 0 1 0 10", "M10,0 C10,5.5228 5.5228,10 0,10"},
        // Z goes back to the subpath start; a command after it starts there again.
        {"M1 1 L5 1 L5 5 Z L3 0", "M1,1 L5,1 L5,5 Z M1,1 L3,0"},
        {"M1 1 L5 1 z m1 1 l1 0", "M1,1 L5,1 Z M2,2 L3,2"},
        {"M1 1 L2 2 zZ", "M1,1 L2,2 Z Z"},
        // Numbers: exponents, signs, a second point ending a number, separators.
        {"M1e1-2E-1L.5.5", "M10,-0.2 L0.5,0.5"},
        {"M+1,+2 3,4", "M1,2 L3,4"},
        {"M1.5.5", "M1.5,0.5"},
        {"M-.5-.5l1e+0,0", "M-0.5,-0.5 L0.5,-0.5"},
        {" \t\r\nM0\t0\nL1\r1 ", "M0,0 L1,1"},
        {"M0,0L1,1", "M0,0 L1,1"},
        {"M32767 -32767", "M32767,-32767"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(Parsed(c.d), c.records) << c.d;
}

TEST(SvgPathParse, RefusesBadDataWithItsReason)
{
    struct Case {
        const char* d;
        const char* reason;
    } cases[] = {
        {"", "SVG path: the path is empty at offset 0"},
        {"  \n", "SVG path: the path is empty at offset 3"},
        {"L1 1", "SVG path: the path must start with M at offset 0"},
        {"10 10", "SVG path: the path must start with M at offset 0"},
        {"M0 0 X1", "SVG path: unknown command 'X' at offset 5"},
        {"M0 0 L1 1 e", "SVG path: unknown command 'e' at offset 10"},
        {"M0 0 L1 1 #", "SVG path: unexpected character '#' at offset 10"},
        {"M0 0 L1 1 \x01", "SVG path: unexpected character '\\x01' at offset 10"},
        {"M0 0 L1", "SVG path: number expected at offset 7"},
        {"M0,,0", "SVG path: number expected at offset 3"},
        {"M0 0 L-", "SVG path: number expected at offset 6"},
        {"M0 0 L.", "SVG path: number expected at offset 6"},
        {"M0 0 L1e 1", "SVG path: exponent digits expected at offset 8"},
        {"M0 0 L1e10 1", "SVG path: number out of range at offset 6"},
        {"M0 0 L1e9 1", "SVG path: coordinate outside -32767..32767 at offset 6"},
        {"M32767 0 l1 0", "SVG path: coordinate outside -32767..32767 at offset 10"},
        {"M0 0 H-32768", "SVG path: coordinate outside -32767..32767 at offset 6"},
        {"M0 0 Z 1 1", "SVG path: numbers after Z at offset 7"},
        {"M0 0 A5 5 0 2 0 10 0", "SVG path: arc flag (0 or 1) expected at offset 12"},
        {"M0 0 A5 5 0 1", "SVG path: arc flag (0 or 1) expected at offset 13"},
        {"M0 0 C1 1 2 2", "SVG path: number expected at offset 13"},
        // A long way round a huge circle leaves the 16.16 range.
        {"M0 0 A1e6 1e6 0 1 1 10 0", "SVG path: an arc leaves the coordinate range -32767..32767 at offset 6"},
        // S reflecting a control point beyond the range.
        {"M32000 0 C-32000 0 -32000 0 32000 0 S1 1 2 2", "SVG path: coordinate outside -32767..32767 at offset 37"},
    };
    for (auto const& c : cases) {
        CPath path;
        path.MoveTo(1, 1);
        std::string reason;
        EXPECT_FALSE(CSvgPath::Parse(c.d, path, &reason)) << c.d;
        EXPECT_EQ(reason, c.reason) << c.d;
        // A refusal records nothing, even after good commands.
        EXPECT_EQ(CPathInspector::Records(path).size(), 1u) << c.d;
    }
    CPath path;
    EXPECT_FALSE(CSvgPath::Parse("M", path, nullptr)); // no reason wanted
}

TEST(SvgPathParse, AppendsToTheGivenPath)
{
    CPath path;
    ASSERT_TRUE(CSvgPath::Parse("M0 0 L1 0", path, nullptr));
    ASSERT_TRUE(CSvgPath::Parse("m2 2 l1 0", path, nullptr)); // a new text starts absolute
    EXPECT_EQ(Dump(path), "M0,0 L1,0 M2,2 L3,2");
}

// Samples every cubic of the records at many t and measures its distance from the
// ellipse: the point mapped into the ellipse's unit-circle space lies |r - 1| off the
// circle there, and the map back stretches by at most max(rx, ry), so
// max(rx, ry) * |r - 1| bounds the distance to the ellipse in pixels.
TEST(SvgPathArc, CubicsStayWithinASixteenthOfAPixelOfTheEllipse)
{
    struct Case {
        double cx, cy, rx, ry, phiDegrees, t0, t1; // t in radians of the unit-circle angle
    } cases[] = {
        {0, 0, 10, 10, 0, 0, 2 * kPi - 0.001},
        {100, -50, 200, 60, 30, 0.3, 4.0},
        {0, 0, 16000, 16000, 0, -3.0, 3.0},         // splits finer than quarters
        {0, 0, 32000, 200, -45, 0.1, 6.0},          // long and thin, up to the coordinate limit
        {-5000, 5000, 25000, 27000, 10, 2.0, -2.5}, // negative sweep
        {3, 4, 0.5, 0.25, 0, 0, 3.0},               // below a pixel
        {0, 0, 1e6, 1e6, 0, -0.01, 0.015},          // radius beyond the coordinate range
    };
    for (auto const& c : cases) {
        const double phi = c.phiDegrees * kPi / 180, cp = std::cos(phi), sp = std::sin(phi);
        auto at = [&](double t, double& x, double& y) {
            x = c.cx + c.rx * cp * std::cos(t) - c.ry * sp * std::sin(t);
            y = c.cy + c.rx * sp * std::cos(t) + c.ry * cp * std::sin(t);
        };
        double x0, y0, x1, y1;
        at(c.t0, x0, y0);
        at(c.t1, x1, y1);
        if (c.rx >= 1e6) { // keep the points inside the range: shift the whole ellipse
            x0 -= 1e6;
            x1 -= 1e6;
        }
        const double cx = c.rx >= 1e6 ? c.cx - 1e6 : c.cx;
        const bool large = std::fabs(c.t1 - c.t0) > kPi, sweep = c.t1 > c.t0;
        char d[256];
        std::snprintf(d, sizeof d, "M%.17g %.17g A%.17g %.17g %.17g %d %d %.17g %.17g", x0, y0, c.rx, c.ry,
                      c.phiDegrees, large, sweep, x1, y1);
        CPath path;
        std::string reason;
        ASSERT_TRUE(CSvgPath::Parse(d, path, &reason)) << d << ": " << reason;
        auto records = CPathInspector::Records(path);
        ASSERT_GE(records.size(), 2u) << d;
        const double R = std::max(c.rx, c.ry);
        double worst = 0, turn = 0;
        tagPOINT from = records[0].points[0];
        for (size_t i = 1; i < records.size(); ++i) {
            ASSERT_EQ(records[i].op, PathNode::LO_CURVE) << d;
            tagPOINT const* p = records[i].points;
            double px[4] = {from.x / kOne, p[0].x / kOne, p[1].x / kOne, p[2].x / kOne};
            double py[4] = {from.y / kOne, p[0].y / kOne, p[1].y / kOne, p[2].y / kOne};
            for (int k = 0; k <= 256; ++k) {
                double t = k / 256.0, u = 1 - t;
                double b[4] = {u * u * u, 3 * t * u * u, 3 * t * t * u, t * t * t};
                double x = 0, y = 0;
                for (int j = 0; j < 4; ++j) {
                    x += b[j] * px[j];
                    y += b[j] * py[j];
                }
                double dx = x - cx, dy = y - c.cy;
                double ux = (cp * dx + sp * dy) / c.rx, uy = (-sp * dx + cp * dy) / c.ry;
                worst = std::max(worst, R * std::fabs(std::hypot(ux, uy) - 1));
            }
            // Each segment turns at most 90 degrees: the handles of one piece of the
            // unit circle meet at most at a right angle.
            from = p[2];
            turn += 1;
        }
        EXPECT_LE(worst, CSvgPath::kArcTolerance) << d;
        EXPECT_GE(turn, std::ceil(std::fabs(c.t1 - c.t0) / (kPi / 2) - 1e-9)) << d;
        // The last point is the given end point itself.
        EXPECT_EQ(records.back().points[2].x, int(std::trunc(x1 * kOne))) << d;
        EXPECT_EQ(records.back().points[2].y, int(std::trunc(y1 * kOne))) << d;
    }
}

// A circle of radius r as four arcs against the same circle as four cubics with the
// classic handle 0.5523 r, both rasterized at level 16.
//
// The bound: the arc cubics lie within kArcTolerance (1/16 px) of the circle, the four
// cubics within e4 = 0.000273 r of it, and each outline's flattening within 3/4 of the
// flatness limit (0.153 px control-point distance gives at most 0.115 px) of its
// cubics. So the two edge polygons are within h = 1/16 + e4 + 2 * 0.115 px of each
// other. Moving an edge by h changes a pixel's coverage by at most the band of width h
// across the pixel (area <= sqrt(2) h) plus one sub-scanline (1/16) where a crossing
// flips: 255 * (sqrt(2) h + 1/16) levels per pixel; summed over the image, at most
// the band along the whole perimeter, 255 * 2 pi r * (h + 1/16).
// When r is small enough for the arcs to be cut at the quarters too, the two sets of
// cubics are the same up to the 16.16 rounding, and the masks agree within 1 level.
TEST(SvgPathArc, CircleByArcsCoversAsTheCircleByFourCubics)
{
    struct Case {
        double cx, cy, r;
        int size;
    } cases[] = {
        {50, 50, 40, 100}, {60.3, 55.7, 33.3, 120}, {810.5, 805.25, 800, 1620}, // arcs cut finer than quarters
    };
    for (auto const& c : cases) {
        char arcs[512], cubics[1024];
        std::snprintf(arcs, sizeof arcs, "M%.17g %.17g A%.17g %.17g 0 0 1 %.17g %.17g A%.17g %.17g 0 0 1 %.17g %.17g Z",
                      c.cx + c.r, c.cy, c.r, c.r, c.cx - c.r, c.cy, c.r, c.r, c.cx + c.r, c.cy);
        const double k = 4.0 / 3.0 * std::tan(kPi / 8) * c.r;
        const double x0 = c.cx - c.r, x1 = c.cx + c.r, y0 = c.cy - c.r, y1 = c.cy + c.r;
        std::snprintf(cubics, sizeof cubics,
                      "M%.17g %.17g C%.17g %.17g %.17g %.17g %.17g %.17g C%.17g %.17g %.17g %.17g %.17g %.17g "
                      "C%.17g %.17g %.17g %.17g %.17g %.17g C%.17g %.17g %.17g %.17g %.17g %.17g Z",
                      x1, c.cy, x1, c.cy + k, c.cx + k, y1, c.cx, y1, c.cx - k, y1, x0, c.cy + k, x0, c.cy, x0,
                      c.cy - k, c.cx - k, y0, c.cx, y0, c.cx + k, y0, x1, c.cy - k, x1, c.cy);
        auto a = Coverage(arcs, c.size, c.size), b = Coverage(cubics, c.size, c.size);
        const double e4 = 2.0 / 27.0 * std::pow(std::sin(kPi / 8), 6) / std::pow(std::cos(kPi / 8), 2) * c.r;
        const double h = CSvgPath::kArcTolerance + e4 + 2 * 0.75 * 10000.0 / kOne;
        const bool sameCuts = c.r * 2.0 / 27.0 * std::pow(std::sin(kPi / 8), 6) / std::pow(std::cos(kPi / 8), 2) <=
                              CSvgPath::kArcTolerance / 2;
        const int pixelBound = sameCuts ? 1 : int(std::ceil(255 * (std::sqrt(2.0) * h + 1.0 / 16)));
        const double totalBound = 255 * 2 * kPi * c.r * (h + 1.0 / 16);
        int worst = 0;
        double total = 0, area = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            int diff = std::abs(int(a[i]) - int(b[i]));
            worst = std::max(worst, diff);
            total += diff;
            area += a[i];
        }
        EXPECT_LE(worst, pixelBound) << arcs;
        EXPECT_LE(total, totalBound) << arcs;
        // And it is the circle: its area within the band of the perimeter.
        EXPECT_NEAR(area / 255, kPi * c.r * c.r, 2 * kPi * c.r * h) << arcs;
        std::printf("r %g: worst %d (bound %d), total %.0f (bound %.0f)\n", c.r, worst, pixelBound, total, totalBound);
    }
}

// A quadratic and the cubic written out from it give identical masks, as do T chains
// and their explicit quadratics, absolute and relative.
TEST(SvgPathQuadratic, ElevatedCubicCoversExactlyAsTheQuadratic)
{
    struct Case {
        const char* quadratic;
        const char* cubic;
    } cases[] = {
        {"M3 30 Q30 -21 57 30 Z", "M3 30 C21 -4 39 -4 57 30 Z"},
        {"M3 30 q27 -51 54 0 z", "M3 30 C21 -4 39 -4 57 30 Z"},
        {"M0 30 Q15 0 30 30 T60 30 V60 H0 Z", "M0 30 C10 10 20 10 30 30 C40 50 50 50 60 30 V60 H0 Z"},
        {"M0 30 Q15 0 30 30 t30 0 V60 H0 Z", "M0 30 Q15 0 30 30 Q45 60 60 30 V60 H0 Z"},
        {"M1.5 2.25 Q50.125 7.75 33.5 60.5 T5 40 Z", "M1.5 2.25 Q50.125 7.75 33.5 60.5 Q16.875 113.25 5 40 Z"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(Coverage(c.quadratic, 64, 64), Coverage(c.cubic, 64, 64)) << c.quadratic;
}

} // namespace
