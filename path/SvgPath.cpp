// SVG 1.1 path data into CPath records.
//
// The text is read left to right by one recursive-descent reader: a command letter,
// then as many argument groups as follow it (a group repeats the command, M/m turning
// into L/l). Every point is resolved to absolute pixels and checked against the 16.16
// range before it is recorded; the records go to a scratch path appended to the
// caller's only when the whole text is read.
//
// Arcs follow the endpoint-to-centre conversion of SVG 1.1 (appendix F.6), worked in
// the unit-circle space of the ellipse: with the half chord (x1', y1') rotated by -phi
// and divided by the radii as (a, b), the radii are scaled up by sqrt(a^2 + b^2) when
// that exceeds 1, and the centre lies at +-sqrt(1 / (a^2 + b^2) - 1) * (b, -a) from the
// chord's midpoint. The sweep is cut into n equal segments of at most 90 degrees, each
// a cubic with handles 4/3 tan(theta / 4) long. On the unit circle such a cubic
// strays at most 2/27 sin^6(theta / 4) / cos^2(theta / 4) from radius 1; the ellipse is
// that circle under a linear map whose largest stretch is max(rx, ry), so n grows
// until max(rx, ry) times that error is within half of kArcTolerance (the other half
// covers the rounding to 16.16).
#include "path/SvgPath.h"

#include <cmath>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
// More segments than this are never needed: at 1024 segments a full turn of an
// ellipse with radii of kNumberLimit strays less than 1e-9 pixel.
constexpr int kMaxArcSegments = 1024;

struct Point {
    double x, y;
};

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

class Reader {
public:
    Reader(std::string const& text, CPath& out) : s(text), path(out) {}

