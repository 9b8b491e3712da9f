// tessera raster: fills SVG path data into an anti-aliased coverage mask and saves it
// as a grey image, or paints it in a colour over a background.
//
// The outline comes from the command line ('M10 10 h20 ...'), from a text file
// (@shape.txt), or from the <path> elements of a simple SVG file (shape.svg, or an @
// file whose text starts with '<'). Path data is parsed by CSvgPath (every SVG 1.1
// command). Coordinates are pixels, y downwards.
//
// The SVG reader is deliberately small: it walks the tags of the text (comments,
// processing instructions, DOCTYPE and CDATA skipped), takes the root <svg>'s width,
// height and viewBox, and every <path> outside <defs>, <clipPath>, <mask>, <marker>,
// <pattern> and <symbol> with its d, fill and fill-rule (attributes, or the style
// attribute's properties of the same names). Paths are painted in document order;
// fill is not inherited from groups; a transform anywhere, or a viewBox that scales,
// is refused rather than drawn wrongly.
#include "image/PixelLimit.h"
#include "path/Path.h"
#include "path/SvgPath.h"
#include "pipeline/Colour.h"
#include "tools/Command.h"
#include "tools/ImageFiles.h"
#include "tools/Options.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Largest path text or SVG file read, in bytes.
constexpr size_t kMaxTextBytes = 64u << 20;

// One filled outline: path data, its rule, and its colour.
struct Shape {
    // Path data, parsed later by CSvgPath::Parse in RunRaster.
    std::string d;
    CPath::FILL_RULE rule = CPath::FR_NON_ZERO;
    // Set when the SVG gives a fill-rule, "nonzero" included, so the default rule does not replace
    // it. --evenodd or --nonzero still do.
    bool ruleGiven = false;
    tessera::Colour colour{0, 0, 0, 255}; // SVG's default fill is black
    bool filled = true;                   // fill="none": nothing to paint
};

struct Drawing {
    std::vector<Shape> shapes;
    double width = 0, height = 0; // from the root's width/height or viewBox; 0 when absent
    // The viewBox's min-x and min-y. Every path is later moved by their negatives, so the viewBox
    // corner lands at pixel (0, 0).
    double originX = 0, originY = 0;
    // Set only by SvgReader::Read. It makes the output colour rather than grey, and errors then
    // name paths by number.
    bool isSvg = false;
};

// Reads the whole file as bytes. The size is found by seeking to the end, so a file over
// kMaxTextBytes is refused before any memory is allocated for it.
bool ReadText(std::string const& path, std::string& text, std::string& reason)
{
    reason = tool::OpenFailureText(path);
    // A non-empty text from OpenFailureText stops the read before the file is opened.
    if (!reason.empty())
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        reason = "cannot be read";
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff length = in.tellg();
    // tellg gives -1 when the size cannot be found.
    if (length < 0 || static_cast<unsigned long long>(length) > kMaxTextBytes) {
        reason = length < 0 ? "cannot be read" : "the file is larger than 64 MiB";
        return false;
    }
    in.seekg(0);
    text.resize(static_cast<size_t>(length));
    // An empty file skips the read and leaves text empty, which counts as success.
    if (length && !in.read(&text[0], length)) {
        reason = "read error";
        return false;
    }
    return true;
}

// --- The SVG reader ----------------------------------------------------------------

// Decodes the five named entities and numeric character references below 128; any
// other reference stays as written (path data and colours never need one).
std::string DecodeEntities(std::string const& v)
{
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '&') {
            out += v[i];
            continue;
        }
        size_t semi = v.find(';', i);
        // A reference is only looked for up to 10 characters past the '&', so "&amp;" fits. A '&'
        // with no ';' in reach is kept literally.
        if (semi == std::string::npos || semi - i > 10) {
            out += v[i];
            continue;
        }
        std::string name = v.substr(i + 1, semi - i - 1);
        static const char* const named[][2] = {{"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}};
        bool done = false;
        for (auto const& n : named)
            if (name == n[0]) {
                out += n[1];
                done = true;
            }
        // "&#65;" and "&#x41;" both give 'A'. Zero, 128 and above, or trailing characters such as
        // in "&#6z;" leave the '&' literal, and the rest is then copied character by character.
        if (!done && name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x';
            char* end = nullptr;
            long c = std::strtol(name.c_str() + (hex ? 2 : 1), &end, hex ? 16 : 10);
            if (end && *end == '\0' && c > 0 && c < 128) {
                out += static_cast<char>(c);
                done = true;
            }
        }
        // On success i jumps to the ';', and the loop's ++i moves past it.
        if (done)
            i = semi;
        else
            out += v[i];
    }
    return out;
}

