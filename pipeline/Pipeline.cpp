// The pipeline: a job planned and run. The input's header is read first (CImageInfo)
// so that the plan knows the format, the size and the orientation before a pixel is
// decoded: a resize may then ask for a reduced decode, and a JPEG resized to a JPEG
// (or to memory) streams its rows. Anything else is loaded whole, the operations run
// in order, and the result becomes a mode its output format holds before it is
// written atomically.
#pragma GCC visibility push(default)
#include <tessera/tessera.hpp>
#pragma GCC visibility pop

#include "image/Alpha.h"
#include "image/Orient.h"
#include "image/codec_file.h"
#include "io/Codecs.h"
#include "io/Convert.h"
#include "io/IO.h"
#include "io/ImageInfo.h"
#include "io/WritableMode.h"
#include "pipeline/Colour.h"
#include "pipeline/pipeline_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tessera {

namespace pipeline {

// ---- Status ----

Status Failure(StatusKind kind, std::string const& file, std::string message, int code, int sysError)
{
    // Also used to build the Ok statuses that FromLoad and FromSave return, so kind need not be a
    // failure.
    Status status;
    status.kind = kind;
    status.file = file;
    status.message = std::move(message);
    status.code = code;
    status.sysError = sysError;
    return status;
}

namespace {

// The errno that explains why a path cannot be read: the reader's code says only
// "not found" or "open failed", so the file system is asked again.
int ReadErrno(std::string const& path, CImageError::IOError code)
{
    struct stat st;
    // The checks run from the most to the least specific: a stat failure gives its own errno (such
    // as ENOENT), a folder gives EISDIR, and a failed read-access check gives its errno (such as
    // EACCES).
    if (stat(path.c_str(), &st) != 0)
        return errno;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    if (access(path.c_str(), R_OK) != 0)
        return errno;
    // The path exists and is readable, so only the reader's code is left to go on.
    return code == CImageError::IOERR_NOT_FOUND ? ENOENT : EIO;
}

// The errno that explains why a path cannot be written: its folder missing or not
// writable, or the path a folder; ENOSPC and the like only the reason tells.
int WriteErrno(std::string const& path, std::string const& reason)
{
    // These reasons are matched as exact strings; no file-system check can recover them
    // afterwards.
    if (reason == "disk full")
        return ENOSPC;
    if (reason == "read-only file system")
        return EROFS;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return EISDIR;
    const size_t slash = path.find_last_of('/');
    // The folder is the text before the last slash: "out/a.png" gives "out", "/a.png" gives "/",
    // and "a.png" gives ".".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (stat(folder.c_str(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    if (access(folder.c_str(), W_OK) != 0)
        return errno;
    // The folder is writable, so an existing file without write access is the next cause to
    // report.
    if (stat(path.c_str(), &st) == 0 && access(path.c_str(), W_OK) != 0)
        return errno;
    return EIO;
}

std::string CodeText(CImageError::IOError code)
{
    switch (code) {
    case CImageError::IOERR_NOT_FOUND: return "file not found";
    case CImageError::IOERR_BAD_PATH: return "folder not found";
    case CImageError::IOERR_OPEN_FAILED: return "cannot open the file";
    case CImageError::IOERR_CREATE_FAILED: return "cannot create the file";
    case CImageError::IOERR_NO_MEMORY: return "out of memory";
    case CImageError::IOERR_UNSUPPORTED_MODE: return "the writer cannot hold this image's pixel mode";
    // Bad formats and every code not listed above share this text.
    default: return "not a valid or supported file";
    }
}

} // namespace

// Maps the loader's status onto the public kinds. An errno is looked up only for CannotOpen on a
// path; bytes have no path to ask, so they report EIO. The loader's reason is kept when it has
// one, else the code's text is used, and the partial-row counts are always copied.
Status FromLoad(ImageFileStatus const& in, std::string const& file, bool isPath)
{
    StatusKind kind = StatusKind::Damaged;
    int sysError = 0;
    switch (in.kind) {
    case ImageFileStatus::Ok: kind = StatusKind::Ok; break;
    case ImageFileStatus::CannotOpen:
        kind = StatusKind::CannotOpen;
        sysError = isPath ? ReadErrno(file, in.code) : EIO;
        break;
    case ImageFileStatus::NotAnImage: kind = StatusKind::NotAnImage; break;
    case ImageFileStatus::UnsupportedFormat: kind = StatusKind::UnsupportedFormat; break;
    case ImageFileStatus::NoMemory: kind = StatusKind::NoMemory; break;
    default: kind = StatusKind::Damaged; break;
    }
    Status status = Failure(kind, file, in.reason.empty() && kind != StatusKind::Ok ? CodeText(in.code) : in.reason,
                            in.code, sysError);
    status.partial = {in.partial.rowsDecoded, in.partial.rowsDeclared};
    return status;
}

// The errno is looked up only for CannotWrite with a path; encoding to bytes passes an empty file
// and keeps sysError at 0.
Status FromSave(ImageFileStatus const& in, std::string const& file)
{
    StatusKind kind = StatusKind::CannotWrite;
    int sysError = 0;
    switch (in.kind) {
    case ImageFileStatus::Ok: kind = StatusKind::Ok; break;
    case ImageFileStatus::NoMemory: kind = StatusKind::NoMemory; break;
    case ImageFileStatus::NoWriter: kind = StatusKind::NoWriter; break;
    case ImageFileStatus::UnsupportedMode: kind = StatusKind::UnsupportedMode; break;
    case ImageFileStatus::BadSetting: kind = StatusKind::BadSetting; break;
    default: kind = StatusKind::CannotWrite; break;
    }
    if (kind == StatusKind::CannotWrite && !file.empty())
        sysError = WriteErrno(file, in.reason);
    return Failure(kind, file, in.reason.empty() && kind != StatusKind::Ok ? CodeText(in.code) : in.reason, in.code,
                   sysError);
}

std::string FormatNameOf(ImageFormat format)
{
    return CImageFile::FormatName(format);
}

std::string PartialText(CImageMetadata::PartialRows const& partial)
{
    return "image data ends early: " + std::to_string(partial.rowsDecoded) + " of " +
           std::to_string(partial.rowsDeclared) + " rows";
}

CImageMetadata KeptMetadata(CImageMetadata const& file, MetadataPolicy policy)
{
    CImageMetadata kept;
    switch (policy) {
    case MetadataPolicy::Keep: kept = file; break;
    case MetadataPolicy::ProfileOnly: kept.icc = file.icc; break;
    case MetadataPolicy::Strip: break;
    }
    // These two are kept under every policy: they describe the pixels themselves, not metadata a
    // writer stores.
    kept.transparentIndex = file.transparentIndex;
    kept.partial = file.partial; // no metadata a writer stores: says what the pixels are
    return kept;
}

namespace {

// ---- Loading ----

// A GIF's transparent colour as alpha: the same indices and table, with an alpha
// plane of 0 where the index is the transparent one and 255 elsewhere. Null when the
// image has no transparent colour (or is not a palette image).
ImagePtr TransparencyAsAlpha(CImage const& image, int transparentIndex)
{
    // Only a plain palette image is expanded; one that already has an alpha plane keeps it.
    if (transparentIndex < 0 || image.GetMode() != IM_INDEXED)
        return nullptr;
    ImagePtr withAlpha(new CImage(IM_INDEXED | IM_ALPHA, image.Width(), image.Height(), image.GetDpi()));
    withAlpha->SetLut(image.GetLut());
    for (int y = 0; y < image.Height(); ++y) {
        const unsigned char* in = image.StoreRow(y);
        unsigned char* out = withAlpha->StoreRow(y);
        for (int x = 0; x < image.Width(); ++x) {
            // Two bytes per pixel, alpha first: with transparentIndex 5, index 5 becomes (0, 5)
            // and index 7 becomes (255, 7).
            out[2 * x] = in[x] == transparentIndex ? 0 : 255; // alpha first
            out[2 * x + 1] = in[x];
        }
    }
    return withAlpha;
}

// The conversion after loading: names joined by commas ("rgb", "hue-to-rgb,rgb").
bool ConvertFlags(std::string const& names, unsigned& flags)
{
    // An empty list gives no flags and succeeds. A trailing comma ("rgb,") is accepted, but an
    // empty name between commas (",rgb" or "rgb,,x") is refused. Names are case-sensitive.
    flags = 0;
    size_t start = 0;
    while (start < names.size()) {
        size_t comma = names.find(',', start);
        if (comma == std::string::npos)
            comma = names.size();
        const std::string name = names.substr(start, comma - start);
        if (name == "rgb")
            flags |= IOF_TO_RGB;
        else if (name == "rgb-no-alpha")
            flags |= IOF_TO_RGB_NO_ALPHA;
        else if (name == "hue-to-rgb")
            flags |= IOF_HUE_TO_RGB;
        else
            return false;
        start = comma + 1;
    }
    return true;
}

// The name of the input in messages: its path, or the name given with its bytes.
std::string Subject(Input const& input)
{
    // For bytes, FromBytes stores the caller's name in path, so one field serves both kinds.
    return input.path;
}

// Loads the input (a file or bytes) with a reduced decode of at least minWidth x
// minHeight where the format has one.
Status LoadFile(Input const& input, LoadOptions const& options, int minWidth, int minHeight, Image& image)
{
    const std::string subject = Subject(input);
    unsigned flags = 0;
    // The convert names are checked before anything is decoded, so a bad option costs no read.
    if (!ConvertFlags(options.convert, flags))
        return Failure(StatusKind::BadArgument, std::string(),
                       "convert: '" + options.convert + "' is not one of rgb, rgb-no-alpha, hue-to-rgb");
    ImageLoadOptions load;
    load.autoOrient = options.autoOrient;
    load.minWidth = minWidth;
    load.minHeight = minHeight;
    auto data = std::make_shared<ImageData>();
    ImageFileStatus fileStatus;
    ImagePtr pixels;
    if (input.kind == Input::Kind::Path)
        pixels.reset(CImageFile::Load(CString(input.path), &data->metadata, fileStatus, load));
    else
        pixels.reset(CImageFile::Decode(input.bytes.data(), input.bytes.size(), &data->metadata, fileStatus, load));
    // Only a path input gets the file system asked for an errno.
    if (!pixels)
        return FromLoad(fileStatus, subject, input.kind == Input::Kind::Path);
    // A successful load still goes through FromLoad to collect the partial-row counts; no errno is
    // needed, hence false.
    Status status = FromLoad(fileStatus, subject, false);
    // strict turns truncated data into a Damaged failure; otherwise the image is kept and the
    // shortfall becomes a warning.
    if (fileStatus.IsPartial()) {
        if (options.strict)
            return Failure(StatusKind::Damaged, subject, PartialText(fileStatus.partial),
                           CImageError::IOERR_BAD_FORMAT);
        status.warnings.push_back(PartialText(fileStatus.partial));
    }
    // Expanding the transparent index comes before the conversion, so an rgb conversion sees the
    // alpha plane.
    if (ImagePtr withAlpha = TransparencyAsAlpha(*pixels, data->metadata.transparentIndex))
        pixels = std::move(withAlpha);
    CImageError::IOError error = CImageError::IOERR_NONE;
    ImagePtr converted(CConvert::Apply(*pixels, flags, error)); // rows over threads
    if (error != CImageError::IOERR_NONE)
        return Failure(error == CImageError::IOERR_NO_MEMORY ? StatusKind::NoMemory : StatusKind::UnsupportedMode,
                       subject, CodeText(error), error);
    // A null result with no error leaves the decoded pixels as they are.
    data->pixels.reset(converted ? converted.release() : pixels.release());
    data->format = CImageFile::FormatName(fileStatus.format);
    image.data = std::move(data);
    return status;
}

// ---- Operations ----

Status ApplyOperation(Operation const& op, Image& image)
{
    // Assumes image holds pixels; Load and Run reach this only after a successful load.
    CImage const& pixels = *image.data->pixels;
    ImagePtr result;
    if (op.name == "resize" || op.name == "thumbnail") {
        ResizePlan plan;
        Status status;
        if (!ReadResizePlan(op, plan, status))
            return status;
        result = ResizeImage(pixels, plan, status);
        if (!result)
            return status;
    } else if (op.name == "rotate") {
        Status status;
        result = RotateImage(pixels, op, status);
        if (!result)
            return status;
    } else {
        COrient::Turn turn = COrient::Turn::Identity;
        if (op.name == "flip")
            turn = COrient::Turn::FlipTopBottom;
        else if (op.name == "flop")
            turn = COrient::Turn::FlipLeftRight;
        else if (op.name == "turn") {
            auto it = op.args.find("degrees");
            // A missing argument means 90; strtol reads text that is not a number as 0.
            const long degrees = it == op.args.end() ? 90 : std::strtol(it->second.c_str(), nullptr, 10);
            // Normalised to 0..3 even for negative angles: -90 gives -1 % 4 = -1, then (-1 + 4) %
            // 4 = 3, which is Rotate270; 450 gives 5 % 4 = 1, which is Rotate90.
            const long quarters = ((degrees / 90) % 4 + 4) % 4;
            // Checked after the quarters are computed, so 135 is refused before kQuarters is used.
            if (degrees % 90 != 0)
                return Failure(StatusKind::BadArgument, std::string(), "turn: degrees must be a multiple of 90");
            static const COrient::Turn kQuarters[4] = {COrient::Turn::Identity, COrient::Turn::Rotate90,
                                                       COrient::Turn::Rotate180, COrient::Turn::Rotate270};
            turn = kQuarters[quarters];
        } else {
            return Failure(StatusKind::BadArgument, std::string(), "no operation named '" + op.name + "'");
        }
        result.reset(COrient::Apply(pixels, turn));
        if (!result)
            return Failure(StatusKind::NoMemory, std::string(), "out of memory for the turned image",
                           CImageError::IOERR_NO_MEMORY);
    }
    // The ImageData is copied, not changed in place, so other Images sharing the old data keep
    // their pixels; the metadata and format carry over.
    auto data = std::make_shared<ImageData>(*image.data);
    data->pixels.reset(result.release());
    image.data = std::move(data);
    return Status();
}

// ---- Output ----

// The codec an output is written with: the format named, else the path's
// extension; null when none writes it.
CodecEntry const* OutputCodec(Output const& output)
{
    CodecEntry const* codec = nullptr;
    // A named format takes precedence over the extension; bytes output without a format finds no
    // codec.
    if (!output.format.empty())
        codec = CodecNamed(output.format);
    else if (output.kind == Output::Kind::Path)
        codec = CodecForPath(output.path);
    return codec && codec->caps.write && codec->encode ? codec : nullptr;
}

Status NoWriter(Output const& output)
{
    const std::string subject = output.kind == Output::Kind::Path ? output.path : std::string();
    const std::string what =
        output.format.empty() ? "no writer for this extension" : "no writer for format '" + output.format + "'";
    // The message lists every writable extension so the user can pick one.
    return Failure(StatusKind::NoWriter, subject, what + " (writable: " + CImageFile::WritableExtensions() + ")",
                   CImageError::IOERR_UNSUPPORTED_MODE);
}

} // namespace

} // namespace pipeline

