// tessera info FILE...: what each image file is, from its headers and metadata alone
// (CImageInfo): no pixel is decoded, so describing a folder of photos costs about
// what listing it does. Text for people, or --json: one JSON object per line per file
// (JSON Lines), so that a script can read the results as the files are described and
// a failed file costs its own error line only.
#include "io/ImageInfo.h"
#include "tools/Batch.h"
#include "tools/Command.h"
#include "tools/Inputs.h"
#include "tools/Messages.h"
#include "tools/Options.h"

#include <cstdio>
#include <string>

namespace {

// Maps an EXIF orientation value, 1 to 8, to the transform it asks for. Any other value gets the
// default text, though Describe only calls this for values above 0.
const char* OrientationText(int orientation)
{
    switch (orientation) {
    case 1: return "upright";
    case 2: return "mirror left-right";
    case 3: return "rotate 180";
    case 4: return "mirror top-bottom";
    case 5: return "mirror left-right, rotate 90 CCW";
    case 6: return "rotate 90 CW";
    case 7: return "mirror left-right, rotate 90 CW";
    case 8: return "rotate 90 CCW";
    default: return "not a valid orientation";
    }
}

// A number with at most `decimals` decimals, trailing zeros dropped: 96.01, 72, 0.5.
std::string Decimal(double value, int decimals)
{
    char text[64];
    // "%.*f" rounds to exactly `decimals` places first, and then the trailing zeros are cut. So
    // 96.0100 becomes "96.01", and 72.00 becomes "72." and then "72" once the dangling point is
    // dropped.
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string s = text;
    // Zeros are stripped only when a decimal point exists, so with 0 decimals a value such as 100
    // keeps its zeros.
    if (s.find('.') != std::string::npos) {
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.')
            s.pop_back();
    }
    return s;
}

// Bytes for people: "812 bytes", "3.1 KB", "12.4 MB" (1 KB = 1024 bytes).
std::string Bytes(unsigned long long n)
{
    // Each branch picks the largest unit the value reaches. For example, 1536 bytes gives "1.5
    // KB", and 5,000,000 bytes gives "4.8 MB" (5,000,000 / 1,048,576 = 4.77).
    if (n < 1024)
        return std::to_string(n) + (n == 1 ? " byte" : " bytes");
    if (n < 1024 * 1024)
        return Decimal(n / 1024.0, 1) + " KB";
    if (n < 1024ULL * 1024 * 1024)
        return Decimal(n / (1024.0 * 1024.0), 1) + " MB";
    return Decimal(n / (1024.0 * 1024.0 * 1024.0), 1) + " GB";
}

// Text from a file, safe on a terminal: control characters as \n, \t or \xNN.
std::string Printable(std::string const& text)
{
    std::string out;
    // Bytes from 0x80 upwards pass through unchanged, so UTF-8 text in metadata is kept. Carriage
    // return and the other control bytes become codes such as \x0D, so a file's text cannot move
    // the cursor or start an escape sequence.
    for (unsigned char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", c);
            out += code;
        } else
            out += static_cast<char>(c);
    }
    return out;
}

