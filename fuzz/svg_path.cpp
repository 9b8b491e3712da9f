// Fuzz target: SVG path data parsed by CSvgPath.
//
// Checks: a refusal gives a reason "SVG path: ... at offset N" with N within the text
// (or the edge limit's reason) and leaves the path as it was; an accepted text records only points within the
// 16.16 range (never the INT_MIN of an unrepresentable value), starts with a move, and
// rasterizes into a small mask; parsing the same text twice gives the same records.
#include "path/SvgPath.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

struct CPathInspector {
    static std::vector<PathNode> Records(CPath const& p) { return {p.m_records, p.m_recordsEnd}; }
};

namespace {

[[noreturn]] void Fault(const char* what)
{
    std::fprintf(stderr, "svg_path: %s\n", what);
    std::abort();
}

constexpr int kLimit = 32767 * 65536; // 16.16 form of CSvgPath::kCoordinateLimit

bool SameRecords(std::vector<PathNode> const& a, std::vector<PathNode> const& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(PathNode)) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0; // long texts only repeat what short ones reach
    const std::string d(reinterpret_cast<const char*>(data), size);
    CPath path;
    path.MoveTo(7, 7); // a record of the caller's that must survive
    const auto before = CPathInspector::Records(path);
    std::string reason;
    if (!CSvgPath::Parse(d, path, &reason)) {
        if (reason.compare(0, 10, "SVG path: ") != 0)
            Fault("a refusal without a reason");
        // Every refusal but the edge limit's (a whole-outline measure) names its offset.
        const std::string edgeLimit =
            "SVG path: the outline needs more than " + std::to_string(CPath::kMaxEdges) + " edges";
        size_t at = reason.rfind(" at offset ");
        if (reason != edgeLimit &&
            (at == std::string::npos || std::strtoull(reason.c_str() + at + 11, nullptr, 10) > size))
            Fault("a refusal without an offset within the text");
        if (!SameRecords(CPathInspector::Records(path), before))
            Fault("a refusal changed the path");
        return 0;
    }
    const auto records = CPathInspector::Records(path);
    if (records.size() < 2 || records[1].op != PathNode::LO_MOVE)
        Fault("an accepted path does not start with a move");
    for (PathNode const& n : records)
        for (tagPOINT const& p : n.points)
            if (p.x < -kLimit || p.x > kLimit || p.y < -kLimit || p.y > kLimit)
                Fault("a recorded point is outside the coordinate range");
    CPath again;
    again.MoveTo(7, 7);
    if (!CSvgPath::Parse(d, again, nullptr) || !SameRecords(CPathInspector::Records(again), records))
        Fault("parsing the same text twice differs");
    unsigned char mask[16 * 16];
    if (!path.Rasterize(CRect(0, 0, 16, 16), mask, 1, 16, CPath::FR_NON_ZERO, 4))
        Fault("an accepted path does not rasterize");
    return 0;
}