using namespace pipeline;

// ---- The public entries ----

std::string Status::Text() const
{
    return file.empty() ? message : file + ": " + message;
}

int Image::Width() const
{
    // An empty Image reports 0 rather than failing.
    return data && data->pixels ? data->pixels->Width() : 0;
}

int Image::Height() const
{
    return data && data->pixels ? data->pixels->Height() : 0;
}

std::string Image::Mode() const
{
    return data && data->pixels ? pipeline::ModeText(data->pixels->GetMode()) : std::string();
}

std::string Image::Format() const
{
    return data ? data->format : std::string();
}

Input Input::FromPath(std::string path)
{
    Input input;
    input.kind = Kind::Path;
    input.path = std::move(path);
    return input;
}

Input Input::FromBytes(std::vector<std::uint8_t> bytes, std::string name)
{
    Input input;
    input.kind = Kind::Bytes;
    input.bytes = std::move(bytes);
    input.path = std::move(name);
    return input;
}

Input Input::FromImage(tessera::Image image)
{
    Input input;
    input.kind = Kind::Image;
    input.image = std::move(image);
    return input;
}

Output Output::ToPath(std::string path, SaveSettings settings)
{
    Output output;
    output.kind = Kind::Path;
    output.path = std::move(path);
    output.settings = std::move(settings);
    return output;
}

