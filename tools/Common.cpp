/*
 * Shared helpers of the tessera commands: they turn CIO error codes and exceptions into message
 * text, parse sizes, extensions and command-line options, load and save images with every
 * exception folded into an IOError, scale images in 256-pixel tiles, and plan and run a list of
 * input/output items. ParseOptions fills Options and then applies the pixel limit.
 * ReadWriterSettings turns the writer options into WriterSettings, PlanWriterItems derives each
 * output path from those settings, and RunBatch runs a job over the items in order, printing one
 * report or one error line per item. Which formats load, save or scale depends on TESSERA_HAVE_IO,
 * TESSERA_HAVE_BMP and TESSERA_HAVE_TRANSFORM.
 */
#include "tools/Common.h"

#if TESSERA_HAVE_BMP
#include "bmp/BmpIO.h"
#endif

#include "image/PixelLimit.h"
#include "platform/File.h"
#include "tools/Progress.h"
#include "tools/Signals.h"
#if TESSERA_HAVE_TRANSFORM
#include "transform/Scale.h"
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <set>
#include <system_error>

namespace tool {

// Every enumerator has a case and there is no default, so only a value outside the enum reaches
// "unknown error".
const char* IOErrorText(CIO::IOError error)
{
    switch (error) {
    case CIO::IOERR_NONE: return "no error";
    case CIO::IOERR_NOT_FOUND: return "file not found";
    case CIO::IOERR_BAD_FORMAT: return "not a valid or supported image file";
    case CIO::IOERR_BAD_PATH: return "invalid path (a folder on it does not exist)";
    case CIO::IOERR_NO_MEMORY: return "out of memory, disk full or read error";
    case CIO::IOERR_OPEN_FAILED: return "cannot open the file (access denied or unknown format)";
    case CIO::IOERR_CREATE_FAILED: return "cannot create the file";
    case CIO::IOERR_UNSUPPORTED_MODE: return "this format cannot hold the image's pixel mode";
    }
    return "unknown error";
}

int Fail(std::string const& subject, std::string const& reason)
{
    std::fprintf(stderr, "tessera: %s: %s\n", subject.c_str(), reason.c_str());
    // Returns 1 so a command can write `return Fail(...)`.
    return 1;
}

// The colour model gives the base name and alpha adds a suffix, e.g. "RGB+alpha"; an unnamed model
// prints as "mode N".
std::string ModeName(IMAGE_MODE mode)
{
    std::string name;
    switch (ModeColorModel(mode)) {
    case IM_GRAY: name = "grey"; break;
    case IM_INDEXED: name = "indexed"; break;
    case IM_RGB: name = "RGB"; break;
    case IM_HLS: name = "HLS"; break;
    case IM_HSV: name = "HSV"; break;
    case IM_GRAY16: name = "grey16"; break;
    case IM_RGB16: name = "RGB16"; break;
    case IM_YCC: name = "YCbCr"; break;
    case IM_CHANNELS8: name = "channels8"; break;
    case IM_CHANNELS16: name = "channels16"; break;
    case IM_CHANNELS32: name = "channels32"; break;
    case IM_CHANNELS64: name = "channels64"; break;
    case IM_MASK: name = "mask"; break;
    case IM_MASK16: name = "mask16"; break;
    default: name = "mode " + std::to_string(static_cast<int>(ModeColorModel(mode))); break;
    }
    if (ModeHasAlpha(mode))
        name += "+alpha";
    return name;
}

bool ParseSize(std::string const& text, int& width, int& height)
{
    // Splits at the first x or X: "640x480" gives 640 and 480. The width must end exactly at the x
    // and the height at the end of the text, and each must be 1 to 1000000, so "x480", "640x",
    // "640x48a" and "0x5" all fail.
    size_t x = text.find_first_of("xX");
    if (x == std::string::npos || x == 0 || x + 1 >= text.size())
        return false;
    char* end = nullptr;
    long w = std::strtol(text.c_str(), &end, 10);
    if (end != text.c_str() + x)
        return false;
    long h = std::strtol(text.c_str() + x + 1, &end, 10);
    if (*end != '\0' || w < 1 || h < 1 || w > 1000000 || h > 1000000)
        return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

std::string LowerExtension(std::string const& path)
{
    // The dot must come after the last / or \, so "dir.d/file" gives "". The result keeps the dot
    // and lowers ASCII letters only: "A.JPG" gives ".jpg", and "a.tar.gz" gives ".gz".
    size_t slash = path.find_last_of("/\\");
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    std::string ext = path.substr(dot);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

std::unique_ptr<CImage> MakeSampleImage(int width, int height)
{
    // Builds an RGB test image through one reusable 16-row strip: a red ramp along x, a green ramp
    // along y, blue rings about 12 pixels wide around the centre, and a flat 240 grey patch in the
    // top-left eighth.
    auto image = std::make_unique<CImage>(IM_RGB, width, height, 96.0);
    CPixMap strip(IM_RGB, width, 16, true);
    const double cx = width / 2.0, cy = height / 2.0;
    for (int y0 = 0; y0 < height; y0 += 16) {
        // The last strip may be shorter: a height of 40 gives strips of 16, 16 and 8 rows, and
        // strip.height shrinks so SetBuf copies only the rows filled.
        int rows = std::min(16, height - y0);
        strip.height = rows;
        for (int r = 0; r < rows; ++r) {
            unsigned char* row = strip.plane[0].data + r * strip.plane[0].rowStride;
            int y = y0 + r;
            for (int x = 0; x < width; ++x) {
                double d = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy));
                // Rings alternate every 12 pixels of distance from the centre: d from 0 to 11.99
                // is blue 200, 12 to 23.99 is 60.
                bool ring = static_cast<int>(d / 12.0) % 2 == 0;
                // The max(1, ...) avoids a division by zero for a width of 1; otherwise the last
                // column reaches 255 exactly.
                unsigned char red = static_cast<unsigned char>(255 * x / std::max(1, width - 1));
                unsigned char green = static_cast<unsigned char>(255 * y / std::max(1, height - 1));
                unsigned char blue = static_cast<unsigned char>(ring ? 200 : 60);
                if (x < width / 8 && y < height / 8) // a flat patch: long runs for RLE
                    red = green = blue = 240;
                row[3 * x] = red;
                row[3 * x + 1] = green;
                row[3 * x + 2] = blue;
            }
        }
        image->SetBuf(0, y0, strip, MM_CLIP, 1);
    }
    return image;
}

namespace {

ImagePtr LoadThrowing(std::string const& path, CIO::IOError& error, unsigned flags, std::string* text)
{
#if TESSERA_HAVE_IO
    CString found;
    // The text found in the file is asked for only when the caller wants it, and copied out only
    // on success.
    ImagePtr image(CIO::LoadImageA(CString(path), flags, error, text ? &found : nullptr));
    if (image && text)
        *text = found.str();
    return image;
#elif TESSERA_HAVE_BMP
    (void)flags;
    (void)text;
    // In a BMP-only build, any other extension is refused as OPEN_FAILED before the file is
    // opened.
    if (LowerExtension(path) != ".bmp") {
        error = CIO::IOERR_OPEN_FAILED;
        return nullptr;
    }
    return ImagePtr(CBmpIO::Load(CString(path), error));
#else
    (void)path;
    (void)flags;
    (void)text;
    error = CIO::IOERR_OPEN_FAILED;
    return nullptr;
#endif
}

bool SaveThrowing(std::string const& path, CImage& image, CIO::IOError& error, bool rle, int quality,
                  std::string const& text)
{
#if TESSERA_HAVE_IO
    unsigned flags = rle ? IOF_BMP_RLE : 0;
    return CIO::SaveImage(CString(path), image, flags, quality, error, CString(text));
#elif TESSERA_HAVE_BMP
    (void)quality;
    (void)text;
    // Other extensions report UNSUPPORTED_MODE, which SaveErrorText turns into the "no writer"
    // text because WritableExtension refuses them too.
    if (LowerExtension(path) != ".bmp") {
        error = CIO::IOERR_UNSUPPORTED_MODE;
        return false;
    }
    return CBmpIO::Save(CString(path), image, rle, error);
#else
    (void)path;
    (void)image;
    (void)rle;
    (void)quality;
    (void)text;
    error = CIO::IOERR_UNSUPPORTED_MODE;
    return false;
#endif
}

} // namespace

ImagePtr LoadImageFile(std::string const& path, CIO::IOError& error, unsigned flags, std::string* text)
{
    // Folds every exception into an error code and a null image: fileNotFound becomes NOT_FOUND,
    // other file exceptions and bad_alloc become NO_MEMORY, and anything else becomes BAD_FORMAT.
    try {
        return LoadThrowing(path, error, flags, text);
    } catch (CFileException const& e) {
        error = e.m_cause == CFileException::fileNotFound ? CIO::IOERR_NOT_FOUND : CIO::IOERR_NO_MEMORY;
    } catch (std::bad_alloc const&) {
        error = CIO::IOERR_NO_MEMORY;
    } catch (...) {
        error = CIO::IOERR_BAD_FORMAT;
    }
    return nullptr;
}

bool SaveImageFile(std::string const& path, CImage& image, CIO::IOError& error, bool rle, int quality,
                   std::string const& text)
{
    // Same folding for saves: badPath becomes BAD_PATH, and every other exception becomes
    // NO_MEMORY; the result is then false.
    try {
        return SaveThrowing(path, image, error, rle, quality, text);
    } catch (CFileException const& e) {
        // What the BMP codec reports for a full disk, and for any other failure of the
        // file object while it writes.
        error = e.m_cause == CFileException::badPath ? CIO::IOERR_BAD_PATH : CIO::IOERR_NO_MEMORY;
    } catch (...) {
        error = CIO::IOERR_NO_MEMORY;
    }
    return false;
}

// Must be called inside a catch handler: the bare `throw;` rethrows the exception being handled,
// and with none it calls std::terminate.
std::string CurrentExceptionText()
{
    try {
        throw;
    } catch (std::bad_alloc const&) {
        return "out of memory";
    } catch (CFileException const& e) {
        if (e.m_cause == CFileException::diskFull)
            return "disk full";
        // A positive operating-system error number is named by strerror; otherwise the cause
        // number is printed.
        if (e.m_lOsError > 0)
            return std::strerror(static_cast<int>(e.m_lOsError));
        return "file error (cause " + std::to_string(e.m_cause) + ")";
    } catch (std::exception const& e) {
        return e.what();
    } catch (...) {
        return "unexpected error";
    }
}

#if TESSERA_HAVE_TRANSFORM
// Fills `map` (interleaved, width x height) with the pixels of the rectangle at (x, y),
// each coordinate clamped into the image.
static void FetchClamped(CImage& image, int x, int y, CPixMap& map)
{
    const int w = image.Width(), h = image.Height();
    // Only the part of the rectangle inside the image is fetched, once; each destination pixel
    // then copies the nearest inside pixel, so the edges repeat. With x -2, a width of 5 and an
    // image 100 wide, x0 is 0 and x1 is 3, and columns 0 and 1 both copy image column 0.
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + map.width, w), y1 = std::min(y + map.height, h);
    // Bytes per pixel of the interleaved plane 0, e.g. 3 planes of 8 bits give 3.
    const int pixelBytes = image.GetPlanes() * image.GetBitsPerPlane() / 8;
    CPixMap inside(image.GetMode(), x1 - x0, y1 - y0, true);
    image.GetBuf(x0, y0, inside, MM_CLIP, 1);
    for (int r = 0; r < map.height; ++r) {
        const int sy = std::clamp(y + r, y0, y1 - 1) - y0;
        const unsigned char* srcRow = inside.plane[0].data + static_cast<long>(sy) * inside.plane[0].rowStride;
        unsigned char* dstRow = map.plane[0].data + static_cast<long>(r) * map.plane[0].rowStride;
        for (int c = 0; c < map.width; ++c) {
            const int sx = std::clamp(x + c, x0, x1 - 1) - x0;
            std::memcpy(dstRow + static_cast<long>(c) * pixelBytes, srcRow + static_cast<long>(sx) * pixelBytes,
                        pixelBytes);
        }
    }
}

