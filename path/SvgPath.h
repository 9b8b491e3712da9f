// CSvgPath: SVG 1.1 path data ("M10 10 h20 a5 5 0 0 1 5 5 z") turned into CPath
// records, in pixels with y downwards.
//
// Every command of SVG 1.1 is taken: M L H V C S Q T A Z, absolute and relative
// forms, implicit repeats (extra pairs after M/m continue as L/l), and the number
// grammar of the format ("1e-3", "1.5.5" is 1.5 then .5, flags of A without separators
// as in "a1 1 0 00 10 10"). Quadratic curves become the cubic of the same curve
// (degree elevation, exact); elliptical arcs become cubic segments of at most 90
// degrees, split finer for large radii, within kArcTolerance of the true ellipse.
#pragma once

#include "path/Path.h"
#include "platform/Export.h"

#include <string>

class TESSERA_EXPORT CSvgPath {
public:
    // Largest magnitude, in pixels, of a coordinate the 16.16 path records can hold.
    // Every resolved point (end points and control points, arcs' included) must lie
    // within -kCoordinateLimit..kCoordinateLimit.
    static constexpr double kCoordinateLimit = 32767.0;
    // Largest magnitude of any number in the text (radii may exceed the coordinate
    // limit; their arcs still have to fit it).
    static constexpr double kNumberLimit = 1e9;
    // Largest distance, in pixels, between an arc's cubic segments and the true ellipse.
    static constexpr double kArcTolerance = 1.0 / 16;

    // Appends the outline described by d to path. On failure path is left as it was,
    // and reason (if not null) receives one sentence naming the fault and its byte
    // offset, e.g. "SVG path: unknown command 'X' at offset 7". An outline that alone
    // flattens to more than CPath::kMaxEdges edges is refused ("SVG path: the outline
    // needs more than 4194304 edges").
    static bool Parse(std::string const& d, CPath& path, std::string* reason);
};
