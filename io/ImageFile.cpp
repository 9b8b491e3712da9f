/*
 * Loads and saves images by choosing a codec entry from the codec table. A load reads the first 64
 * bytes to pick the reader, then calls the entry's own path loader or reads the whole file and
 * decodes it. Finish can turn the pixels upright and fills the status. A save picks the entry by
 * the output extension, checks the settings against the entry's declarations, and then either lets
 * the entry write the file or encodes in memory and writes the bytes itself. Guarded and
 * GuardedSave turn exceptions into status kinds, so none of the public calls throws.
 */
#include "io/ImageFile.h"

#include "exif/Exif.h"
#include "image/Orient.h"
#include "image/codec_file.h"
#include "io/Codecs.h"
#include "io/image_file_status.h"
#include "io/path_util.h"
#include "platform/File.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

// ---- Signatures ----

bool StartsWith(const unsigned char* bytes, size_t size, const char* signature, size_t length, size_t at = 0)
{
    // The size test runs first and short-circuits, so memcmp never reads past the buffer; with n =
    // 3, checking "%PDF-" (length 5) returns false without touching the bytes.
    return size >= at + length && std::memcmp(bytes + at, signature, length) == 0;
}

// Image formats this toolkit does not read, told apart from "not an image" so the
// user learns what the file is. Signatures from each format's own definition.
const char* UnsupportedFormatName(const unsigned char* b, size_t n)
{
    // StartsWith at offset 4 only proves 8 bytes exist, so n >= 12 is also needed before the four
    // brand bytes at offsets 8 to 11 are copied.
    if (StartsWith(b, n, "ftyp", 4, 4) && n >= 12) {
        const std::string brand(reinterpret_cast<const char*>(b + 8), 4);
        if (brand == "avif" || brand == "avis")
            return "AVIF";
        if (brand == "heic" || brand == "heix" || brand == "hevc" || brand == "heim" || brand == "heis" ||
            brand == "mif1" || brand == "msf1")
            return "HEIF";
        if (brand == "jxl ")
            return "JPEG XL";
        if (brand == "jp2 " || brand == "jpx ")
            return "JPEG 2000";
    }
    // Each test is bounds-checked through StartsWith, so a buffer shorter than a signature simply
    // fails that test and falls through to the next one.
    if (StartsWith(b, n, "\xFF\x0A", 2) || StartsWith(b, n, "\0\0\0\x0CJXL \r\n\x87\n", 12))
        return "JPEG XL";
    if (StartsWith(b, n, "\0\0\0\x0CjP  \r\n\x87\n", 12) || StartsWith(b, n, "\xFF\x4F\xFF\x51", 4))
        return "JPEG 2000";
    if (StartsWith(b, n, "II\xBC", 3))
        return "JPEG XR";
    if (StartsWith(b, n, "%PDF-", 5))
        return "PDF";
    if (StartsWith(b, n, "8BPS", 4))
        return "Photoshop";
    if (StartsWith(b, n, "gimp xcf", 8))
        return "GIMP XCF";
    if (StartsWith(b, n, "qoif", 4))
        return "QOI";
    if (StartsWith(b, n, "\x76\x2F\x31\x01", 4))
        return "OpenEXR";
    if (StartsWith(b, n, "#?RADIANCE", 10) || StartsWith(b, n, "#?RGBE", 6))
        return "Radiance HDR";
    if (StartsWith(b, n, "DDS ", 4))
        return "DirectDraw Surface";
    if (StartsWith(b, n, "icns", 4))
        return "Apple icon";
    // Beyond the four fixed bytes, the byte at offset 4 must be nonzero, and n >= 6 is required;
    // otherwise the bytes fall through to the later checks.
    if (StartsWith(b, n, "\0\0\x01\0", 4) && n >= 6 && b[4] != 0)
        return "Windows icon";
    if (StartsWith(b, n, "\0\0\x02\0", 4) && n >= 6 && b[4] != 0)
        return "Windows cursor";
    // A RIFF container whose form type at offset 8 is not WEBP is reported as no known format, and
    // the SVG search below is never reached for it.
    if (StartsWith(b, n, "RIFF", 4) && !StartsWith(b, n, "WEBP", 4, 8))
        return nullptr;
    // SVG: XML or a bare <svg element near the start.
    const std::string head(reinterpret_cast<const char*>(b), std::min<size_t>(n, 256));
    // The search covers at most the first 256 bytes; the string is built with an explicit length,
    // so zero bytes in binary content do not cut it short.
    if (head.find("<svg") != std::string::npos)
        return "SVG";
    return nullptr;
}