#endif

ImagePtr ScaleImage(CImage& image, int width, int height, bool smooth, std::function<void(double)> const& progress)
{
#if TESSERA_HAVE_TRANSFORM
    const IMAGE_MODE mode = image.GetMode();
    // The result keeps the source's mode, DPI and LUT.
    ImagePtr result(new CImage(mode, width, height, image.GetDpi()));
    result->SetLut(image.GetLut());
    CScale scale(CSize(width, height), CSize(image.Width(), image.Height()), smooth);
    // One output tile buffer is reused; its width and height are set per tile, so edge tiles are
    // smaller, e.g. a width of 600 gives tiles 256, 256 and 88 wide.
    CPixMap out(mode, 256, 256, true);
    for (int y = 0; y < height; y += 256) {
        // Progress advances per row of tiles as y / height: it is 0 at the start and stays below
        // 1.
        if (progress)
            progress(static_cast<double>(y) / height);
        for (int x = 0; x < width; x += 256) {
            const CRect tile(x, y, std::min(x + 256, width), std::min(y + 256, height));
            CRect src;
            // GetSrcRect names the source area the tile needs, which can reach outside the image;
            // FetchClamped fills those parts from the edges.
            scale.GetSrcRect(tile, src);
            CPixMap in(mode, src.Width(), src.Height(), true);
            FetchClamped(image, src.left, src.top, in);
            out.width = tile.Width();
            out.height = tile.Height();
            // On a failed transform the partly filled result is freed with its ImagePtr and null
            // is returned.
            if (!scale.Transform(out, in))
                return nullptr;
            result->SetBuf(x, y, out, MM_CLIP, 1);
        }
    }
    return result;
#else
    (void)image;
    (void)width;
    (void)height;
    (void)smooth;
    (void)progress;
    return nullptr;
#endif
}