std::string Trim(std::string const& s)
{
    size_t a = 0, b = s.size();
    // Bytes are cast to unsigned char so that values above 0x7F are valid arguments to isspace.
    while (a < b && std::isspace(static_cast<unsigned char>(s[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1])))
        --b;
    return s.substr(a, b - a);
}

struct Tag {
    std::string name; // "" for text between tags
    bool closing = false;
    bool selfClosing = false;
    std::vector<std::pair<std::string, std::string>> attributes;

    // The first attribute with the key wins, so a repeated attribute keeps its first value. value
    // is left untouched when the key is absent.
    bool Get(const char* key, std::string& value) const
    {
        for (auto const& a : attributes)
            if (a.first == key) {
                value = a.second;
                return true;
            }
        return false;
    }
};

// Walks the SVG text once from offset 0, keeping the read position in `pos`. Read pulls tags with
// Next, uses Name, SkipSpaces and Skip for the lexing, and fills the Drawing through RootSize and
// PathShape.
class SvgReader {
public:
    explicit SvgReader(std::string const& text) : s(text) {}

    bool Read(Drawing& drawing, std::string& reason)
    {
        drawing.isSvg = true;
        bool sawRoot = false;
        // Example: in <defs><g><path/></g></defs><path/>, the first path is at depth 1 and is
        // skipped, and the second is drawn. Tags other than the six containers do not change the
        // depth.
        int hidden = 0; // depth inside elements whose content is not drawn
        Tag tag;
        while (Next(tag, reason)) {
            if (tag.name.empty())
                continue;
            const std::string& n = tag.name;
            const bool container =
                n == "defs" || n == "clipPath" || n == "mask" || n == "marker" || n == "pattern" || n == "symbol";
            if (tag.closing) {
                // The depth only drops while positive, so a stray </defs> cannot make it negative.
                if (container && hidden > 0)
                    --hidden;
                continue;
            }
            // A self-closing container such as <defs/> has no content, so it does not change the
            // depth. Container tags themselves never reach the transform test below.
            if (container && !tag.selfClosing) {
                ++hidden;
                continue;
            }
            std::string value;
            // A visible element with a transform, <svg> and <g> included, ends the read, because
            // the shapes under it would land in the wrong place.
            if (hidden == 0 && tag.Get("transform", value))
                return Fail(reason, "<" + n + "> has a transform, which this reader does not apply");
            // Only the first <svg> sets the size. A nested <svg> is passed over with its size
            // ignored, and the paths inside it are drawn like any others.
            if (n == "svg" && !sawRoot) {
                sawRoot = true;
                if (!RootSize(tag, drawing, reason))
                    return false;
            } else if (n == "path" && hidden == 0) {
                if (!sawRoot)
                    return Fail(reason, "a <path> before the <svg> element");
                Shape shape;
                if (!PathShape(tag, shape, reason))
                    return false;
                drawing.shapes.push_back(shape);
            }
        }
        // Next returns false both at the end of the text, with reason empty, and on a damaged tag,
        // with reason set; this test tells the two apart.
        if (!reason.empty())
            return false;
        if (!sawRoot)
            return Fail(reason, "no <svg> element");
        if (drawing.shapes.empty())
            return Fail(reason, "no <path> element with a d attribute");
        return true;
    }

private:
    static bool Fail(std::string& reason, std::string const& what)
    {
        reason = "SVG: " + what;
        return false;
    }

