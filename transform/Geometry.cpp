// CGeometry: ImageMagick's geometry texts and its arithmetic for the resized size.
//
// Grammar (no spaces): [W[%]] [x|X [H[%]]] FLAGS, where W and H are decimal numbers
// (whole for pixels, with an optional fraction for percentages) and FLAGS are any of
// '!' '^' '>' '<' '%' in any order, each at most once. A '%' anywhere makes both
// sides percentages. At least one side is given.
#include "transform/Geometry.h"

#include "image/PixelLimit.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace {

// The largest side or percentage a text may name: far beyond any image, small enough
// that every product below stays exact in a double.
constexpr double kMaxValue = 1000000;

// Reads a decimal number at text[pos]: digits with an optional fraction. False when
// there is no digit.
bool ReadNumber(std::string const& text, size_t& pos, double& value, bool& whole)
{
    const size_t start = pos;
    size_t digits = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        ++pos;
        ++digits;
    }
    whole = true;
    if (pos < text.size() && text[pos] == '.') {
        whole = false;
        ++pos;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
            ++pos;
            ++digits;
        }
    }
    if (digits == 0) {
        pos = start;
        return false;
    }
    value = std::strtod(text.substr(start, pos - start).c_str(), nullptr);
    return true;
}

// ImageMagick's rounding of a scaled side: to nearest, halves up.
double RoundSide(double value)
{
    return std::floor(value + 0.5);
}

} // namespace

bool CGeometry::Parse(std::string const& text, CGeometry& geometry, std::string& reason)
{
    CGeometry g;
    const std::string quoted = "'" + text + "' is not a geometry";
    size_t pos = 0;
    double value = 0;
    bool whole = true, widthWhole = true, heightWhole = true;
    bool widthGiven = false, heightGiven = false, percent = false;
    if (ReadNumber(text, pos, value, whole)) {
        g.width = value;
        widthGiven = true;
        widthWhole = whole;
        if (pos < text.size() && text[pos] == '%') {
            percent = true;
            ++pos;
        }
    }
    if (pos < text.size() && (text[pos] == 'x' || text[pos] == 'X')) {
        ++pos;
        if (ReadNumber(text, pos, value, whole)) {
            g.height = value;
            heightGiven = true;
            heightWhole = whole;
        }
    }
    bool exact = false, fill = false, shrink = false, enlarge = false;
    for (; pos < text.size(); ++pos) {
        bool* flag = nullptr;
        switch (text[pos]) {
        case '!': flag = &exact; break;
        case '^': flag = &fill; break;
        case '>': flag = &shrink; break;
        case '<': flag = &enlarge; break;
        case '%': flag = &percent; break;
        default: reason = quoted + " (WxH, W, xH, N% with ! ^ > or <)"; return false;
        }
        if (*flag && text[pos] != '%') {
            reason = quoted + std::string(" (the flag '") + text[pos] + "' is given twice)";
            return false;
        }
        *flag = true;
    }
    if (!widthGiven && !heightGiven) {
        reason = quoted + " (WxH, W, xH, N% with ! ^ > or <)";
        return false;
    }
    if ((exact && fill) || (shrink && enlarge)) {
        reason = quoted + " (" + (exact && fill ? "'!' and '^'" : "'>' and '<'") + " contradict each other)";
        return false;
    }
    if (percent && fill) {
        reason = quoted + " ('^' needs a size in pixels, not a percentage)";
        return false;
    }
    if (!percent && (!widthWhole || !heightWhole)) {
        reason = quoted + " (sizes are whole pixels)";
        return false;
    }
    if ((widthGiven && g.width <= 0) || (heightGiven && g.height <= 0)) {
        reason = quoted + (percent ? " (each side is above 0%)" : " (each side is at least 1)");
        return false;
    }
    if (g.width > kMaxValue || g.height > kMaxValue) {
        reason = quoted + " (a side is above 1000000" + (percent ? "%)" : ")");
        return false;
    }
    g.percent = percent;
    g.fit = exact ? FIT_EXACT : fill ? FIT_FILL : FIT_INSIDE;
    g.limit = shrink ? LIMIT_SHRINK_ONLY : enlarge ? LIMIT_ENLARGE_ONLY : LIMIT_NONE;
    geometry = g;
    return true;
}