bool SaveWriterResult(BatchItem const& item, CImage& result, WriterSettings const& settings, std::string& report,
                      FileFailure& failure)
{
    CIO::IOError error = CIO::IOERR_NONE;
    // A failed save names the output file, not the input; on success the report reads, e.g.,
    // "a.png -> a.jpg (640 x 480, RGB)".
    if (!SaveImageFile(item.output, result, error, settings.rle, settings.quality)) {
        failure = {item.output, SaveErrorText(item.output, error, result.GetMode(), settings.loadFlags)};
        return false;
    }
    report = item.input + " -> " + item.output + " (" + std::to_string(result.Width()) + " x " +
             std::to_string(result.Height()) + ", " + ModeName(result.GetMode()) + ")\n";
    return true;
}

bool WantsHelp(std::vector<std::string> const& args)
{
    // Any "--help" or "-h" anywhere in the arguments counts, even after "--" or where an option
    // value would go.
    for (auto const& a : args)
        if (a == "--help" || a == "-h")
            return true;
    return false;
}

int UsageError(std::string const& command, std::string const& reason)
{
    std::fprintf(stderr, "tessera: %s: %s (see tessera %s --help)\n", command.c_str(), reason.c_str(),
                 command.c_str());
    return kStatusUsage;
}

bool Options::Has(std::string const& name) const
{
    for (auto const& g : given)
        if (g.first == name)
            return true;
    return false;
}