// Builds the human-readable block: the path on its own line, then one indented "label value" line
// per property. Palette, transparency, frames, orientation, EXIF, ICC, XMP and comment lines
// appear only when the header gives them.
std::string Describe(std::string const& path, ImageInfo const& info)
{
    std::string text = path + "\n";
    auto line = [&](const char* label, std::string const& value) {
        char head[32];
        // Each label is left-aligned in 14 columns after two spaces, so the values line up. The
        // longest label, "transparent:", is 12 characters, so every label fits the 32-byte buffer.
        std::snprintf(head, sizeof head, "  %-14s", label);
        text += head + value + "\n";
    };
    line("format:", CImageFile::FormatName(info.format));
    line("size:", std::to_string(info.width) + " x " + std::to_string(info.height));
    line("mode:", tool::ModeName(info.mode));
    // Example: 3 samples of 8 bits with colour model "YCbCr" gives "YCbCr, 3 samples of 8 bits";
    // with no colour model the prefix and its comma are left out.
    std::string stored = std::to_string(info.samplesPerPixel) + (info.samplesPerPixel == 1 ? " sample" : " samples") +
                         " of " + std::to_string(info.bitsPerSample) + " bits";
    if (!info.colorModel.empty())
        stored = info.colorModel + ", " + stored;
    line("stored:", stored);
    std::string coding = info.compression;
    if (!info.subsampling.empty())
        coding += ", " + info.subsampling + " chroma";
    if (info.interlaced)
        coding += ", interlaced";
    line("compression:", coding);
    // The two dpi values are compared as they will be printed. So 72.001 and 72.004 both show as
    // "72" and give a single value, differing ones give "300 x 150", and when only one is
    // positive, that one is shown alone.
    if (info.dpiX > 0 && info.dpiY > 0 && Decimal(info.dpiX, 2) != Decimal(info.dpiY, 2))
        line("dpi:", Decimal(info.dpiX, 2) + " x " + Decimal(info.dpiY, 2));
    else if (info.dpiX > 0 || info.dpiY > 0)
        line("dpi:", Decimal(info.dpiX > 0 ? info.dpiX : info.dpiY, 2));
    else
        line("dpi:", "not given");
    if (info.paletteSize > 0)
        line("palette:", std::to_string(info.paletteSize) + (info.paletteSize == 1 ? " colour" : " colours"));
    if (info.transparentIndex >= 0)
        line("transparent:", "index " + std::to_string(info.transparentIndex));
    // The frames line appears for multi-frame images, for a frame count of 0, and for a single
    // frame with a loop count. A one-frame animation with loop count 0 gives "1, loops for ever".
    if (info.frameCount != 1 || info.loopCount >= 0) {
        std::string frames = std::to_string(info.frameCount);
        if (info.loopCount == 0)
            frames += ", loops for ever";
        else if (info.loopCount > 0)
            frames += ", loop count " + std::to_string(info.loopCount);
        line("frames:", frames);
    }
    if (info.orientation > 0)
        line("orientation:", std::to_string(info.orientation) + " (" + OrientationText(info.orientation) + ")");
    // EXIF fields follow the EXIF size line, each indented four spaces, with key and value both
    // passed through Printable.
    if (info.exifSize > 0) {
        line("EXIF:", Bytes(info.exifSize));
        for (auto const& field : info.exifFields)
            text += "    " + Printable(field.first) + ": " + Printable(field.second) + "\n";
    }
    if (info.iccSize > 0)
        line("ICC profile:", Bytes(info.iccSize));
    if (info.xmpSize > 0)
        line("XMP:", Bytes(info.xmpSize));
    if (!info.comment.empty())
        line("comment:", Printable(info.comment));
    line("file size:", Bytes(info.fileSize));
    return text;
}

// ---- JSON ----

// A JSON string: quotes, backslashes and control characters escaped; bytes that are
// not UTF-8 become U+FFFD, so the line is valid JSON whatever the file holds.
std::string JsonString(std::string const& text)
{
    std::string out = "\"";
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // A quote or backslash gets a backslash in front, so the string cannot end early.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20) {
            const char* named = c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : nullptr;
            if (named) {
                out += named;
            } else {
                char code[8];
                std::snprintf(code, sizeof code, "\\u%04x", c);
                out += code;
            }
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else {
            // The length of a well-formed sequence starting here, 0 when there is none.
            size_t length = 0;
            unsigned min = 0;
            unsigned code = 0;
            // Lead bytes C2–DF, E0–EF and F0–F4 open 2-, 3- and 4-byte sequences. C0, C1, F5–FF
            // and stray continuation bytes 80–BF keep length 0 and are replaced.
            if (c >= 0xC2 && c <= 0xDF)
                length = 2, code = c & 0x1F, min = 0x80;
            else if (c >= 0xE0 && c <= 0xEF)
                length = 3, code = c & 0x0F, min = 0x800;
            else if (c >= 0xF0 && c <= 0xF4)
                length = 4, code = c & 0x07, min = 0x10000;
            // A sequence cut short by the end of the text fails here, before any byte past the end
            // is read.
            bool ok = length > 0 && i + length <= n;
            for (size_t k = 1; ok && k < length; ++k) {
                const unsigned char t = static_cast<unsigned char>(text[i + k]);
                ok = (t & 0xC0) == 0x80;
                // Example: C3 A9 gives code 0x03 << 6 | 0x29 = 0xE9. That is at least min (0x80),
                // so both bytes are copied unchanged as é.
                code = code << 6 | (t & 0x3F);
            }
            // min rejects overlong forms: E0 80 80 decodes to 0, which is under 0x800. The other
            // tests reject surrogate code points and anything above U+10FFFF.
            ok = ok && code >= min && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
            if (ok) {
                out.append(text, i, length);
                i += length;
            } else {
                out += "\xEF\xBF\xBD";
                // Only the lead byte is replaced, and scanning resumes at the next byte, so a
                // well-formed sequence right after a bad byte is still kept.
                ++i;
            }
        }
    }
    return out + "\"";
}

