// The Tessera API: an image job described once and run by one pipeline.
//
//   tessera::Job job;
//   job.input = tessera::Input::FromPath("IMG_0001.JPG");         // read by its content
//   job.ops = {tessera::op::Resize("1600x1600")};                  // fit inside, upright
//   job.output = tessera::Output::ToPath("small.webp", {{"quality", "80"}});
//   tessera::Status status = tessera::Run(job).status;
//   if (!status)
//       std::fprintf(stderr, "%s\n", status.Text().c_str());       // "IMG_0001.JPG: no such file"
//
// The plan reads the file's header first: a JPEG or WebP is decoded at a reduced scale
// when the result is at least two times smaller, a JPEG resized to a JPEG streams its
// rows (never the whole decoded picture in memory), anything else is loaded whole. The
// output becomes a mode its format holds (palettes, 16-bit samples, alpha flattened onto
// the background where the format has none) and is written atomically with the metadata
// the format stores. The `tessera` tool and the Python module are front ends over this
// API: the same job gives the same bytes in both.
//
// Standard C++ only: this header defines no macros and brings in none of the types of
// the toolkit's older interface (CImage, CString, ...).
#pragma once

#include "image/OptionDecl.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tessera {

// ---- Status ----

enum class StatusKind {
    Ok,
    CannotOpen,        // the input cannot be opened or read (sysError says why)
    NotAnImage,        // no image format starts this way
    UnsupportedFormat, // an image format the toolkit does not read ("a HEIF file, which is not supported")
    Damaged,           // the content is damaged, cut short (strict) or beyond a limit
    NoMemory,
    NoWriter,        // no format is written for the output's name or the format asked for
    UnsupportedMode, // the writer cannot hold the image's mode
    BadSetting,      // a setting the format does not have, or a value out of its range
    CannotWrite,     // the output cannot be written (sysError says why)
    BadArgument,     // a job that cannot be run as described (a bad geometry, a missing input)
};

// Rows of a cut file that are its own: rowsDecoded of rowsDeclared (both 0 for a
// whole image).
struct PartialRows {
    int rowsDecoded = 0;
    int rowsDeclared = 0;
};

// How a call ended: a kind to branch on, the toolkit's IOERR_ code where one applies,
// the operating system's errno (0 when none), the file it concerns, and one sentence
// for people, the same in the tool and in Python.
struct Status {
    StatusKind kind = StatusKind::Ok;
    int code = 0;
    int sysError = 0;
    std::string file;
    std::string message;
    PartialRows partial;
    // Things done that the caller may want to say: "image data ends early: 40 of 300 rows".
    std::vector<std::string> warnings;

    explicit operator bool() const { return kind == StatusKind::Ok; }
    // "file: message", or the message alone when no file is concerned.
    std::string Text() const;
};

// ---- Images ----

struct ImageData;

// An image held in memory with the metadata of its file (EXIF, ICC profile, XMP,
// comment). Copies share the pixels.
class Image {
public:
    Image() = default;
    bool Empty() const { return !data; }
    int Width() const;
    int Height() const;
    // "L", "LA", "P", "PA", "RGB", "RGBA", "I;16", "LA;16", "RGB;16", "RGBA;16", ...
    std::string Mode() const;
    // The format it was read from ("JPEG"), "" when made in memory.
    std::string Format() const;

    std::shared_ptr<ImageData> data;
};

// ---- A job ----

struct Input {
    enum class Kind { None, Path, Bytes, Image };
    Kind kind = Kind::None;
    std::string path;                // Path; also the name in messages for Bytes
    std::vector<std::uint8_t> bytes; // Bytes: a whole file in memory
    tessera::Image image;            // Image: an image already in memory

    static Input FromPath(std::string path);
    static Input FromBytes(std::vector<std::uint8_t> bytes, std::string name = std::string());
    static Input FromImage(tessera::Image image);
};

struct LoadOptions {
    // Turn the pixels upright as the EXIF orientation asks; the output's orientation becomes 1.
    bool autoOrient = true;
    // A cut file (its data ends early) fails instead of loading its rows that arrived
    // with a warning.
    bool strict = false;
    // After loading: "" keeps the mode; "rgb" every colour model to 8-bit RGB (alpha
    // kept); "rgb-no-alpha" the same without alpha; "hue-to-rgb" HLS and HSV to RGB,
    // 16-bit narrowed, alpha dropped; several joined by commas.
    std::string convert;
    // The smallest upright size the caller needs: a JPEG or WebP is then decoded at a
    // reduced scale that still gives at least this size (0: a free side). Run sets it
    // itself for a job that starts with a resize.
    int minWidth = 0;
    int minHeight = 0;
};

