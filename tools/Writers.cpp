#include "tools/Writers.h"

#include "image/codec_file.h"
#include "tools/Colour.h"
#include "tools/ImageFiles.h"
#include "tools/Inputs.h"
#include "tools/Messages.h"

#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>
#include <unistd.h>

namespace tool {

std::vector<OptionSpec> WriterOptionSpecs()
{
    return {{"--to-rgb", false},
            {"--hue-to-rgb", false},
            {"--to-rgb-no-alpha", false},
            {"--rle", false},
            {"--quality", true},
            {"--lossless", false},
            {"--compression", true},
            {"--strip", false},
            {"--background", true},
            {"--no-auto-orient", false},
            {"--strict", false},
            {"--to", true},
            {"--out-dir", true},
            kRecursiveOption,
            kLimitPixelsOption};
}

const char* const kWriterOptionsHelp =
    "  --to-rgb            after loading, convert every colour model to 8-bit RGB, keep alpha\n"
    "  --hue-to-rgb        after loading, convert HLS and HSV to RGB, narrow 16-bit samples,\n"
    "                      drop alpha\n"
    "  --to-rgb-no-alpha   after loading, convert to 8-bit RGB and drop alpha\n"
    "  --no-auto-orient    keep the pixels as stored; by default a photo's EXIF orientation\n"
    "                      turns them upright (and the output's orientation becomes 1)\n"
    "  --strict            a file whose data ends early (a cut GIF, JPEG or TIFF) fails;\n"
    "                      by default its rows that arrived are used, with a notice\n"
    "  --rle               BMP output: run-length encode 8-bit images\n"
    "  --quality N         JPEG and WebP output: quality 1 to 100 (JPEG default 75, WebP 90)\n"
    "  --lossless          WebP output: lossless\n"
    "  --compression N     PNG output: zlib level 0 (none) to 9 (smallest)\n"
    "  --strip             write no metadata; by default EXIF, ICC profile, XMP and comment\n"
    "                      go to every output format that holds them\n"
    "  --background COLOR  what alpha is flattened onto for formats without alpha (BMP,\n"
    "                      JPEG): a name, #rrggbb or #rrggbbaa (default white)\n"
    "  --to EXT            several files: write EXT files (bmp, gif, jpg, png, tif, webp);\n"
    "                      with OUT '-', the format written to standard output\n"
    "  --out-dir DIR       several files: write into DIR (made when missing) instead of\n"
    "                      beside each input; the output is the input's base name with\n"
    "                      the new extension\n"
    "  -r, --recursive     a folder given as input: its subfolders too, recreated under\n"
    "                      --out-dir\n" TESSERA_JOBS_HELP TESSERA_LIMIT_PIXELS_HELP;

bool ReadWriterSettings(std::string const& command, Options const& options, WriterSettings& settings, int& status)
{
    if (options.Has("--to-rgb"))
        settings.load.flags |= IOF_TO_RGB;
    if (options.Has("--hue-to-rgb"))
        settings.load.flags |= IOF_HUE_TO_RGB;
    if (options.Has("--to-rgb-no-alpha"))
        settings.load.flags |= IOF_TO_RGB_NO_ALPHA;
    settings.load.autoOrient = !options.Has("--no-auto-orient");
    settings.load.strict = options.Has("--strict");
    settings.save.rle = options.Has("--rle");
    settings.save.lossless = options.Has("--lossless");
    settings.save.strip = options.Has("--strip");
    if (options.Has("--compression")) {
        std::string const text = options.Value("--compression");
        if (text.size() != 1 || text[0] < '0' || text[0] > '9') {
            status = UsageError(command, "--compression: '" + text + "' is not a level from 0 to 9");
            return false;
        }
        settings.save.compression = text[0] - '0';
    }
    if (options.Has("--background")) {
        Colour colour;
        std::string message;
        if (!ParseColour(options.Value("--background"), colour, message)) {
            status = UsageError(command, "--background: " + message);
            return false;
        }
        // Flattening leaves no alpha: a background that is not opaque has no meaning.
        if (colour.alpha != 255) {
            status = UsageError(command, "--background: the background must be opaque");
            return false;
        }
        settings.save.background = ToCColor(colour);
    }
    if (options.Has("--quality")) {
        std::string const text = options.Value("--quality");
        char* end = nullptr;
        long q = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || q < 1 || q > 100) {
            status = UsageError(command, "--quality: '" + text + "' is not a number from 1 to 100");
            return false;
        }
        settings.save.quality = static_cast<int>(q);
    }
    settings.batch = options.Has("--to") || options.Has("--out-dir");
    // IN - with --to EXT: one file to standard output, not a batch.
    auto const& files = options.positional;
    if (files.size() == 2 && files[1] == kStandardStream && !options.Has("--out-dir"))
        settings.batch = false;
    if (options.Has("--to")) {
        std::string ext = options.Value("--to");
        if (!ext.empty() && ext[0] != '.')
            ext = "." + ext;
        ext = LowerExtension("x" + ext);
        if (ext.size() < 2 || !WritableExtension(ext)) {
            status =
                UsageError(command, "--to: '" + options.Value("--to") +
                                        "' is not a type the tool writes (writable: " + WritableExtensionList() + ")");
            return false;
        }
        settings.toExtension = ext;
        settings.save.streamExtension = ext;
    }
    if (options.Has("--out-dir")) {
        settings.outDir = options.Value("--out-dir");
        if (settings.outDir.empty()) {
            status = UsageError(command, "--out-dir needs a value");
            return false;
        }
    }
    return true;
}