// ---- Reasons ----

std::string OpenFailureText(CImageError::IOError code)
{
    // Codes other than the two listed, including IOERR_OPEN_FAILED, get the generic sentence.
    switch (code) {
    case CImageError::IOERR_NOT_FOUND: return "file not found";
    case CImageError::IOERR_BAD_PATH: return "folder not found";
    default: return "cannot open the file";
    }
}

} // namespace

void SetLoadFailure(ImageFileStatus& status, CImageError::IOError code, std::string reason)
{
    // The code is stored first; only the default branch overwrites it, folding any code not listed
    // into IOERR_BAD_FORMAT with kind Refused.
    status.code = code;
    switch (code) {
    case CImageError::IOERR_NOT_FOUND:
    case CImageError::IOERR_BAD_PATH:
    case CImageError::IOERR_OPEN_FAILED:
        status.kind = ImageFileStatus::CannotOpen;
        // A caller's reason wins; with an empty reason, IOERR_NOT_FOUND gives kind CannotOpen and
        // "file not found".
        status.reason = reason.empty() ? OpenFailureText(code) : reason;
        return;
    case CImageError::IOERR_NO_MEMORY:
        status.kind = ImageFileStatus::NoMemory;
        status.reason = reason.empty() ? "out of memory or read error" : reason;
        return;
    default:
        status.kind = ImageFileStatus::Refused;
        status.code = CImageError::IOERR_BAD_FORMAT;
        // The sentence names status.codec, so callers set the codec (SetCodec) before reporting;
        // with no codec it reads "unknown: not a valid or supported file".
        status.reason = reason.empty() ? std::string(status.codec ? status.codec->name : "unknown") +
                                             ": not a valid or supported file"
                                       : reason;
        return;
    }
}