Output Output::ToBytes(std::string format, SaveSettings settings)
{
    Output output;
    output.kind = Kind::Bytes;
    output.format = std::move(format);
    output.settings = std::move(settings);
    return output;
}

Output Output::ToImage()
{
    return Output();
}

// Path and bytes inputs are decoded; an Image input is handed back, sharing its data. An empty
// Image and Kind::None are refused as BadArgument, and any exception is mapped to a status.
Status Load(Input const& input, LoadOptions const& options, Image& image)
{
    try {
        switch (input.kind) {
        case Input::Kind::Path:
        case Input::Kind::Bytes: return LoadFile(input, options, options.minWidth, options.minHeight, image);
        case Input::Kind::Image:
            if (input.image.Empty())
                break;
            image = input.image;
            return Status();
        case Input::Kind::None: break;
        }
        return Failure(StatusKind::BadArgument, std::string(), "no input image");
    } catch (std::bad_alloc const&) {
        return Failure(StatusKind::NoMemory, Subject(input), "out of memory", CImageError::IOERR_NO_MEMORY);
    } catch (...) {
        return Failure(StatusKind::Damaged, Subject(input), "not a valid or supported file",
                       CImageError::IOERR_BAD_FORMAT);
    }
}

namespace {

// Checks an output before any work: a format to write and settings it has.
Status CheckOutput(Output const& output, CodecEntry const*& codec)
{
    // Cleared first so callers see null for an Image output, which needs no codec.
    codec = nullptr;
    if (output.kind == Output::Kind::Image)
        return Status();
    codec = OutputCodec(output);
    if (!codec)
        return NoWriter(output);
    std::string reason;
    const std::string subject = output.kind == Output::Kind::Path ? output.path : std::string();
    if (!CheckCodecSettings(*codec, output.settings, reason))
        return Failure(StatusKind::BadSetting, subject, reason, CImageError::IOERR_UNSUPPORTED_MODE);
    CColor background;
    // The background is validated for every written format, even those with alpha, so a bad colour
    // fails before any work is done.
    if (!BackgroundColour(output.background, background, reason))
        return Failure(StatusKind::BadSetting, subject, reason);
    return Status();
}

} // namespace