    // The next tag; false at the end of the text (reason empty) or on a damaged tag.
    bool Next(Tag& tag, std::string& reason)
    {
        tag = Tag();
        for (;;) {
            // The scan jumps from '<' to '<', so text between tags, such as character data, is
            // never read.
            size_t lt = s.find('<', pos);
            if (lt == std::string::npos) {
                pos = s.size();
                return false;
            }
            pos = lt;
            // The longer openings are tested before "<!", so a comment or CDATA section is skipped
            // to its own terminator rather than to its first '>'.
            if (s.compare(pos, 4, "<!--") == 0)
                pos = Skip("-->");
            else if (s.compare(pos, 9, "<![CDATA[") == 0)
                pos = Skip("]]>");
            else if (s.compare(pos, 2, "<?") == 0)
                pos = Skip("?>");
            else if (s.compare(pos, 2, "<!") == 0)
                pos = Skip(">");
            else
                break;
            if (pos == std::string::npos) {
                pos = s.size();
                return Fail(reason, "a comment or declaration is not closed");
            }
        }
        ++pos;
        if (pos < s.size() && s[pos] == '/') {
            tag.closing = true;
            ++pos;
        }
        tag.name = Name();
        if (tag.name.empty())
            return Fail(reason, "a tag without a name at offset " + std::to_string(pos));
        // Each attribute must be name = "value" or name = 'value'. A bare name or an unquoted
        // value fails the whole read.
        for (;;) {
            SkipSpaces();
            if (pos >= s.size())
                return Fail(reason, "the tag <" + tag.name + "> is not closed");
            if (s[pos] == '>') {
                ++pos;
                return true;
            }
            if (s.compare(pos, 2, "/>") == 0) {
                pos += 2;
                tag.selfClosing = true;
                return true;
            }
            std::string key = Name();
            SkipSpaces();
            if (key.empty() || pos >= s.size() || s[pos] != '=')
                return Fail(reason, "a damaged attribute in <" + tag.name + "> at offset " + std::to_string(pos));
            ++pos;
            SkipSpaces();
            if (pos >= s.size() || (s[pos] != '"' && s[pos] != '\''))
                return Fail(reason, "an attribute value without quotes in <" + tag.name + ">");
            const char quote = s[pos++];
            // The value ends at the next matching quote, so a '>' or the other quote inside it
            // belongs to the value.
            size_t end = s.find(quote, pos);
            if (end == std::string::npos)
                return Fail(reason, "an attribute value is not closed in <" + tag.name + ">");
            tag.attributes.emplace_back(key, DecodeEntities(s.substr(pos, end - pos)));
            pos = end + 1;
        }
    }