// The last occurrence wins, and an absent option gives "": "--quality 50 --quality 80" gives "80".
std::string Options::Value(std::string const& name) const
{
    std::string value;
    for (auto const& g : given)
        if (g.first == name)
            value = g.second;
    return value;
}

// The help line of --limit-pixels, also part of the writers' option lines (the texts
// are constants, so the line is joined at compile time).
#define LIMIT_PIXELS_HELP                                                                                              \
    "  --limit-pixels N    refuse images of more than N pixels (width x height) before\n"                              \
    "                      allocating them (default 268435456; also TESSERA_LIMIT_PIXELS)\n"

const OptionSpec kLimitPixelsOption{"--limit-pixels", true};
const char* const kLimitPixelsHelp = LIMIT_PIXELS_HELP;
const char* const kLimitPixelsEnv = "TESSERA_LIMIT_PIXELS";

namespace {

// A whole number of pixels, at least 1: decimal digits only (no sign, no spaces).
bool ParsePixelCount(std::string const& text, uint64_t& pixels)
{
    // Up to 20 digits and nothing else; strtoull sets ERANGE for 20-digit numbers above the 64-bit
    // maximum, and leading zeros are accepted.
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE || value < 1)
        return false;
    pixels = value;
    return true;
}

// The flag wins over the environment; without either the library's default stays.
bool ApplyPixelLimit(std::string const& command, Options const& options, int& status)
{
    std::string text, source;
    if (options.Has(kLimitPixelsOption.name)) {
        text = options.Value(kLimitPixelsOption.name);
        source = kLimitPixelsOption.name;
    } else if (const char* env = std::getenv(kLimitPixelsEnv); env && *env) {
        text = env;
        source = kLimitPixelsEnv;
    } else {
        return true;
    }
    uint64_t pixels = 0;
    if (!ParsePixelCount(text, pixels)) {
        status = UsageError(command, source + ": '" + text + "' is not a number of pixels (a whole number, 1 or more)");
        return false;
    }
    CPixelLimit::Set(pixels);
    return true;
}

} // namespace