Result Save(Image const& image, Output const& output)
{
    Result result;
    const std::string subject = output.kind == Output::Kind::Path ? output.path : std::string();
    try {
        if (image.Empty()) {
            result.status = Failure(StatusKind::BadArgument, subject, "no image to save");
            return result;
        }
        if (output.kind == Output::Kind::Image) {
            result.image = image;
            // Metadata policy is applied to a copy of ImageData; the pixels stay shared with the
            // caller's image.
            if (output.metadata != MetadataPolicy::Keep) {
                auto data = std::make_shared<ImageData>(*image.data);
                data->metadata = KeptMetadata(image.data->metadata, output.metadata);
                result.image.data = std::move(data);
            }
        } else {
            CodecEntry const* codec = nullptr;
            result.status = CheckOutput(output, codec);
            if (!result.status)
                return result;
            CColor background;
            std::string reason;
            // CheckOutput has already accepted this colour, so the result is not checked again.
            BackgroundColour(output.background, background, reason);
            CImage& pixels = *image.data->pixels;
            CImageError::IOError error = CImageError::IOERR_NONE;
            // A null result with no error means the pixels are already writable as they are; out
            // falls back to them.
            ImagePtr converted(CWritableMode::ToWritableMode(pixels, *codec, background, error, &reason));
            if (error != CImageError::IOERR_NONE) {
                result.status =
                    Failure(error == CImageError::IOERR_NO_MEMORY ? StatusKind::NoMemory : StatusKind::UnsupportedMode,
                            subject, reason.empty() ? CodeText(error) : reason, error);
                return result;
            }
            CImage& out = converted ? *converted : pixels;
            const CImageMetadata kept = KeptMetadata(image.data->metadata, output.metadata);
            ImageFileStatus fileStatus;
            if (output.kind == Output::Kind::Path) {
                if (!CImageFile::Save(CString(output.path), out, &kept, output.settings, fileStatus)) {
                    result.status = FromSave(fileStatus, output.path);
                    return result;
                }
            } else {
                std::vector<unsigned char> bytes;
                // A format named by an extension that names a kind of file (".pgm").
                SaveSettings settings = output.settings;
                // The format is lower-cased and given a leading dot, so "PGM" becomes ".pgm".
                // format is non-empty here: bytes output without a format got no codec and failed
                // in CheckOutput.
                if (codec->settingsForExtension) {
                    std::string ext = output.format;
                    for (char& c : ext)
                        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
                    codec->settingsForExtension(ext[0] == '.' ? ext : "." + ext, settings);
                }
                if (!CImageFile::Encode(*codec, out, &kept, settings, bytes, fileStatus)) {
                    result.status = FromSave(fileStatus, std::string());
                    return result;
                }
                result.bytes.assign(bytes.begin(), bytes.end());
            }
            // These report what was written, which may differ from the input after the mode
            // conversion.
            result.width = out.Width();
            result.height = out.Height();
            result.mode = ModeText(out.GetMode());
            result.format = codec->name;
            return result;
        }
    } catch (std::bad_alloc const&) {
        result.status = Failure(StatusKind::NoMemory, subject, "out of memory", CImageError::IOERR_NO_MEMORY);
        return result;
    } catch (...) {
        result.status = Failure(StatusKind::CannotWrite, subject, "cannot write the image");
        return result;
    }
    // Reached only for an Image output; the written-file paths return above.
    result.width = image.Width();
    result.height = image.Height();
    result.mode = image.Mode();
    return result;
}