// One operation of a job: its declared name and its arguments as text.
struct Operation {
    std::string name;
    SaveSettings args;
};

// What the metadata of the input becomes in the output (an image in memory too). A
// job with a thumbnail keeps the ICC profile only, unless told to strip it as well.
enum class MetadataPolicy {
    Keep,       // EXIF, ICC profile, XMP and comment, where the format holds them
    Strip,      // none
    ProfileOnly // the ICC profile alone (thumbnails: colours right, no camera EXIF)
};

struct Output {
    enum class Kind { Path, Bytes, Image };
    Kind kind = Kind::Image;
    std::string path;
    // The format: a name or an extension ("png", "jpg", "JPEG"); for a path, empty
    // means the path's extension.
    std::string format;
    // Encoder settings, checked against the format's declarations (FormatInfo).
    SaveSettings settings;
    MetadataPolicy metadata = MetadataPolicy::Keep;
    // What alpha is flattened onto for formats without alpha: a name, #rrggbb.
    std::string background = "white";

    static Output ToPath(std::string path, SaveSettings settings = SaveSettings());
    static Output ToBytes(std::string format, SaveSettings settings = SaveSettings());
    static Output ToImage();
};

struct Job {
    Input input;
    LoadOptions load;
    std::vector<Operation> ops;
    Output output;
};

struct Result {
    Status status;
    std::vector<std::uint8_t> bytes; // Output::Bytes
    tessera::Image image;            // Output::Image
    // The image written: its size and mode as written ("RGB" for an RGBA picture saved as JPEG).
    int width = 0;
    int height = 0;
    std::string mode;
    std::string format; // the output's format name
};

// Plans and runs the job; never throws.
Result Run(Job const& job);
// Checks what can be checked before a file is read: the operations and their
// arguments, and for an output file or bytes its format and settings.
Status Check(Job const& job);

// The steps of Run, for front ends that hold images between calls (Python).
// Load reads the input as Run does (orientation, a GIF's transparent colour as alpha,
// the conversion, a reduced decode when options ask for one).
Status Load(Input const& input, LoadOptions const& options, tessera::Image& image);
// Save writes an image as Run writes its result.
Result Save(tessera::Image const& image, Output const& output);

// ---- Operations ----

namespace op {
// Scale to a geometry as ImageMagick writes it: "WxH" fit inside, "WxH!" exactly,
// "WxH^" fill, "W", "xH", "N%", "N%xM%", with ">" only shrink or "<" only enlarge.
// crop: fill the box and cut it out of the centre. nearest: no filtering.
Operation Resize(std::string geometry, bool crop = false, bool nearest = false);
// A small copy: "N" fits inside N x N; any geometry of Resize; "" the declared default
// (256). Never enlarges unless enlarge is set.
Operation Thumbnail(std::string size = std::string(), bool crop = false, bool enlarge = false);
// Turns clockwise by any angle about the centre, on a canvas that holds the whole
// picture (bicubic, alpha premultiplied; whole quarter turns move pixels exactly).
// background: the corners' colour (a name, #rrggbb, #rrggbbaa), "" for 0 (black, or
// transparent with alpha). size: "WxH" scales the picture to that size first.
Operation Rotate(double degrees, std::string background = std::string(), std::string size = std::string());
// Quarter turns clockwise (degrees a multiple of 90), exact.
Operation Turn(int degrees);
Operation Flip(); // top to bottom
Operation Flop(); // left to right
} // namespace op

// ---- Declarations ----

struct OperationDecl {
    const char* name;
    const char* help;
    std::vector<OptionDecl> args;
};

// Every operation a job can hold, with its arguments and their defaults.
std::vector<OperationDecl> const& Operations();
// The declaration of a job's load and output choices (auto_orient, strict, strip, background, ...).
std::vector<OptionDecl> const& JobOptions();

// What the toolkit reads and writes.
struct FormatInfo {
    std::string name;                    // "PNG"
    std::vector<std::string> extensions; // ".png"; the first is the one written for the format's name
    bool read = false;
    bool write = false;
    bool alpha = false;
    bool bits16 = false;
    bool frames = false;
    bool reducedDecode = false;
    bool exif = false, icc = false, xmp = false, comment = false;
    std::vector<OptionDecl> settings; // the encoder's settings
    std::string library;              // "libspng 0.7.3"; "" for the toolkit's own code
};
std::vector<FormatInfo> Formats();

// "0.1.0"
std::string Version();

} // namespace tessera