namespace {

// A path for comparisons: absolute, with "." and ".." and symbolic links resolved as
// far as the path exists.
std::string Normal(std::string const& path)
{
    std::error_code ec;
    std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    return ec ? path : p.lexically_normal().string();
}

} // namespace

bool PlanWriterItems(std::string const& command, std::vector<std::string> const& files, WriterSettings const& settings,
                     std::vector<BatchItem>& items, int& status)
{
    items.clear();
    if (!settings.batch) {
        if (files.size() != 2) {
            status =
                UsageError(command, files.size() < 2 ? "expected IN and OUT"
                                                     : "expected IN and OUT; use --to or --out-dir for several files");
            return false;
        }
        if (files[1] == kStandardStream) {
            if (settings.toExtension.empty()) {
                status = UsageError(command, "standard output (-) needs --to EXT for its format");
                return false;
            }
            if (isatty(STDOUT_FILENO)) {
                status = Fail(kStandardOutputName, "is a terminal; redirect it to a file or a pipe");
                return false;
            }
        } else if (!WritableExtension(LowerExtension(files[1]))) {
            // Refused before any work; the name of the file is on the line, like a failed save.
            status = Fail(files[1], NoWriterText());
            return false;
        }
        items.push_back({files[0], files[1]});
        return true;
    }
    if (files.empty()) {
        status = UsageError(command, kNoInputText);
        return false;
    }
    for (auto const& f : files) {
        if (f == kStandardStream) {
            status = UsageError(command, "standard input (-) is read only in the form " + command + " - OUT");
            return false;
        }
    }
    const std::vector<InputFile> expanded = ExpandInputs(files, RecursiveInputs());
    std::set<std::string> inputs;
    for (auto const& f : expanded)
        inputs.insert(Normal(f.path));
    std::set<std::string> outputs;
    for (auto const& input : expanded) {
        namespace fs = std::filesystem;
        std::string const& f = input.path;
        const fs::path in(f);
        const std::string ext = settings.toExtension.empty() ? LowerExtension(f) : settings.toExtension;
        if (settings.toExtension.empty() && !WritableExtension(ext)) {
            status = UsageError(command, f + ": cannot write '" + ext + "' files; choose an output type with --to");
            return false;
        }
        // Beside the input, or under --out-dir at the input's place in the folder given.
        const fs::path folder = settings.outDir.empty()
                                    ? in.parent_path()
                                    : fs::path(settings.outDir) / fs::path(input.relative).parent_path();
        const std::string out = (folder / (in.stem().string() + ext)).lexically_normal().string();
        const std::string normal = Normal(out);
        if (inputs.count(normal)) {
            status = UsageError(command, out + " would replace an input file; choose another --out-dir or --to");
            return false;
        }
        if (!outputs.insert(normal).second) {
            status = UsageError(command, "two inputs would both write " + out);
            return false;
        }
        items.push_back({f, out});
    }
    return true;
}

namespace {

// Bytes already encoded for path, written as CImageFile::Save writes its own: through
// a temporary file put in place at the end, the operating system's reason on failure.
bool SaveEncoded(std::string const& path, std::vector<unsigned char> const& bytes, FileFailure& failure)
{
    CImageError::IOError error = CImageError::IOERR_NONE;
    std::string reason;
    if (WriteWholeFile(CString(path), bytes.data(), bytes.size(), error, &reason))
        return true;
    failure = {path, reason.empty() ? IOErrorText(error) : reason};
    return false;
}

} // namespace

bool SaveWriterResult(BatchItem const& item, CImage& result, CImageMetadata const& metadata,
                      WriterSettings const& settings, std::string& report, FileFailure& failure,
                      std::vector<unsigned char> const* encoded)
{
    namespace fs = std::filesystem;
    if (item.output == kStandardStream) // the image is all that goes to standard output
        return SaveOutput(item.output, result, &metadata, settings.save, failure);
    // A subfolder of --out-dir for an input found in a subfolder (-r): made here, and
    // removed again when the save fails and leaves it empty.
    std::vector<fs::path> made;
    if (!settings.outDir.empty()) {
        std::error_code ec;
        for (fs::path p = fs::path(item.output).parent_path(); !p.empty() && !fs::exists(p, ec); p = p.parent_path())
            made.insert(made.begin(), p);
        if (!made.empty() && !fs::create_directories(made.back(), ec) && ec) {
            failure = {made.back().string(), "cannot make the folder: " + ec.message()};
            return false;
        }
    }
    if (encoded && item.output != kStandardStream
            ? !SaveEncoded(item.output, *encoded, failure)
            : !SaveOutput(item.output, result, &metadata, settings.save, failure)) {
        std::error_code ec;
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            if (fs::is_empty(*it, ec) && !ec)
                fs::remove(*it, ec);
        return false;
    }
    report = item.input + " -> " + item.output + " (" + std::to_string(result.Width()) + " x " +
             std::to_string(result.Height()) + ", " + ModeName(result.GetMode()) + ")\n";
    return true;
}

} // namespace tool