namespace {

// The operations' plans (a resize plan for each resize or thumbnail, in op order) and
// the output's format and options, checked before a file is read.
Status Plan(Job const& job, std::vector<ResizePlan>& plans, CodecEntry const*& codec)
{
    // The output is checked before any operation, and plans gets one slot per operation; only
    // resize and thumbnail fill theirs, so plans[i] lines up with ops[i].
    Status status = CheckOutput(job.output, codec);
    if (!status)
        return status;
    plans.assign(job.ops.size(), ResizePlan());
    for (size_t i = 0; i < job.ops.size(); ++i) {
        Operation const& op = job.ops[i];
        if (op.name == "resize" || op.name == "thumbnail") {
            if (!ReadResizePlan(op, plans[i], status))
                return status;
        } else if (op.name == "rotate") {
            if (!CheckRotate(op, status))
                return status;
        } else if (op.name != "flip" && op.name != "flop" && op.name != "turn") {
            return Failure(StatusKind::BadArgument, std::string(), "no operation named '" + op.name + "'");
        }
    }
    return status;
}

} // namespace

Status Check(Job const& job)
{
    try {
        std::vector<ResizePlan> plans;
        CodecEntry const* codec = nullptr;
        return Plan(job, plans, codec);
    } catch (...) {
        // Every exception here, not just bad_alloc, is reported as out of memory.
        return Failure(StatusKind::NoMemory, std::string(), "out of memory", CImageError::IOERR_NO_MEMORY);
    }
}