bool CGeometry::Apply(int srcWidth, int srcHeight, int& resultWidth, int& resultHeight, std::string& reason) const
{
    if (srcWidth < 1 || srcHeight < 1) {
        reason = "the image has no pixels";
        return false;
    }
    const double w0 = srcWidth, h0 = srcHeight;
    const bool hasWidth = width > 0, hasHeight = height > 0;
    double w = w0, h = h0;
    if (percent) {
        // A missing width is 100%; a missing height takes the width's percentage.
        const double px = hasWidth ? width : 100.0;
        const double py = hasHeight ? height : px;
        w = RoundSide(px * w0 / 100.0);
        h = RoundSide(py * h0 / 100.0);
    } else if (fit == FIT_EXACT) {
        w = hasWidth ? width : w0;
        h = hasHeight ? height : h0;
    } else {
        // One scale factor for both sides: the fitting side's, or for a fill the
        // covering side's; a single size with '^' is met by the short side.
        double scale;
        if (hasWidth && hasHeight) {
            scale = fit == FIT_FILL ? std::max(width / w0, height / h0) : std::min(width / w0, height / h0);
        } else if (hasWidth) {
            scale = width / w0;
            if (fit == FIT_FILL)
                scale = std::max(scale, width / h0);
        } else {
            scale = height / h0;
            if (fit == FIT_FILL)
                scale = std::max(scale, height / w0);
        }
        w = RoundSide(scale * w0);
        h = RoundSide(scale * h0);
    }
    // A side never rounds away to nothing.
    w = std::max(w, 1.0);
    h = std::max(h, 1.0);
    // Side by side against the source, as ImageMagick does (a fit keeps both sides
    // on the same side of the source anyway). ImageMagick 6 compares a percentage
    // with its own result, so that "150%>" still enlarges; here '>' means only shrink
    // for every form.
    if (limit == LIMIT_SHRINK_ONLY) {
        w = std::min(w, w0);
        h = std::min(h, h0);
    } else if (limit == LIMIT_ENLARGE_ONLY) {
        w = std::max(w, w0);
        h = std::max(h, h0);
    }
    // Both at most 2^31 * 10^6 here, exact in a long long.
    const long long wide = static_cast<long long>(w), high = static_cast<long long>(h);
    if (!CPixelLimit::Allows(wide, high) || wide > 0x7fffffff || high > 0x7fffffff) {
        reason = std::to_string(wide) + " x " + std::to_string(high) + " is larger than the pixel limit (" +
                 std::to_string(CPixelLimit::Get()) + " pixels)";
        return false;
    }
    resultWidth = static_cast<int>(wide);
    resultHeight = static_cast<int>(high);
    return true;
}

CRect CGeometry::CropBox(int resizedWidth, int resizedHeight) const
{
    if (fit != FIT_FILL || percent || width <= 0 || height <= 0)
        return CRect(0, 0, resizedWidth, resizedHeight);
    const int boxWidth = std::min(static_cast<int>(width), resizedWidth);
    const int boxHeight = std::min(static_cast<int>(height), resizedHeight);
    const int left = (resizedWidth - boxWidth) / 2, top = (resizedHeight - boxHeight) / 2;
    return CRect(left, top, left + boxWidth, top + boxHeight);
}

void CGeometry::ReductionBox(int& boxWidth, int& boxHeight) const
{
    boxWidth = boxHeight = 0;
    if (percent || limit == LIMIT_ENLARGE_ONLY)
        return;
    // W! and xH! keep the source's other side, which a reduced decode would change.
    if (fit == FIT_EXACT && (width <= 0 || height <= 0))
        return;
    boxWidth = static_cast<int>(width);
    boxHeight = static_cast<int>(height);
    // W^ and xH^: the short side meets the size, and either side may be the short one.
    if (fit == FIT_FILL && (boxWidth == 0 || boxHeight == 0))
        boxWidth = boxHeight = std::max(boxWidth, boxHeight);
}