namespace {

// The sentence for content that no reader takes.
void SetUnknownContent(ImageFileStatus& status, const unsigned char* bytes, size_t size)
{
    // The code is IOERR_BAD_FORMAT in both branches; only the kind and the sentence tell a
    // known-but-unread format from unknown content.
    status.code = CImageError::IOERR_BAD_FORMAT;
    if (const char* name = UnsupportedFormatName(bytes, size)) {
        status.kind = ImageFileStatus::UnsupportedFormat;
        // The article follows the first letter of the name: "AVIF" gives "an AVIF file", "HEIF"
        // gives "a HEIF file", "OpenEXR" gives "an OpenEXR file".
        status.reason =
            std::string(std::strchr("AEIOU", name[0]) ? "an " : "a ") + name + " file, which is not supported";
    } else {
        status.kind = ImageFileStatus::NotAnImage;
        // Load passes the count of bytes actually read, so a zero-length file reaches this branch
        // with size 0.
        status.reason = size == 0 ? "not an image file (the file is empty)" : "not an image file";
    }
}

// Files a codec without a file reader of its own reads whole stop here, as the
// codecs' own loads do.
constexpr unsigned long long kMaxReadBytes = 1ULL << 30;

// The codec's part of a status: its entry and the format's word.
void SetCodec(ImageFileStatus& status, tessera::CodecEntry const* codec)
{
    status.codec = codec;
    // The format is derived from the entry, so the two fields always agree; a null entry gives
    // Unknown.
    status.format = codec ? codec->format : ImageFormat::Unknown;
}

tessera::DecodeHint HintOf(ImageLoadOptions const& options)
{
    // Only the two minimum sides are carried over; a side of 0 leaves that side free.
    tessera::DecodeHint hint;
    hint.minWidth = options.minWidth;
    hint.minHeight = options.minHeight;
    return hint;
}

// ---- Orientation ----

CImage* Orient(CImage* loaded, CImageMetadata& metadata)
{
    // Ownership moves into a unique_ptr, so the loaded image is freed if COrient::Apply throws and
    // also after the upright copy replaces it.
    std::unique_ptr<CImage> image(loaded);
    if (metadata.exif.empty())
        return image.release();
    const int orientation = CExif::Orientation(metadata.exif);
    // Orientation 1 needs no turning; the EXIF block is left exactly as read.
    if (orientation == 1)
        return image.release();
    std::unique_ptr<CImage> upright(COrient::Apply(*image, COrient::FromExifOrientation(orientation)));
    // A null result from Apply is raised as bad_alloc, which Guarded reports as NoMemory with "out
    // of memory".
    if (!upright)
        throw std::bad_alloc();
    // The stored orientation is reset only after the pixels are turned, so a viewer reading the
    // returned EXIF does not turn them a second time.
    CExif::SetOrientation(metadata.exif, 1);
    return upright.release();
}

// Runs a load step; exceptions become a status.
template <typename Step>
CImage* Guarded(ImageFileStatus& status, Step step)
{
    try {
        // A catch branch has no return of its own, so each failure ends at the final return
        // nullptr after the status has been set.
        return step();
    } catch (std::bad_alloc const&) {
        SetLoadFailure(status, CImageError::IOERR_NO_MEMORY, "out of memory");
    } catch (CFileException const& e) {
        // A file error during reading is reported with the NoMemory kind but carries the file
        // layer's own sentence.
        SetLoadFailure(status, CImageError::IOERR_NO_MEMORY, FileErrorText(e));
    } catch (...) {
        // Any other exception becomes Refused through SetLoadFailure's default branch, naming the
        // codec already stored in status.
        SetLoadFailure(status, CImageError::IOERR_BAD_FORMAT, std::string());
    }
    return nullptr;
}

CImage* Finish(CImage* loaded, CImageError::IOError code, std::string const& reason, CImageMetadata& metadata,
               ImageFileStatus& status, ImageLoadOptions const& options)
{
    std::unique_ptr<CImage> image(loaded);
    // A codec may return an image together with an error code; the unique_ptr frees that image,
    // and a null image with IOERR_NONE is reported as IOERR_BAD_FORMAT.
    if (!image || code != CImageError::IOERR_NONE) {
        SetLoadFailure(status, code == CImageError::IOERR_NONE ? CImageError::IOERR_BAD_FORMAT : code, reason);
        return nullptr;
    }
    if (options.autoOrient)
        image.reset(Orient(image.release(), metadata));
    status.kind = ImageFileStatus::Ok;
    status.code = CImageError::IOERR_NONE;
    status.reason.clear();
    // partial is copied from the metadata, so callers that passed no metadata still see how many
    // rows arrived.
    status.partial = metadata.partial;
    return image.release();
}

} // namespace

ImageFormat CImageFile::Sniff(const unsigned char* bytes, size_t size)
{
    tessera::CodecEntry const* codec = tessera::SniffCodec(bytes, size);
    // The same sniffer that Load and Decode use, so the format reported here is the one they would
    // read with.
    return codec ? codec->format : ImageFormat::Unknown;
}

const char* CImageFile::FormatName(ImageFormat format)
{
    // A linear scan returns the name of the first entry with that format; Unknown and unmatched
    // formats give "unknown".
    if (format != ImageFormat::Unknown)
        for (tessera::CodecEntry const* codec : tessera::Codecs())
            if (codec->format == format)
                return codec->name;
    return "unknown";
}