bool WithinPixelLimit(long long width, long long height, std::string& reason)
{
    if (CPixelLimit::Allows(width, height))
        return true;
    // Example: "20000 x 20000 is larger than the pixel limit (268435456 pixels; see
    // --limit-pixels)".
    reason = std::to_string(width) + " x " + std::to_string(height) + " is larger than the pixel limit (" +
             std::to_string(CPixelLimit::Get()) + " pixels; see --limit-pixels)";
    return false;
}

bool ParseOptions(std::string const& command, std::vector<std::string> const& args,
                  std::vector<OptionSpec> const& specs, Options& options, int& status)
{
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string const& a = args[i];
        // "-", "-2.5" and anything after "--" are words, not options.
        const bool number = a.size() > 1 && (std::isdigit(static_cast<unsigned char>(a[1])) || a[1] == '.');
        const bool looksLikeOption = !optionsEnded && a.size() > 1 && a[0] == '-' && !number;
        if (!looksLikeOption) {
            options.positional.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        // "--quality=80" splits at the '=': the name is "--quality" and the value is "80".
        const size_t equals = a.find('=');
        const std::string name = a.substr(0, equals);
        const OptionSpec* found = nullptr;
        for (auto const& o : specs)
            if (o.name == name)
                found = &o;
        if (!found) {
            status = UsageError(command, "unknown option " + name);
            return false;
        }
        if (!found->takesValue) {
            if (equals != std::string::npos) {
                status = UsageError(command, name + " takes no value");
                return false;
            }
            options.given.emplace_back(name, std::string());
        } else if (equals != std::string::npos) {
            options.given.emplace_back(name, a.substr(equals + 1));
        } else if (i + 1 < args.size()) {
            // The next argument is taken as the value even when it starts with '-', so "--to -x"
            // gives "-x".
            options.given.emplace_back(name, args[++i]);
        } else {
            status = UsageError(command, name + " needs a value");
            return false;
        }
    }
    // The limit (flag or environment variable) is applied only for commands whose specs list
    // --limit-pixels, and only after every argument was accepted.
    for (auto const& o : specs)
        if (o.name == kLimitPixelsOption.name)
            return ApplyPixelLimit(command, options, status);
    return true;
}