std::string JsonNumber(double value)
{
    char text[64];
    // "%.10g" keeps up to ten significant digits without trailing zeros: 300 gives "300" and
    // 71.9999 gives "71.9999".
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// Writes one JSON object on one line with every key, always in the same order. Absent strings, a
// dpi of 0 or less, a negative loop count or transparent index, and an orientation of 0 or less
// become null rather than being dropped, so readers can rely on the key set.
std::string Json(std::string const& path, ImageInfo const& info)
{
    std::string o = "{";
    bool first = true;
    // `first` puts a comma before every key except the first. Key names are written raw, since
    // they are fixed literals here.
    auto key = [&](const char* name, std::string const& value) {
        if (!first)
            o += ',';
        first = false;
        o += '"';
        o += name;
        o += "\":";
        o += value;
    };
    auto number = [](long long v) { return std::to_string(v); };
    // An empty string becomes null, so an absent comment and an empty one look the same.
    auto text = [](std::string const& s) { return s.empty() ? std::string("null") : JsonString(s); };
    auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
    key("file", JsonString(path));
    key("format", JsonString(CImageFile::FormatName(info.format)));
    key("width", number(info.width));
    key("height", number(info.height));
    key("mode", JsonString(tool::ModeName(info.mode)));
    key("bits_per_sample", number(info.bitsPerSample));
    key("samples_per_pixel", number(info.samplesPerPixel));
    key("color_model", text(info.colorModel));
    key("compression", text(info.compression));
    key("subsampling", text(info.subsampling));
    key("interlaced", flag(info.interlaced));
    key("progressive", flag(info.progressive));
    key("dpi_x", info.dpiX > 0 ? JsonNumber(info.dpiX) : "null");
    key("dpi_y", info.dpiY > 0 ? JsonNumber(info.dpiY) : "null");
    key("palette_size", number(info.paletteSize));
    key("frames", number(info.frameCount));
    key("loop_count", info.loopCount >= 0 ? number(info.loopCount) : "null");
    key("transparent_index", info.transparentIndex >= 0 ? number(info.transparentIndex) : "null");
    key("orientation", info.orientation > 0 ? number(info.orientation) : "null");
    key("exif_bytes", number(static_cast<long long>(info.exifSize)));
    key("icc_bytes", number(static_cast<long long>(info.iccSize)));
    key("xmp_bytes", number(static_cast<long long>(info.xmpSize)));
    key("comment", text(info.comment));
    std::string exif = "{";
    for (auto const& field : info.exifFields)
        exif += (exif.size() > 1 ? "," : "") + JsonString(field.first) + ":" + JsonString(field.second);
    key("exif", exif + "}");
    key("file_bytes", number(static_cast<long long>(info.fileSize)));
    // The newline ends the object's line, which gives one object per line (JSON Lines).
    return o + "}\n";
}

// A flag option: like --evenodd in raster, it is declared with false and takes no value.
const tool::OptionSpec kJsonOption{"--json", false};

// Parses the options, then hands every positional file to RunBatch with a job that describes one
// item. The job fills `failure` and returns false for that file's error, or fills `report` and
// returns true.
int RunInfo(std::vector<std::string> const& args)
{
    tool::Options options;
    int status = 0;
    if (!tool::ParseOptions("info", args, {kJsonOption, tool::kLimitPixelsOption}, options, status))
        return status;
    if (options.positional.empty())
        return tool::UsageError("info", "no input file");
    const bool json = options.Has("--json");
    auto job = [json](tool::BatchItem const& item, std::string& report, tool::FileFailure& failure,
                      std::function<void(double)> const&) {
        ImageInfo info;
        ImageFileStatus status;
        // Standard input is read whole into memory, up to StandardInputLimitBytes, because Inspect
        // works on a byte buffer; named files go through Read with their path.
        std::vector<unsigned char> stdinBytes; // "-": standard input, read whole
        std::string stdinReason;
        if (item.input == tool::kStandardStream &&
            !tool::ReadStandardInput(stdinBytes, tool::StandardInputLimitBytes(), stdinReason)) {
            // The failure is reported under kStandardInputName, since there is no path to name.
            failure = {tool::kStandardInputName, stdinReason};
            return false;
        }
        if (item.input == tool::kStandardStream
                ? !CImageInfo::Inspect(stdinBytes.data(), stdinBytes.size(), info, status)
                : !CImageInfo::Read(CString(item.input.c_str()), info, status)) {
            failure = {item.input, status.reason};
            return false;
        }
        // The headers are described whatever their size, but the limit is the tool's
        // promise for every image it reads: over it, info says so as a load would.
        std::string beyond;
        // This can only be checked after the headers are read, since width and height come from
        // them.
        if (!tool::WithinPixelLimit(info.width, info.height, beyond)) {
            failure = {item.input, beyond};
            return false;
        }
        // The heading or "file" key is item.input as it was given.
        report = json ? Json(item.input, info) : Describe(item.input, info);
        return true;
    };
    // The items are read-only because info writes no output file. RunBatch's result is the
    // command's exit status.
    return tool::RunBatch({"info", tool::ReadOnlyItems(options.positional), "", ""}, job);
}

tool::CommandRegistrar
    info({"info", "describe image files from their headers: size, mode, compression, metadata",
          std::string("usage: tessera info [--json] FILE...\n\n"
                      "Describes each image from its headers and metadata, without decoding a pixel:\n"
                      "format, size, the mode a load gives, how samples are stored, compression, dpi,\n"
                      "palette, frames and looping, EXIF orientation and fields, ICC profile, XMP,\n"
                      "comment. Files are read by their content, whatever their names. Sizes are in\n"
                      "bytes, KB (1024 bytes) and MB. A file that cannot be read, or whose image is over\n"
                      "the pixel limit, gets an error line and the exit status is 1; the other files are\n"
                      "still described.\n\n"
                      "Options:\n"
                      "  --json              one JSON object per file, one per line (JSON Lines), in\n"
                      "                      the order of the files; failures go to stderr as usual.\n"
                      "                      Every object has every key; null means not given:\n"
                      "                        file, format (\"JPEG\", \"PNG\", ...), width, height,\n"
                      "                        mode (as a load gives it: \"RGB\", \"grey\", \"indexed+alpha\"),\n"
                      "                        bits_per_sample, samples_per_pixel, color_model,\n"
                      "                        compression, subsampling (JPEG chroma: \"4:2:0\"),\n"
                      "                        interlaced, progressive (true/false), dpi_x, dpi_y,\n"
                      "                        palette_size, frames, loop_count (0 = for ever),\n"
                      "                        transparent_index, orientation (EXIF, 1 to 8),\n"
                      "                        exif_bytes, icc_bytes, xmp_bytes (0 = none), comment,\n"
                      "                        exif (an object: Make, Model, DateTimeOriginal, ...),\n"
                      "                        file_bytes\n") +
              tool::kLimitPixelsHelp +
              "\nExamples:\n"
              "  tessera info photo.jpg scan.tif\n"
              "  tessera info --json *.jpg | jq -r 'select(.orientation > 1) | .file'\n",
          RunInfo});

} // namespace