Result Run(Job const& given)
{
    Result result;
    try {
        // The job is copied because a thumbnail anywhere in it lowers Keep to ProfileOnly,
        // dropping EXIF, XMP and comments but keeping the ICC profile.
        Job job = given;
        for (Operation const& op : job.ops)
            if (op.name == "thumbnail" && job.output.metadata == MetadataPolicy::Keep)
                job.output.metadata = MetadataPolicy::ProfileOnly;
        // Every argument checked before a byte is read.
        CodecEntry const* codec = nullptr;
        std::vector<ResizePlan> plans;
        result.status = Plan(job, plans, codec);
        if (!result.status)
            return result;
        const bool resizeFirst = !job.ops.empty() && (job.ops[0].name == "resize" || job.ops[0].name == "thumbnail");

        Image image;
        Status loaded;
        if (job.input.kind == Input::Kind::Path || job.input.kind == Input::Kind::Bytes) {
            const bool isPath = job.input.kind == Input::Kind::Path;
            // The header plans the load: a reduced decode for a first resize, and the
            // streamed JPEG resize where it applies.
            // The first bytes name the format. The header is read before the pixels
            // only where it changes the plan: the reduced decode of a JPEG or WebP.
            // (Reading it costs little, but a header reader that walks a PNG's chunks
            // through a mapped file touches most of its pages.)
            unsigned char head[64];
            size_t got = 0;
            if (isPath) {
                // fclose runs when file leaves scope. An unopenable file leaves got at 0, and its
                // real open error is reported later by LoadFile.
                std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(job.input.path.c_str(), "rb"), fclose);
                got = file ? std::fread(head, 1, sizeof head, file.get()) : 0;
            } else {
                got = std::min(sizeof head, job.input.bytes.size());
                std::copy(job.input.bytes.begin(), job.input.bytes.begin() + static_cast<std::ptrdiff_t>(got), head);
            }
            CodecEntry const* input = SniffCodec(head, got);
            ImageInfo info;
            int minWidth = job.load.minWidth, minHeight = job.load.minHeight;
            // The header is read only when the first operation is a resize and the sniffed codec
            // has a reduced decode; otherwise the job's own minimums stand.
            if (input && resizeFirst && input->caps.reducedDecode) {
                ImageFileStatus infoStatus;
                const bool known =
                    isPath ? CImageInfo::Read(CString(job.input.path), info, infoStatus)
                           : CImageInfo::Inspect(job.input.bytes.data(), job.input.bytes.size(), info, infoStatus);
                if (known)
                    ReducedDecode(plans[0], info, job.load.autoOrient, minWidth, minHeight);
            }
            // Rows that stream, where every stage allows it.
            const bool rowOps = job.ops.empty() || (job.ops.size() == 1 && resizeFirst);
            // A true result means the job is already done and written; on false, the whole-image
            // load below runs instead.
            if (input && input->caps.rowDecode && rowOps &&
                RunByRows(job, info, input->format, resizeFirst ? &plans[0] : nullptr, codec, minWidth, minHeight,
                          result))
                return result;
            // Passes the minimums the header may have adjusted.
            loaded = LoadFile(job.input, job.load, minWidth, minHeight, image);
        } else {
            loaded = Load(job.input, job.load, image);
        }
        if (!loaded) {
            result.status = loaded;
            return result;
        }
        for (Operation const& op : job.ops) {
            Status status = ApplyOperation(op, image);
            if (!status) {
                // Operation failures carry no file, so the input's name is added for the message.
                if (status.file.empty())
                    status.file = Subject(job.input);
                result.status = status;
                return result;
            }
        }
        result = Save(image, job.output);
        // Load warnings come before save warnings, and the partial-row counts come from the load.
        result.status.warnings.insert(result.status.warnings.begin(), loaded.warnings.begin(), loaded.warnings.end());
        result.status.partial = loaded.partial;
        return result;
    } catch (std::bad_alloc const&) {
        result.status =
            Failure(StatusKind::NoMemory, Subject(given.input), "out of memory", CImageError::IOERR_NO_MEMORY);
    } catch (...) {
        result.status = Failure(StatusKind::Damaged, Subject(given.input), "the job failed");
    }
    return result;
}

} // namespace tessera