std::vector<OptionSpec> WriterOptionSpecs()
{
    return {{"--to-rgb", false}, {"--hue-to-rgb", false}, {"--to-rgb-no-alpha", false}, {"--rle", false},
            {"--quality", true}, {"--to", true},          {"--out-dir", true}, kLimitPixelsOption};
}

const char* const kWriterOptionsHelp =
    "  --to-rgb            after loading, convert every colour model to 8-bit RGB, keep alpha\n"
    "  --hue-to-rgb        after loading, convert HLS and HSV to RGB, narrow 16-bit samples,\n"
    "                      drop alpha\n"
    "  --to-rgb-no-alpha   after loading, convert to 8-bit RGB and drop alpha\n"
    "  --rle               BMP output: run-length encode 8-bit images\n"
    "  --quality N         JPEG output: quality 1 to 100 (default 75)\n"
    "  --to EXT            several files: write EXT files (bmp, jpg, jpeg, tif, tiff)\n"
    "  --out-dir DIR       several files: write into DIR (made when missing) instead of\n"
    "                      beside each input; the output is the input's base name with\n"
    "                      the new extension\n" LIMIT_PIXELS_HELP;

bool ReadWriterSettings(std::string const& command, Options const& options, WriterSettings& settings, int& status)
{
    // The conversion flags are ORed, so several may be given together.
    if (options.Has("--to-rgb"))
        settings.loadFlags |= IOF_TO_RGB;
    if (options.Has("--hue-to-rgb"))
        settings.loadFlags |= IOF_HUE_TO_RGB;
    if (options.Has("--to-rgb-no-alpha"))
        settings.loadFlags |= IOF_TO_RGB_NO_ALPHA;
    settings.rle = options.Has("--rle");
    if (options.Has("--quality")) {
        std::string const text = options.Value("--quality");
        char* end = nullptr;
        // The whole text must be a number from 1 to 100: "" and "80%" both fail.
        long q = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || q < 1 || q > 100) {
            status = UsageError(command, "--quality takes a number from 1 to 100, not '" + text + "'");
            return false;
        }
        settings.quality = static_cast<int>(q);
    }
    // Either --to or --out-dir switches to several-file mode, even for a single input.
    settings.batch = options.Has("--to") || options.Has("--out-dir");
    if (options.Has("--to")) {
        std::string ext = options.Value("--to");
        // The dot is added when missing and the "x" prefix lets LowerExtension find it, so "jpg"
        // and ".JPG" both give ".jpg"; "" and "." give less than two characters and are refused.
        if (!ext.empty() && ext[0] != '.')
            ext = "." + ext;
        ext = LowerExtension("x" + ext);
        if (ext.size() < 2 || !WritableExtension(ext)) {
            status = UsageError(command, "--to: cannot write '" + options.Value("--to") + "' files (writable: " +
                                             WritableExtensionList() + ")");
            return false;
        }
        settings.toExtension = ext;
    }
    if (options.Has("--out-dir")) {
        settings.outDir = options.Value("--out-dir");
        if (settings.outDir.empty()) {
            status = UsageError(command, "--out-dir needs a folder name");
            return false;
        }
    }
    return true;
}

bool WritableExtension(std::string const& extension)
{
#if TESSERA_HAVE_IO
    // CIO is asked about a file name made of "x" and the extension.
    return !extension.empty() && CIO::FileformatSupported(CString("x" + extension), false);
#elif TESSERA_HAVE_BMP
    return extension == ".bmp";
#else
    (void)extension;
    return false;
#endif
}

std::string WritableExtensionList()
{
    std::string list;
    // Lists only the formats this build writes, in this fixed order.
    for (const char* ext : {".bmp", ".gif", ".jpg", ".jpeg", ".tif", ".tiff"})
        if (WritableExtension(ext))
            list += (list.empty() ? "" : ", ") + std::string(ext);
    return list.empty() ? std::string("none in this build") : list;
}