ImageFormat CImageFile::FormatForExtension(CString const& path)
{
    tessera::CodecEntry const* codec = tessera::CodecForPath(path.str());
    // An entry that only reads still yields Unknown, so the result is a format that Save can
    // write.
    return codec && codec->caps.write ? codec->format : ImageFormat::Unknown;
}

const char* CImageFile::WritableExtensions()
{
    // The writers' extensions, formats in the order of their first extension.
    static const std::string list = [] {
        std::vector<tessera::CodecEntry const*> writers;
        for (tessera::CodecEntry const* codec : tessera::Codecs())
            if (codec->caps.write && codec->encode && codec->extensions && codec->extensions[0])
                writers.push_back(codec);
        std::sort(writers.begin(), writers.end(), [](tessera::CodecEntry const* a, tessera::CodecEntry const* b) {
            // Formats are ordered by strcmp of their first extension, but all of a format's
            // extensions stay together in the entry's own order.
            return std::strcmp(a->extensions[0], b->extensions[0]) < 0;
        });
        std::string text;
        for (tessera::CodecEntry const* codec : writers)
            for (const char* const* x = codec->extensions; *x; ++x)
                text += (text.empty() ? "" : ", ") + std::string(*x);
        return text;
    }();
    return list.c_str();
}

CImage* CImageFile::Load(CString const& path, CImageMetadata* metadata, ImageFileStatus& status,
                         ImageLoadOptions const& options)
{
    // The status is reset on entry, so a status reused from an earlier call carries no old kind,
    // reason or partial rows.
    status = ImageFileStatus();
    return Guarded(status, [&]() -> CImage* {
        // The first bytes choose the reader; the reader opens the file again itself.
        unsigned char head[64];
        size_t got = 0;
        {
            // The file is closed when this block ends, before the codec opens the path again for
            // itself.
            CFile file;
            CFileException cause;
            if (!file.Open(path, CFile::modeRead | CFile::shareDenyNone, &cause)) {
                SetLoadFailure(status, OpenErrorFromCause(cause.m_cause), FileErrorText(cause));
                return nullptr;
            }
            // got may be below 64 for a short file, and 0 for an empty one; the sniffer and
            // SetUnknownContent see only these bytes.
            got = file.Read(head, sizeof head);
        }
        tessera::CodecEntry const* codec = tessera::SniffCodec(head, got);
        SetCodec(status, codec);
        // The entry needs either its own path loader or an in-memory decoder; with neither, the
        // content is described as unsupported.
        if (!codec || !codec->caps.read || (!codec->load && !codec->decode)) {
            SetUnknownContent(status, head, got);
            return nullptr;
        }
        CImageMetadata own;
        CImageMetadata& meta = metadata ? *metadata : own;
        // The caller's metadata is cleared before decoding, so fields from an earlier image never
        // survive a load.
        meta = CImageMetadata();
        tessera::CodecResult result;
        CImage* image = nullptr;
        // The entry's path loader takes precedence; the whole-file read below is used only by
        // entries that have just a decoder.
        if (codec->load) {
            image = codec->load(path, HintOf(options), &meta, result);
        } else {
            std::vector<unsigned char> bytes;
            if (!ReadWholeFile(path, bytes, kMaxReadBytes, result.code)) {
                SetLoadFailure(status, result.code,
                               result.code == CImageError::IOERR_BAD_FORMAT ? "the file is larger than 1 GiB" : "");
                return nullptr;
            }
            image = codec->decode(bytes.data(), bytes.size(), HintOf(options), &meta, result);
        }
        // Finish takes ownership of the image whether or not the decode succeeded.
        return Finish(image, result.code, result.reason, meta, status, options);
    });
}