    // Searches from two characters past the '<' so that the opening's own characters are not taken
    // as the end. Returns the position just after the terminator, or npos when there is none.
    size_t Skip(const char* end)
    {
        size_t at = s.find(end, pos + 2);
        return at == std::string::npos ? at : at + std::strlen(end);
    }
    void SkipSpaces()
    {
        while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos])))
            ++pos;
    }
    std::string Name()
    {
        size_t start = pos;
        // Names take letters, digits and ":_-.", so a prefixed tag such as "svg:path" is one name
        // and does not match "path".
        while (pos < s.size() && (std::isalnum(static_cast<unsigned char>(s[pos])) || std::strchr(":_-.", s[pos])))
            ++pos;
        return s.substr(start, pos - start);
    }

    // A length in pixels: a number, optionally followed by "px".
    static bool Length(std::string const& text, double& v)
    {
        // "100px" gives 100. "100%", "10mm", "px" or an empty string fail. The value must be above
        // 0 and at most 32767.
        std::string t = Trim(text);
        if (t.size() > 2 && t.compare(t.size() - 2, 2, "px") == 0)
            t.resize(t.size() - 2);
        char* end = nullptr;
        v = std::strtod(t.c_str(), &end);
        return !t.empty() && end && *end == '\0' && v > 0 && v <= 32767;
    }

    static bool RootSize(Tag const& tag, Drawing& drawing, std::string& reason)
    {
        std::string w, h, box;
        const bool hasW = tag.Get("width", w), hasH = tag.Get("height", h);
        // A width or height that is present but not a pixel length fails; an absent one leaves the
        // Drawing's 0.
        if ((hasW && !Length(w, drawing.width)) || (hasH && !Length(h, drawing.height)))
            return Fail(reason, "width and height must be lengths in pixels from 1 to 32767");
        if (tag.Get("viewBox", box)) {
            // Commas become spaces, so "0,0,100,100" reads like "0 0 100 100".
            for (char& c : box)
                if (c == ',')
                    c = ' ';
            std::istringstream in(box);
            double x = 0, y = 0, bw = 0, bh = 0;
            if (!(in >> x >> y >> bw >> bh) || !(bw > 0) || !(bh > 0) || !(std::fabs(x) <= 32767) ||
                !(std::fabs(y) <= 32767) || bw > 32767 || bh > 32767)
                return Fail(reason, "the viewBox is not four numbers with a positive size");
            // Only a viewBox that moves the origin: one of its units is one pixel.
            if ((hasW && std::fabs(drawing.width - bw) > 1e-9) || (hasH && std::fabs(drawing.height - bh) > 1e-9))
                return Fail(reason, "a viewBox that scales the drawing is not supported");
            // The viewBox size replaces width and height, which match it within 1e-9 when given,
            // and supplies them when not.
            drawing.width = bw;
            drawing.height = bh;
            drawing.originX = x;
            drawing.originY = y;
        }
        return true;
    }

    static bool PathShape(Tag const& tag, Shape& shape, std::string& reason)
    {
        if (!tag.Get("d", shape.d))
            return Fail(reason, "a <path> without a d attribute");
        std::string fill, rule, style;
        bool hasFill = tag.Get("fill", fill), hasRule = tag.Get("fill-rule", rule);
        if (tag.Get("style", style)) { // properties override attributes
            std::istringstream in(style);
            std::string item;
            // Declarations are split at ';'. Those without a ':' are skipped, and a later fill or
            // fill-rule overwrites an earlier one.
            while (std::getline(in, item, ';')) {
                size_t colon = item.find(':');
                if (colon == std::string::npos)
                    continue;
                std::string key = Trim(item.substr(0, colon)), value = Trim(item.substr(colon + 1));
                if (key == "fill") {
                    fill = value;
                    hasFill = true;
                } else if (key == "fill-rule") {
                    rule = value;
                    hasRule = true;
                }
            }
        }
        if (hasRule) {
            rule = Trim(rule);
            // After trimming, only "evenodd" and "nonzero" are taken. "nonzero" leaves the shape's
            // default rule and still marks it as given.
            if (rule == "evenodd")
                shape.rule = CPath::FR_EVEN_ODD;
            else if (rule != "nonzero")
                return Fail(reason, "fill-rule '" + rule + "' is not nonzero or evenodd");
            shape.ruleGiven = true;
        }
        if (hasFill) {
            fill = Trim(fill);
            std::string message;
            if (fill == "none") {
                shape.filled = false;
            } else if (!tessera::ParseColour(fill, shape.colour, message)) {
                return Fail(reason, "fill '" + fill + "' is not a colour this reader takes (a name, #rgb, " +
                                        "#rrggbb or rgb(r, g, b))");
            }
        }
        return true;
    }

    std::string const& s;
    size_t pos = 0;
};

// --- Painting ------------------------------------------------------------------------

// Paints colour over the RGB or ARGB image where mask (w x h at left, top) covers,
// source alpha = coverage * colour alpha, by the "over" operator on straight alpha.
void Paint(CImage& image, bool alpha, unsigned char const* mask, CRect const& box, tessera::Colour const& colour)
{
    // w is the mask's row length: mask row y - top starts at (y - top) * w.
    const int w = box.right - box.left;
    const int step = alpha ? 4 : 3;
    const double c[3] = {double(colour.red), double(colour.green), double(colour.blue)};
    for (int y = box.top; y < box.bottom; ++y) {
        unsigned char* row = image.StoreRow(y);
        unsigned char const* m = mask + size_t(y - box.top) * w;
        for (int x = box.left; x < box.right; ++x) {
            const int cover = m[x - box.left];
            if (!cover)
                continue;
            // s is the source alpha. Coverage 255 with an opaque colour gives 1, and coverage 128
            // gives about 0.502.
            const double s = cover / 255.0 * (colour.alpha / 255.0);
            unsigned char* p = row + size_t(x) * step;
            // With alpha, a pixel holds alpha first and then red, green and blue, the layout
            // RunRaster's background loop writes.
            const double da = alpha ? p[0] / 255.0 : 1.0;
            const double oa = s + da * (1 - s);
            unsigned char* rgb = alpha ? p + 1 : p;
            for (int k = 0; k < 3; ++k) {
                // The "over" blend: the colour weighted by s plus the old colour weighted by da *
                // (1 - s), divided by the new alpha. Colour 200 at s = 0.5 over a transparent
                // pixel gives oa = 0.5, v = 200 and alpha byte 128. Over opaque 255 it gives
                // 227.5, stored as 228.
                double v = oa > 0 ? (c[k] * s + rgb[k] * da * (1 - s)) / oa : 0;
                rgb[k] = static_cast<unsigned char>(std::lround(std::min(255.0, std::max(0.0, v))));
            }
            if (alpha)
                p[0] = static_cast<unsigned char>(std::lround(oa * 255));
        }
    }
}