std::string NoWriterText()
{
    return "no writer for this extension (writable: " + WritableExtensionList() + ")";
}

std::string SaveErrorText(std::string const& path, CIO::IOError error, IMAGE_MODE mode, unsigned loadFlags)
{
    // UNSUPPORTED_MODE for an extension with no writer means the format is missing, not the pixel
    // mode; otherwise the mode is named with a hint, unless an RGB conversion was already asked
    // for.
    if (error == CIO::IOERR_UNSUPPORTED_MODE && !WritableExtension(LowerExtension(path)))
        return NoWriterText();
    std::string reason = IOErrorText(error);
    if (error == CIO::IOERR_UNSUPPORTED_MODE && !(loadFlags & (IOF_TO_RGB | IOF_TO_RGB_NO_ALPHA)))
        reason += " (" + ModeName(mode) + "; try --to-rgb or --to-rgb-no-alpha)";
    return reason;
}

namespace {

// A path for comparisons: absolute, with "." and ".." and symbolic links resolved as
// far as the path exists.
std::string Normal(std::string const& path)
{
    std::error_code ec;
    // weakly_canonical resolves the part of the path that exists; on any error the path is
    // returned as given, so the comparison falls back to the text.
    std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    return ec ? path : p.lexically_normal().string();
}

} // namespace

bool PlanWriterItems(std::string const& command, std::vector<std::string> const& files,
                     WriterSettings const& settings, std::vector<BatchItem>& items, int& status)
{
    items.clear();
    if (!settings.batch) {
        // Without --to or --out-dir the arguments must be exactly IN and OUT.
        if (files.size() != 2) {
            status = UsageError(command, files.size() < 2
                                             ? "expected IN and OUT"
                                             : "expected IN and OUT; use --to or --out-dir for several files");
            return false;
        }
        // Refused before any work; the name of the file is on the line, like a failed save.
        if (!WritableExtension(LowerExtension(files[1]))) {
            status = Fail(files[1], NoWriterText());
            return false;
        }
        items.push_back({files[0], files[1]});
        return true;
    }
    if (files.empty()) {
        status = UsageError(command, "no input file");
        return false;
    }
    // Inputs are normalised so "a.bmp" and "./a.bmp" count as the same file.
    std::set<std::string> inputs;
    for (auto const& f : files)
        inputs.insert(Normal(f));
    std::set<std::string> outputs;
    for (auto const& f : files) {
        namespace fs = std::filesystem;
        const fs::path in(f);
        // Without --to the input's own extension is kept: "pics/a.png --to jpg" gives
        // "pics/a.jpg", with "--out-dir out" it gives "out/a.jpg", and with neither option the
        // output would be the input itself and is refused below.
        const std::string ext = settings.toExtension.empty() ? LowerExtension(f) : settings.toExtension;
        // Only checked without --to, since ReadWriterSettings already checked an extension given
        // there.
        if (settings.toExtension.empty() && !WritableExtension(ext)) {
            status = UsageError(command, f + ": cannot write '" + ext + "' files; choose an output type with --to");
            return false;
        }
        const fs::path folder = settings.outDir.empty() ? in.parent_path() : fs::path(settings.outDir);
        const std::string out = (folder / (in.stem().string() + ext)).string();
        const std::string normal = Normal(out);
        if (inputs.count(normal)) {
            status = UsageError(command, out + " would replace an input file; choose another --out-dir or --to");
            return false;
        }
        // Two inputs with the same base name collide: "a.png" and "a.tif" with --to jpg would both
        // write "a.jpg".
        if (!outputs.insert(normal).second) {
            status = UsageError(command, "two inputs would both write " + out);
            return false;
        }
        items.push_back({f, out});
    }
    return true;
}