CImage* CImageFile::Decode(const unsigned char* data, size_t size, CImageMetadata* metadata, ImageFileStatus& status,
                           ImageLoadOptions const& options)
{
    status = ImageFileStatus();
    return Guarded(status, [&]() -> CImage* {
        tessera::CodecEntry const* codec = tessera::SniffCodec(data, size);
        SetCodec(status, codec);
        // A file held in memory needs decode; an entry with only a path loader is treated as
        // unsupported here.
        if (!codec || !codec->caps.read || !codec->decode) {
            SetUnknownContent(status, data, size);
            return nullptr;
        }
        CImageMetadata own;
        CImageMetadata& meta = metadata ? *metadata : own;
        meta = CImageMetadata();
        tessera::CodecResult result;
        CImage* image = codec->decode(data, size, HintOf(options), &meta, result);
        return Finish(image, result.code, result.reason, meta, status, options);
    });
}

namespace {

void SetSaveFailure(ImageFileStatus& status, CImageError::IOError code, std::string reason)
{
    status.code = code;
    switch (code) {
    case CImageError::IOERR_UNSUPPORTED_MODE:
        status.kind = ImageFileStatus::UnsupportedMode;
        // With no reason given, the sentence names the codec stored in status, for example "PNG
        // cannot hold this image's pixel mode".
        status.reason = !reason.empty() ? reason
                                        : std::string(status.codec ? status.codec->name : "unknown") +
                                              " cannot hold this image's pixel mode";
        return;
    case CImageError::IOERR_NO_MEMORY:
        status.kind = ImageFileStatus::NoMemory;
        status.reason = reason.empty() ? "out of memory or disk full" : reason;
        return;
    case CImageError::IOERR_BAD_PATH:
        status.kind = ImageFileStatus::CannotCreate;
        status.reason = reason.empty() ? "no such folder" : reason;
        return;
    // Every code not listed above, IOERR_NONE included, becomes IOERR_CREATE_FAILED with kind
    // CannotCreate.
    default:
        status.kind = ImageFileStatus::CannotCreate;
        status.code = CImageError::IOERR_CREATE_FAILED;
        status.reason = reason.empty() ? "cannot create the file" : reason;
        return;
    }
}

template <typename Step>
bool GuardedSave(ImageFileStatus& status, Step step)
{
    try {
        return step();
    } catch (std::bad_alloc const&) {
        SetSaveFailure(status, CImageError::IOERR_NO_MEMORY, "out of memory");
    } catch (CFileException const& e) {
        // A file error's cause is mapped to a write error code, so a missing folder can land in
        // the CannotCreate branch with the file layer's text.
        SetSaveFailure(status, WriteErrorFromCause(e.m_cause), FileErrorText(e));
    } catch (...) {
        SetSaveFailure(status, CImageError::IOERR_CREATE_FAILED, std::string());
    }
    return false;
}

void SetNoWriter(ImageFileStatus& status, const char* reason)
{
    status.kind = ImageFileStatus::NoWriter;
    status.code = CImageError::IOERR_UNSUPPORTED_MODE;
    status.reason = reason;
}

// The writer of a save; false with status NoWriter when the format has none.
bool HasWriter(tessera::CodecEntry const& codec, ImageFileStatus& status)
{
    if (codec.caps.write && codec.encode)
        return true;
    // The temporary string lives until the end of the full expression, and SetNoWriter copies it
    // into status.reason before that.
    SetNoWriter(status, (std::string(codec.name) + " files are read, not written").c_str());
    return false;
}

// Settings checked against the format's declarations; false with status BadSetting.
bool SettingsHold(tessera::CodecEntry const& codec, tessera::SaveSettings const& settings, ImageFileStatus& status)
{
    std::string reason;
    // CheckSettings fills the reason sentence when a setting is undeclared or out of range.
    if (tessera::CheckSettings(codec.name, codec.saveOptions, codec.saveOptionCount, settings, reason))
        return true;
    status.kind = ImageFileStatus::BadSetting;
    status.code = CImageError::IOERR_UNSUPPORTED_MODE;
    status.reason = reason;
    return false;
}

// Encodes with checked settings into out; status set on failure.
bool EncodeChecked(tessera::CodecEntry const& codec, CImage& image, CImageMetadata const* metadata,
                   tessera::SaveSettings const& settings, std::vector<unsigned char>& out, ImageFileStatus& status)
{
    return GuardedSave(status, [&] {
        tessera::CodecResult result;
        // The given settings are combined with the format's declared options before the encoder
        // sees them.
        const tessera::SettingValues values(codec.saveOptions, codec.saveOptionCount, settings);
        if (codec.encode(image, values, metadata, out, result))
            return true;
        // Bytes an encoder left behind on failure are dropped, so callers never receive partial
        // output.
        out.clear();
        // A failing encoder that reports IOERR_NONE is still counted as a failure, as
        // IOERR_CREATE_FAILED.
        SetSaveFailure(status, result.code == CImageError::IOERR_NONE ? CImageError::IOERR_CREATE_FAILED : result.code,
                       result.reason);
        return false;
    });
}

const char* Yes(bool value)
{
    return value ? "yes" : "no";
}

// The fields of the writers' structures as the settings their entries declare, for
// the output's format, with the values the structures' writers clamp brought into
// the declared ranges (a JPEG quality of 0 is written as 1, as CJpegIO::Encode does).
tessera::SaveSettings SettingsOf(ImageFormat format, ImageSaveOptions const& o)
{
    // Values are clamped, not refused: a JPEG quality of 0 becomes "1", 150 becomes "100", and a
    // GIF max_colors of 1 becomes "2".
    auto number = [](int value, int low, int high) { return std::to_string(std::clamp(value, low, high)); };
    switch (format) {
    case ImageFormat::Bmp: return {{"rle", Yes(o.bmpRle)}};
    case ImageFormat::Gif: return {{"dither", Yes(o.gif.dither)}, {"max_colors", number(o.gif.maxColors, 2, 256)}};
    case ImageFormat::Jpeg: {
        const char* subsampling = o.jpeg.subsampling == JpegWriteOptions::SUBSAMPLE_444   ? "4:4:4"
                                  : o.jpeg.subsampling == JpegWriteOptions::SUBSAMPLE_422 ? "4:2:2"
                                                                                          : "4:2:0";
        return {{"quality", number(o.jpeg.quality, 1, 100)},
                {"progressive", Yes(o.jpeg.progressive)},
                {"optimize", Yes(o.jpeg.optimize)},
                {"subsampling", subsampling}};
    }
    case ImageFormat::Png: {
        // Outside 0 to 9 the writer takes its default.
        const int level = o.png.compressionLevel >= 0 && o.png.compressionLevel <= 9 ? o.png.compressionLevel : -1;
        return {{"compression", std::to_string(level)}, {"exif_raw_profile", Yes(o.png.exifRawProfile)}};
    }
    case ImageFormat::Tiff: {
        const char* compression = o.tiff.compression == TiffWriteOptions::COMPRESS_NONE  ? "none"
                                  : o.tiff.compression == TiffWriteOptions::COMPRESS_LZW ? "lzw"
                                                                                         : "deflate";
        return {{"compression", compression}, {"predictor", Yes(o.tiff.predictor)}};
    }
    case ImageFormat::Webp:
        return {{"quality", number(o.webp.quality, 0, 100)},
                {"lossless", Yes(o.webp.lossless)},
                {"effort", number(o.webp.method, 0, 6)},
                {"near_lossless", number(o.webp.nearLossless, 0, 100)},
                {"alpha_quality", number(o.webp.alphaQuality, 0, 100)}};
    case ImageFormat::Unknown: break;
    }
    // Formats without a case return no settings at all, so every declared default applies.
    return {};
}

} // namespace