    bool Run(std::string& error)
    {
        SkipSpaces();
        if (pos >= s.size())
            return Fail(error, "the path is empty");
        char command = s[pos];
        if (command != 'M' && command != 'm')
            return Fail(error, "the path must start with M");
        for (;;) {
            SkipSpaces();
            if (pos >= s.size())
                return recorded || Fail(error, "out of memory for the records");
            char c = s[pos];
            if (IsCommand(c)) {
                command = c;
                ++pos;
                if (command == 'Z' || command == 'z') {
                    Close();
                    continue;
                }
            } else if ((c & 0xDF) >= 'A' && (c & 0xDF) <= 'Z') {
                return Fail(error, std::string("unknown command '") + c + "'");
            } else if (command == 'Z' || command == 'z') {
                return Fail(error, "numbers after Z");
            } else if (!IsNumberStart(c)) {
                return Fail(error, std::string("unexpected character '") + Printable(c) + "'");
            }
            // One argument group; a repeat after M/m is a line.
            if (!Group(command, error))
                return false;
            if (command == 'M')
                command = 'L';
            else if (command == 'm')
                command = 'l';
            SkipCommaSpaces();
        }
    }

private:
    static bool IsCommand(char c) { return c && std::string("MmLlHhVvCcSsQqTtAaZz").find(c) != std::string::npos; }
    static bool IsNumberStart(char c) { return IsDigit(c) || c == '+' || c == '-' || c == '.'; }
    static std::string Printable(char c)
    {
        if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F)
            return std::string(1, c);
        static const char hex[] = "0123456789abcdef";
        unsigned char u = static_cast<unsigned char>(c);
        return std::string("\\x") + hex[u >> 4] + hex[u & 15];
    }

    bool Fail(std::string& error, std::string const& what) const
    {
        error = "SVG path: " + what + " at offset " + std::to_string(pos);
        return false;
    }

    void SkipSpaces()
    {
        while (pos < s.size() && IsSpace(s[pos]))
            ++pos;
    }
    // comma-wsp: spaces, at most one comma, spaces.
    void SkipCommaSpaces()
    {
        SkipSpaces();
        if (pos < s.size() && s[pos] == ',') {
            ++pos;
            SkipSpaces();
        }
    }

    // number: sign? (digits ('.' digits?)? | '.' digits) (('e'|'E') sign? digits)?
    // followed by an optional comma-wsp.
    bool Number(double& v, std::string& error)
    {
        SkipSpaces();
        const size_t start = pos;
        if (pos < s.size() && (s[pos] == '+' || s[pos] == '-'))
            ++pos;
        bool digits = false;
        while (pos < s.size() && IsDigit(s[pos])) {
            ++pos;
            digits = true;
        }
        if (pos < s.size() && s[pos] == '.') {
            ++pos;
            while (pos < s.size() && IsDigit(s[pos])) {
                ++pos;
                digits = true;
            }
        }
        if (!digits) {
            pos = start;
            return Fail(error, "number expected");
        }
        if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
            size_t e = pos + 1;
            if (e < s.size() && (s[e] == '+' || s[e] == '-'))
                ++e;
            if (e >= s.size() || !IsDigit(s[e])) {
                pos = e;
                return Fail(error, "exponent digits expected");
            }
            while (e < s.size() && IsDigit(s[e]))
                ++e;
            pos = e;
        }
        // strtod stops at the same place: the grammar above is a prefix of its own.
        // Overlong digit strings are fine for it; the result is range-checked.
        v = std::strtod(s.c_str() + start, nullptr);
        if (!(std::fabs(v) <= CSvgPath::kNumberLimit)) {
            pos = start;
            return Fail(error, "number out of range");
        }
        SkipCommaSpaces();
        return true;
    }

    // flag: '0' or '1', no separator needed after it.
    bool Flag(bool& v, std::string& error)
    {
        SkipSpaces();
        if (pos >= s.size() || (s[pos] != '0' && s[pos] != '1'))
            return Fail(error, "arc flag (0 or 1) expected");
        v = s[pos] == '1';
        ++pos;
        SkipCommaSpaces();
        return true;
    }

    bool InRange(Point p, size_t at, std::string& error)
    {
        if (std::fabs(p.x) <= CSvgPath::kCoordinateLimit && std::fabs(p.y) <= CSvgPath::kCoordinateLimit)
            return true;
        pos = at;
        return Fail(error, "coordinate outside -32767..32767");
    }

    bool Coordinate(Point& p, bool relative, std::string& error)
    {
        const size_t at = pos;
        if (!Number(p.x, error) || !Number(p.y, error))
            return false;
        if (relative) {
            p.x += current.x;
            p.y += current.y;
        }
        return InRange(p, at, error);
    }

    // A drawing command after Z starts its subpath where the closed one started.
    void Reopen()
    {
        if (closed) {
            recorded &= path.MoveTo(current.x, current.y);
            closed = false;
        }
    }

    void Close()
    {
        recorded &= path.Close();
        current = start;
        closed = true;
        lastCubic = lastQuad = false;
    }

    void Line(Point p)
    {
        Reopen();
        recorded &= path.LineTo(p.x, p.y);
        current = p;
        lastCubic = lastQuad = false;
    }

    void Cubic(Point c1, Point c2, Point end)
    {
        Reopen();
        recorded &= path.CurveTo(c1.x, c1.y, c2.x, c2.y, end.x, end.y);
        current = end;
        control = c2;
        lastCubic = true;
        lastQuad = false;
    }

    // Degree elevation: the cubic with these control points is the quadratic itself.
    void Quadratic(Point q, Point end)
    {
        // P0 + 2/3 (Q - P0) is written (P0 + 2Q) / 3: one rounding, so control points on
        // a grid of thirds come out exact.
        Point c1{(current.x + 2 * q.x) / 3, (current.y + 2 * q.y) / 3};
        Point c2{(end.x + 2 * q.x) / 3, (end.y + 2 * q.y) / 3};
        Cubic(c1, c2, end);
        control = q;
        lastCubic = false;
        lastQuad = true;
    }

    bool Arc(double rx, double ry, double angleDegrees, bool large, bool sweep, Point end, size_t at,
             std::string& error)
    {
        const Point p0 = current;
        if (p0.x == end.x && p0.y == end.y) {
            current = end; // the arc is omitted
            lastCubic = lastQuad = false;
            return true;
        }
        rx = std::fabs(rx);
        ry = std::fabs(ry);
        if (rx == 0 || ry == 0) {
            Line(end);
            return true;
        }
        const double phi = std::fmod(angleDegrees, 360.0) * (kPi / 180.0);
        const double cosPhi = std::cos(phi), sinPhi = std::sin(phi);
        const double hx = (p0.x - end.x) / 2, hy = (p0.y - end.y) / 2;
        // Half chord in the ellipse's own axes, then in unit-circle units.
        const double a = (cosPhi * hx + sinPhi * hy) / rx;
        const double b = (-sinPhi * hx + cosPhi * hy) / ry;
        const double d2 = a * a + b * b;
        if (!(d2 > 0)) { // the chord is below the radii's precision
            Line(end);
            return true;
        }
        double ua, ub; // centre in unit-circle units, from the chord's midpoint
        double scale = 1;
        if (d2 >= 1) {
            scale = std::sqrt(d2); // radii too small: scale them up, centre at the midpoint
            ua = ub = 0;
        } else {
            double k = std::sqrt(1 / d2 - 1);
            if (large == sweep)
                k = -k;
            ua = k * b;
            ub = -k * a;
        }
        rx *= scale;
        ry *= scale;
        // Start and end directions on the unit circle (after scaling, radius 1).
        const double sx = (a / scale - ua / scale), sy = (b / scale - ub / scale);
        const double ex = (-a / scale - ua / scale), ey = (-b / scale - ub / scale);
        const double theta1 = std::atan2(sy, sx);
        double delta = std::atan2(sx * ey - sy * ex, sx * ex + sy * ey);
        if (!sweep && delta > 0)
            delta -= 2 * kPi;
        else if (sweep && delta < 0)
            delta += 2 * kPi;
        // Centre in pixels: the midpoint plus the unit-space offset mapped back.
        const double cxr = ua / scale * rx, cyr = ub / scale * ry;
        const Point centre{cosPhi * cxr - sinPhi * cyr + (p0.x + end.x) / 2,
                           sinPhi * cxr + cosPhi * cyr + (p0.y + end.y) / 2};

        const double radius = rx > ry ? rx : ry;
        int n = static_cast<int>(std::ceil(std::fabs(delta) / (kPi / 2) - 1e-9));
        if (n < 1)
            n = 1;
        while (n < kMaxArcSegments) {
            const double quarter = std::fabs(delta) / n / 4;
            const double s = std::sin(quarter), c = std::cos(quarter);
            const double stray = 2.0 / 27.0 * s * s * s * s * s * s / (c * c);
            if (radius * stray <= CSvgPath::kArcTolerance / 2)
                break;
            n = n * 2 > kMaxArcSegments ? kMaxArcSegments : n * 2;
        }
        const double step = delta / n;
        const double handle = 4.0 / 3.0 * std::tan(step / 4);
        auto pointAt = [&](double t) {
            double ct = std::cos(t), st = std::sin(t);
            return Point{centre.x + rx * cosPhi * ct - ry * sinPhi * st,
                         centre.y + rx * sinPhi * ct + ry * cosPhi * st};
        };
        auto tangentAt = [&](double t) { // derivative by t
            double ct = std::cos(t), st = std::sin(t);
            return Point{-rx * cosPhi * st - ry * sinPhi * ct, -rx * sinPhi * st + ry * cosPhi * ct};
        };
        // Check every point before recording any, so a refused arc leaves no records.
        struct Piece {
            Point c1, c2, e;
        };
        std::vector<Piece> pieces(static_cast<size_t>(n));
        Point from = p0;
        for (int i = 0; i < n; ++i) {
            const double t0 = theta1 + step * i, t1 = (i + 1 == n) ? theta1 + delta : theta1 + step * (i + 1);
            Point to = (i + 1 == n) ? end : pointAt(t1);
            Point d0 = tangentAt(t0), d1 = tangentAt(t1);
            Piece& piece = pieces[i];
            piece.c1 = Point{from.x + handle * d0.x, from.y + handle * d0.y};
            piece.c2 = Point{to.x - handle * d1.x, to.y - handle * d1.y};
            piece.e = to;
            if (!InRange(piece.c1, at, error) || !InRange(piece.c2, at, error) || !InRange(piece.e, at, error)) {
                error = "SVG path: an arc leaves the coordinate range -32767..32767 at offset " + std::to_string(at);
                return false;
            }
            from = to;
        }
        for (int i = 0; i < n; ++i)
            Cubic(pieces[i].c1, pieces[i].c2, pieces[i].e);
        lastCubic = false;
        return true;
    }

    bool Group(char command, std::string& error)
    {
        const bool rel = command >= 'a';
        const size_t at = pos;
        Point p{0, 0}, c1{0, 0}, c2{0, 0};
        switch (command & 0xDF) {
        case 'M':
            if (!Coordinate(p, rel && started, error))
                return false;
            recorded &= path.MoveTo(p.x, p.y);
            start = current = p;
            started = true;
            closed = false;
            lastCubic = lastQuad = false;
            return true;
        case 'L':
            if (!Coordinate(p, rel, error))
                return false;
            Line(p);
            return true;
        case 'H':
            if (!Number(p.x, error))
                return false;
            p.x += rel ? current.x : 0;
            p.y = current.y;
            if (!InRange(p, at, error))
                return false;
            Line(p);
            return true;
        case 'V':
            if (!Number(p.y, error))
                return false;
            p.y += rel ? current.y : 0;
            p.x = current.x;
            if (!InRange(p, at, error))
                return false;
            Line(p);
            return true;
        case 'C':
            if (!Coordinate(c1, rel, error) || !Coordinate(c2, rel, error) || !Coordinate(p, rel, error))
                return false;
            Cubic(c1, c2, p);
            return true;
        case 'S':
            // First control point: the previous cubic's second one reflected through the
            // current point, or the current point itself after any other command.
            c1 = lastCubic ? Point{2 * current.x - control.x, 2 * current.y - control.y} : current;
            if (!InRange(c1, at, error) || !Coordinate(c2, rel, error) || !Coordinate(p, rel, error))
                return false;
            Cubic(c1, c2, p);
            return true;
        case 'Q':
            if (!Coordinate(c1, rel, error) || !Coordinate(p, rel, error))
                return false;
            Quadratic(c1, p);
            return true;
        case 'T':
            // The control point: the previous quadratic's reflected, or the current point.
            c1 = lastQuad ? Point{2 * current.x - control.x, 2 * current.y - control.y} : current;
            if (!InRange(c1, at, error) || !Coordinate(p, rel, error))
                return false;
            Quadratic(c1, p);
            return true;
        case 'A': {
            double rx = 0, ry = 0, angle = 0;
            bool large = false, sweep = false;
            if (!Number(rx, error) || !Number(ry, error) || !Number(angle, error) || !Flag(large, error) ||
                !Flag(sweep, error) || !Coordinate(p, rel, error))
                return false;
            return Arc(rx, ry, angle, large, sweep, p, at, error);
        }
        }
        return Fail(error, "unknown command");
    }

    std::string const& s;
    CPath& path;
    size_t pos = 0;
    bool started = false;
    bool recorded = true;   // every record was stored
    bool closed = false;    // the last command was Z
    bool lastCubic = false; // the last command was C or S: control is its second control point
    bool lastQuad = false;  // the last command was Q or T: control is its control point
    Point current{0, 0};
    Point start{0, 0}; // of the current subpath
    Point control{0, 0};
};

} // namespace

bool CSvgPath::Parse(std::string const& d, CPath& path, std::string* reason)
{
    std::string error;
    try {
        CPath scratch;
        if (!Reader(d, scratch).Run(error)) {
            if (reason)
                *reason = error;
            return false;
        }
        // Refused here, with its reason, rather than later by Rasterize: a megabyte of
        // large arcs flattens to tens of millions of edges.
        if (scratch.CountEdges() > CPath::kMaxEdges) {
            if (reason)
                *reason = "SVG path: the outline needs more than " + std::to_string(CPath::kMaxEdges) + " edges";
            return false;
        }
        if (!path.Append(scratch)) {
            if (reason)
                *reason = "SVG path: out of memory";
            return false;
        }
    } catch (std::bad_alloc const&) {
        if (reason)
            *reason = "SVG path: out of memory";
        return false;
    }
    return true;
}