int RunRaster(std::vector<std::string> const& args)
{
    tool::Options options;
    int status = 0;
    if (!tool::ParseOptions("raster", args,
                            {{"--size", true},
                             {"--evenodd", false},
                             {"--nonzero", false},
                             {"--level", true},
                             {"--fill", true},
                             {"--background", true},
                             tool::kLimitPixelsOption},
                            options, status))
        return status;
    if (options.Has("--evenodd") && options.Has("--nonzero"))
        return tool::UsageError("raster", "--evenodd and --nonzero exclude each other");
    // Sub-scanlines per pixel row, passed to Rasterize. --level must be a whole number from 1 to
    // 16 with nothing after it.
    int level = 16;
    if (options.Has("--level")) {
        const std::string value = options.Value("--level");
        char* end = nullptr;
        long l = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || l < 1 || l > 16)
            return tool::UsageError("raster", "--level: '" + value + "' is not a level from 1 to 16");
        level = static_cast<int>(l);
    }
    tessera::Colour fill{255, 255, 255, 255}, background{255, 255, 255, 255};
    std::string message;
    if (options.Has("--fill") && !tessera::ParseColour(options.Value("--fill"), fill, message))
        return tool::UsageError("raster", "--fill: " + message);
    if (options.Has("--background") && !tessera::ParseColour(options.Value("--background"), background, message))
        return tool::UsageError("raster", "--background: " + message);
    if (options.positional.size() != 2)
        return tool::UsageError("raster", "expected an SVG path (or @FILE, or an .svg file) and an output file");
    std::string const& source = options.positional[0];
    std::string const& out = options.positional[1];

    // The drawing: path data from the argument or a file, or an SVG file's paths.
    Drawing drawing;
    std::string file; // the file read, for messages
    {
        std::string text;
        bool svgFile = false;
        // "@FILE" is always read from the file, and a name ending in .svg is read as SVG. Any
        // other argument is the path data itself.
        if (!source.empty() && source[0] == '@') {
            file = source.substr(1);
        } else if (tool::LowerExtension(source) == ".svg") {
            file = source;
            svgFile = true;
        }
        if (!file.empty()) {
            std::string reason;
            if (!ReadText(file, text, reason))
                return tool::Fail(file, reason);
            // An @ file counts as SVG when its first non-space character within the first 256
            // bytes is '<'.
            const std::string start = Trim(text.substr(0, 256));
            svgFile = svgFile || (!start.empty() && start[0] == '<');
        } else {
            text = source;
        }
        if (svgFile) {
            std::string reason;
            if (!SvgReader(text).Read(drawing, reason))
                return tool::Fail(file, reason);
        } else {
            Shape shape;
            shape.d = text;
            drawing.shapes.push_back(shape);
        }
    }
    // Plain path data without --fill gives the grey mask, where a background colour would have
    // nothing to go under.
    if (!drawing.isSvg && options.Has("--background") && !options.Has("--fill"))
        return tool::UsageError("raster", "--background needs --fill (or an SVG file)");
    if (options.Has("--fill"))
        for (Shape& shape : drawing.shapes)
            shape.colour = fill;        // fill="none" stays unpainted
    // With neither option given, only shapes without a fill-rule of their own are set, to
    // non-zero.
    for (Shape& shape : drawing.shapes) // the command line's rule wins over the file's
        if (options.Has("--evenodd") || options.Has("--nonzero") || !shape.ruleGiven)
            shape.rule = options.Has("--evenodd") ? CPath::FR_EVEN_ODD : CPath::FR_NON_ZERO;

    int width = 0, height = 0;
    // --size wins over the SVG's own size. Otherwise the SVG's width and height round up, so 100.5
    // x 40 gives 101 x 40.
    if (options.Has("--size")) {
        const std::string size = options.Value("--size");
        if (!tool::ParseSize(size, width, height) || width > 32767 || height > 32767)
            return tool::UsageError("raster", "--size: '" + size + "' is not a size from 1x1 to 32767x32767");
    } else if (drawing.width > 0 && drawing.height > 0) {
        width = static_cast<int>(std::ceil(drawing.width));
        height = static_cast<int>(std::ceil(drawing.height));
    } else {
        return tool::UsageError("raster", drawing.isSvg ? "--size WxH is required (the SVG gives no width and height)"
                                                        : "--size WxH is required");
    }
    const std::string sizeText = std::to_string(width) + "x" + std::to_string(height);
    // The mask and the image are allocated whole: the pixel limit applies to them.
    std::string tooLarge;
    // Checked before anything the size of the image is allocated.
    if (!tool::WithinPixelLimit(width, height, tooLarge))
        return tool::UsageError("raster", "--size: " + tooLarge);

    // Every path is parsed before any pixel is drawn. In SVG mode a failure names the path by its
    // 1-based position.
    std::vector<CPath> paths(drawing.shapes.size());
    for (size_t i = 0; i < drawing.shapes.size(); ++i) {
        std::string reason;
        if (!CSvgPath::Parse(drawing.shapes[i].d, paths[i], &reason)) {
            if (drawing.isSvg)
                return tool::Fail(file, "path " + std::to_string(i + 1) + ": " + reason);
            if (!file.empty())
                return tool::Fail(file, reason);
            return tool::UsageError("raster", "bad SVG path: " + reason);
        }
        // The viewBox's origin is the image's top-left corner.
        if (drawing.originX != 0 || drawing.originY != 0)
            paths[i].Translate(static_cast<int>(std::lround(-drawing.originX * 65536)),
                               static_cast<int>(std::lround(-drawing.originY * 65536)));
    }
    // The output format is checked before rendering, so a bad extension fails before any work is
    // done.
    if (!tool::WritableExtension(tool::LowerExtension(out)))
        return tool::Fail(out, tool::NoWriterText());

    // Grey only for plain path data without --fill; an SVG always gives colour. Alpha is added
    // when the background is not fully opaque, such as 'none'.
    const bool grey = !drawing.isSvg && !options.Has("--fill");
    const bool alpha = !grey && background.alpha != 255;
    const IMAGE_MODE mode = grey ? IM_GRAY : alpha ? IMAGE_MODE(IM_RGB | IM_ALPHA) : IM_RGB;
    try {
        if (grey) {
            // In grey mode there is exactly one shape, from the argument or the @ file, rasterized
            // over the whole image.
            CPixMap mask(IM_GRAY, width, height, false);
            if (!paths[0].Rasterize(CRect(0, 0, width, height), mask, drawing.shapes[0].rule, level))
                return tool::Fail(out, "the path could not be rasterized");
            CImage image(IM_GRAY, width, height, 72.0);
            image.SetBuf(0, 0, mask, MM_CLIP, 1);
            tool::FileFailure failure;
            if (!tool::SaveImageFile(out, image, failure))
                return tool::Fail(failure.file, failure.reason);
        } else {
            CImage image(mode, width, height, 72.0);
            // Every pixel gets the background first, alpha first in the with-alpha layout that
            // Paint expects.
            for (int y = 0; y < height; ++y) {
                unsigned char* row = image.StoreRow(y);
                for (int x = 0; x < width; ++x) {
                    if (alpha) {
                        row[4 * x] = background.alpha;
                        row[4 * x + 1] = background.red;
                        row[4 * x + 2] = background.green;
                        row[4 * x + 3] = background.blue;
                    } else {
                        row[3 * x] = background.red;
                        row[3 * x + 1] = background.green;
                        row[3 * x + 2] = background.blue;
                    }
                }
            }
            std::vector<unsigned char> mask;
            for (size_t i = 0; i < paths.size(); ++i) {
                Shape const& shape = drawing.shapes[i];
                // Shapes with fill="none" or a fully transparent colour change nothing and are
                // skipped.
                if (!shape.filled || shape.colour.alpha == 0)
                    continue;
                // Only the pixels the outline can touch: its box within the image.
                CRect box = paths[i].GetBoundingBox();
                // The box is clipped to the image, and a shape entirely outside it is skipped.
                box.left = std::max(0, static_cast<int>(box.left));
                box.top = std::max(0, static_cast<int>(box.top));
                box.right = std::min(width, static_cast<int>(box.right));
                box.bottom = std::min(height, static_cast<int>(box.bottom));
                if (box.right <= box.left || box.bottom <= box.top)
                    continue;
                const int w = box.right - box.left, h = box.bottom - box.top;
                // The buffer is reused across shapes, so assign both resizes it to this box and
                // clears it to zero coverage.
                mask.assign(size_t(w) * h, 0);
                if (!paths[i].Rasterize(box, mask.data(), 1, w, shape.rule, level))
                    return tool::Fail(out, "the path could not be rasterized");
                // Shapes are painted in document order, so later ones cover earlier ones.
                Paint(image, alpha, mask.data(), box, shape.colour);
            }
            tool::FileFailure failure;
            if (!tool::SaveImageFile(out, image, failure))
                return tool::Fail(failure.file, failure.reason);
        }
    } catch (std::bad_alloc const&) {
        return tool::Fail(out, "out of memory for a " + sizeText + " image");
    }
    // On success, prints the output name, its size and the mode it was saved in.
    std::printf("%s (%d x %d, %s)\n", out.c_str(), width, height, tool::ModeName(mode).c_str());
    return 0;
}