bool CImageFile::Save(CString const& path, CImage& image, CImageMetadata const* metadata, ImageFileStatus& status,
                      ImageSaveOptions const& options)
{
    tessera::CodecEntry const* codec = tessera::CodecForPath(path.str());
    // Without a codec for the extension, empty settings are passed, and the overload below reports
    // NoWriter.
    return Save(path, image, metadata, codec ? SettingsOf(codec->format, options) : tessera::SaveSettings(), status);
}

bool CImageFile::Save(CString const& path, CImage& image, CImageMetadata const* metadata,
                      tessera::SaveSettings const& given, ImageFileStatus& status)
{
    status = ImageFileStatus();
    tessera::CodecEntry const* codec = tessera::CodecForPath(path.str());
    tessera::SaveSettings settings = given;
    if (codec && codec->settingsForExtension) {
        std::string ext = iopath::PathExtension(path).str();
        // Only ASCII uppercase letters are lowered, so "JPG" reaches settingsForExtension as
        // "jpg".
        for (char& c : ext)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        // The extension hook can add to the caller's settings before they are checked, so its
        // entries go through SettingsHold as well.
        codec->settingsForExtension(ext, settings);
    }
    SetCodec(status, codec);
    if (!codec || !codec->caps.write || !codec->encode) {
        SetNoWriter(status,
                    (std::string("no writer for this extension (writable: ") + WritableExtensions() + ")").c_str());
        return false;
    }
    if (!SettingsHold(*codec, settings, status))
        return false;
    // An entry with its own file writer handles the path itself; the encode-then-write path below
    // is not used for it.
    if (codec->save) {
        return GuardedSave(status, [&] {
            tessera::CodecResult result;
            const tessera::SettingValues values(codec->saveOptions, codec->saveOptionCount, settings);
            if (codec->save(path, image, values, metadata, result))
                return true;
            SetSaveFailure(status,
                           result.code == CImageError::IOERR_NONE ? CImageError::IOERR_CREATE_FAILED : result.code,
                           result.reason);
            return false;
        });
    }
    // Encoded in memory, then written through a temporary file put in place at the
    // end (WriteWholeFile), as each codec's own Save does; written here so that a
    // failure to write keeps the operating system's reason ("read-only file system").
    std::vector<unsigned char> bytes;
    // Nothing touches the target path until encoding has succeeded.
    if (!EncodeChecked(*codec, image, metadata, settings, bytes, status))
        return false;
    return GuardedSave(status, [&] {
        CImageError::IOError code = CImageError::IOERR_NONE;
        std::string reason;
        // WriteWholeFile supplies the code and the system's reason, which SetSaveFailure keeps
        // when the reason is not empty.
        if (WriteWholeFile(path, bytes.data(), bytes.size(), code, &reason))
            return true;
        SetSaveFailure(status, code, reason);
        return false;
    });
}