std::vector<BatchItem> ReadOnlyItems(std::vector<std::string> const& files)
{
    // Each input in order, with no output; the files are taken as given.
    std::vector<BatchItem> items;
    items.reserve(files.size());
    for (auto const& f : files)
        items.push_back({f, std::string()});
    return items;
}

int RunBatch(Batch const& batch, BatchJob const& job)
{
    namespace fs = std::filesystem;
    // The folder and those of its parents that do not exist yet, outermost first.
    std::vector<fs::path> made;
    if (!batch.outDir.empty()) {
        std::error_code ec;
        // Walks up from the absolute folder while the path does not exist: with "out" existing,
        // "out/new/deep" gives made = [out/new, out/new/deep].
        for (fs::path p = fs::absolute(batch.outDir, ec).lexically_normal(); !p.empty() && !fs::exists(p, ec);
             p = p.parent_path()) {
            made.insert(made.begin(), p);
            // A root is its own parent, so this break stops the walk there.
            if (p == p.parent_path())
                break;
        }
        ec.clear();
        fs::create_directories(batch.outDir, ec);
        // create_directories reports no error when the path already exists, so is_directory is
        // what catches a file of that name.
        if (ec || !fs::is_directory(batch.outDir))
            return Fail(batch.outDir, "cannot make the output folder: " +
                                          (ec ? ec.message() : std::string("a file of that name is in the way")));
    }

    // One file is not a batch: a signal ends it at once, as any other command.
    std::unique_ptr<StopBetweenFiles> gentle;
    // StopBetweenFiles lives until the function returns, so a gentle stop covers the whole loop.
    if (batch.items.size() > 1)
        gentle = std::make_unique<StopBetweenFiles>();
    // The total is the item count; item i runs from i to i + 1 on the bar.
    Progress progress(static_cast<double>(batch.items.size()));
    size_t succeeded = 0, failed = 0;
    bool interrupted = false;
    for (size_t i = 0; i < batch.items.size(); ++i) {
        // The stop is checked only before an item, so an item that has started always runs to its
        // end.
        if (StopRequested()) {
            interrupted = true;
            break;
        }
        BatchItem const& item = batch.items[i];
        const std::string label = batch.command + " " + item.input;
        progress.Update(static_cast<double>(i), label);
        std::string report;
        FileFailure failure{item.input, std::string()};
        bool ok = false;
        try {
            ok = job(item, report, failure,
                     [&](double fraction) { progress.Update(static_cast<double>(i) + fraction, label); });
        } catch (...) {
            // An exception leaves ok false and takes its text as the reason.
            failure.reason = CurrentExceptionText();
        }
        progress.Clear();
        if (ok) {
            ++succeeded;
            std::fputs(report.c_str(), stdout);
            std::fflush(stdout);
        } else {
            ++failed;
            // An empty reason is printed as "failed", so every failed item gets a line.
            Fail(failure.file, failure.reason.empty() ? std::string("failed") : failure.reason);
        }
    }
    progress.Clear();
    // With several items and a verb, e.g. "3 of 4 files converted, 1 failed".
    if (!batch.verb.empty() && batch.items.size() > 1)
        std::printf("%zu of %zu files %s%s\n", succeeded, batch.items.size(), batch.verb.c_str(),
                    failed ? (", " + std::to_string(failed) + " failed").c_str() : "");
    if (interrupted)
        std::fprintf(stderr, "tessera: %s: interrupted; %zu of %zu files done, the rest not started\n",
                     batch.command.c_str(), succeeded + failed, batch.items.size());
    // Folders made here are removed only when no item succeeded, and only while empty, so a file a
    // failed item left behind keeps its folder.
    if (succeeded == 0) {
        // Remove the folders the batch made, innermost first, when they stayed empty.
        std::error_code ec;
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            if (fs::is_empty(*it, ec) && !ec)
                fs::remove(*it, ec);
    }
    // An interruption takes precedence over failures in the exit status.
    if (interrupted)
        return kStatusInterrupted;
    return failed ? kStatusFailed : 0;
}

} // namespace tool