tool::CommandRegistrar registrar({
    "raster",
    "fill an SVG path into an anti-aliased mask, or paint it in a colour",
    std::string("usage: tessera raster 'SVG-PATH' OUT --size WxH [--fill COLOR [--background COLOR]]\n"
                "       tessera raster @PATH.txt OUT --size WxH [...]\n"
                "       tessera raster DRAWING.svg OUT [--size WxH] [--fill COLOR] [--background COLOR]\n"
                "       [--evenodd|--nonzero] [--level L]\n"
                "\n"
                "Fills the outline given as SVG path data, in pixels with y downwards. Without\n"
                "--fill it saves the coverage as a grey image (0 outside, 255 inside); with --fill\n"
                "it paints that colour over the background (RGB, or RGBA when the background is\n"
                "not opaque). The format is OUT's extension.\n"
                "\n"
                "Path commands: every command of SVG 1.1, M L H V C S Q T A Z, absolute and\n"
                "relative; quadratics are drawn exactly, arcs within 1/16 pixel.\n"
                "\n"
                "@FILE reads the path data from a file. An .svg file (or an @FILE starting with '<')\n"
                "is read for its <path> elements, painted in order with their fill colour (black\n"
                "when not given, --fill replaces it; fill=\"none\" is not painted) and fill-rule;\n"
                "its width and height (or viewBox) give the size when --size is absent. Transforms,\n"
                "a scaling viewBox and fills other than plain colours are refused.\n"
                "\n"
                "Options:\n"
                "  --size WxH          size of the image in pixels (at most 32767 each)\n"
                "  --fill COLOR        paint in this colour (white, #f80, #rrggbbaa, rgb(r, g, b))\n"
                "  --background COLOR  what the fill is painted over (default white; 'none' for\n"
                "                      transparent)\n"
                "  --evenodd           fill by the even-odd rule\n"
                "  --nonzero           fill by the non-zero rule (the default)\n"
                "  --level L           sub-scanlines per pixel row, 1 to 16 (default 16)\n") +
        tool::kLimitPixelsHelp +
        "\n"
        "Examples:\n"
        "  tessera raster 'M10 10 H90 V90 H10 Z M30 30 v40 h40 v-40 z' mask.bmp --size 100x100 --evenodd\n"
        "  tessera raster 'M50 10 A40 40 0 1 1 49.9 10 Z' dot.png --size 100x100 --fill navy --background none\n"
        "  tessera raster logo.svg logo.png\n",
    RunRaster,
});

} // namespace