bool CImageFile::Encode(ImageFormat format, CImage& image, CImageMetadata const* metadata,
                        std::vector<unsigned char>& out, ImageFileStatus& status, ImageSaveOptions const& options)
{
    // The first entry with the format is used; no match, or Unknown, falls through to the NoWriter
    // failure.
    if (format != ImageFormat::Unknown)
        for (tessera::CodecEntry const* codec : tessera::Codecs())
            if (codec->format == format)
                return Encode(*codec, image, metadata, SettingsOf(format, options), out, status);
    // Only the failure path resets the status here, because the codec overload resets it on every
    // call.
    status = ImageFileStatus();
    out.clear();
    SetNoWriter(status, "no output format given");
    return false;
}

bool CImageFile::Encode(tessera::CodecEntry const& codec, CImage& image, CImageMetadata const* metadata,
                        tessera::SaveSettings const& settings, std::vector<unsigned char>& out, ImageFileStatus& status)
{
    status = ImageFileStatus();
    SetCodec(status, &codec);
    out.clear();
    // The writer check comes before the settings check, so a read-only format reports NoWriter
    // rather than BadSetting.
    if (!HasWriter(codec, status) || !SettingsHold(codec, settings, status))
        return false;
    return EncodeChecked(codec, image, metadata, settings, out, status);
}
