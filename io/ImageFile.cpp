#include "io/ImageFile.h"

#include "bmp/BmpIO.h"
#include "bmp/bmp_file.h"
#include "bmp/bmp_refusal.h"
#include "exif/Exif.h"
#include "image/Orient.h"
#include "image/codec_file.h"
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
    return size >= at + length && std::memcmp(bytes + at, signature, length) == 0;
}

// Image formats this toolkit does not read, told apart from "not an image" so the
// user learns what the file is. Signatures from each format's own definition.
const char* UnsupportedFormatName(const unsigned char* b, size_t n)
{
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
    if (StartsWith(b, n, "\0\0\x01\0", 4) && n >= 6 && b[4] != 0)
        return "Windows icon";
    if (StartsWith(b, n, "\0\0\x02\0", 4) && n >= 6 && b[4] != 0)
        return "Windows cursor";
    if (n >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7' &&
        (b[2] == ' ' || b[2] == '\n' || b[2] == '\r' || b[2] == '\t'))
        return "Netpbm";
    if (StartsWith(b, n, "RIFF", 4) && !StartsWith(b, n, "WEBP", 4, 8))
        return nullptr;
    // SVG: XML or a bare <svg element near the start.
    const std::string head(reinterpret_cast<const char*>(b), std::min<size_t>(n, 256));
    if (head.find("<svg") != std::string::npos)
        return "SVG";
    return nullptr;
}

// ---- Reasons ----

std::string BmpRefusalText(bmp::Refusal why)
{
    using R = bmp::Refusal;
    const std::string row = std::to_string(bmp::LoadRefusalRow());
    switch (why) {
    case R::TruncatedHeader: return "BMP: the file ends inside its headers";
    case R::BadHeaderSize: return "BMP: OS/2 bitmaps (12-byte header) are not supported";
    case R::TopDown: return "BMP: top-down bitmaps are not supported";
    case R::BadSize: return "BMP: width or height outside 1 to 32766";
    case R::OverPixelLimit: return "BMP: the image has more pixels than the pixel limit allows";
    case R::BadBitCount: return "BMP: the bit count is not 1, 4, 8, 16, 24 or 32";
    case R::BadCompression: return "BMP: unknown compression, or one that does not fit the bit count";
    case R::BadColourCount: return "BMP: a negative colour count";
    case R::TruncatedTable: return "BMP: the file ends inside the colour table";
    case R::TooShortForPixels: return "BMP: the file ends before the pixel data";
    // RLE refusals name the image row (counted from the top) the stream had reached.
    case R::RleTruncated: return "BMP: the run-length data ends in row " + row + ", before the image is complete";
    case R::RleRunPastRightEdge: return "BMP: an RLE run passes the right edge in row " + row;
    case R::RleLiteralPastRightEdge: return "BMP: an RLE literal passes the right edge in row " + row;
    case R::RleDeltaPastRightEdge: return "BMP: an RLE delta moves past the right edge in row " + row;
    case R::RleDeltaAboveTop: return "BMP: an RLE delta in row " + row + " moves above the top row";
    case R::OutOfMemory: return "out of memory";
    case R::None: break;
    }
    return "BMP: not a valid or supported bitmap";
}

std::string OpenFailureText(CImageError::IOError code)
{
    switch (code) {
    case CImageError::IOERR_NOT_FOUND: return "file not found";
    case CImageError::IOERR_BAD_PATH: return "folder not found";
    default: return "cannot open the file";
    }
}

} // namespace

void SetLoadFailure(ImageFileStatus& status, CImageError::IOError code, std::string reason)
{
    status.code = code;
    switch (code) {
    case CImageError::IOERR_NOT_FOUND:
    case CImageError::IOERR_BAD_PATH:
    case CImageError::IOERR_OPEN_FAILED:
        status.kind = ImageFileStatus::CannotOpen;
        status.reason = reason.empty() ? OpenFailureText(code) : reason;
        return;
    case CImageError::IOERR_NO_MEMORY:
        status.kind = ImageFileStatus::NoMemory;
        status.reason = reason.empty() ? "out of memory or read error" : reason;
        return;
    default:
        status.kind = ImageFileStatus::Refused;
        status.code = CImageError::IOERR_BAD_FORMAT;
        status.reason = reason.empty()
                            ? std::string(CImageFile::FormatName(status.format)) + ": not a valid or supported file"
                            : reason;
        return;
    }
}

namespace {

// The sentence for content that no reader takes.
void SetUnknownContent(ImageFileStatus& status, const unsigned char* bytes, size_t size)
{
    status.code = CImageError::IOERR_BAD_FORMAT;
    if (const char* name = UnsupportedFormatName(bytes, size)) {
        status.kind = ImageFileStatus::UnsupportedFormat;
        status.reason =
            std::string(std::strchr("AEIOU", name[0]) ? "an " : "a ") + name + " file, which is not supported";
    } else {
        status.kind = ImageFileStatus::NotAnImage;
        status.reason = size == 0 ? "not an image file (the file is empty)" : "not an image file";
    }
}

// ---- BMP through memory ----

// A read-only file over bytes in memory, for the BMP reader.
class MemoryReader : public CFile {
public:
    MemoryReader(const unsigned char* data, size_t size) : data(data), size(size) {}
    UINT Read(void* buffer, UINT count) override
    {
        const size_t n = std::min<size_t>(count, size - position);
        std::memcpy(buffer, data + position, n);
        position += n;
        return static_cast<UINT>(n);
    }
    void Write(const void*, UINT) override { throw CFileException(CFileException::accessDenied); }
    ULONGLONG Seek(LONGLONG offset, UINT from) override
    {
        const long long base = from == begin ? 0 : from == current ? static_cast<long long>(position) : size;
        const long long target = base + offset;
        if (target < 0)
            throw CFileException(CFileException::badSeek);
        position = std::min<size_t>(static_cast<size_t>(target), size);
        return position;
    }
    ULONGLONG GetPosition() const override { return position; }
    ULONGLONG GetLength() const override { return size; }
    void Close() override {}
    void Abort() override {}

private:
    const unsigned char* data;
    size_t size;
    size_t position = 0;
};

// A write-only file growing a byte vector, for the BMP writer.
class MemoryWriter : public CFile {
public:
    explicit MemoryWriter(std::vector<unsigned char>& out) : out(out) {}
    UINT Read(void*, UINT) override { throw CFileException(CFileException::accessDenied); }
    void Write(const void* buffer, UINT count) override
    {
        const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
        if (position + count > out.size())
            out.resize(position + count);
        std::copy(bytes, bytes + count, out.begin() + static_cast<std::ptrdiff_t>(position));
        position += count;
    }
    ULONGLONG Seek(LONGLONG offset, UINT from) override
    {
        const long long base = from == begin     ? 0
                               : from == current ? static_cast<long long>(position)
                                                 : static_cast<long long>(out.size());
        if (base + offset < 0)
            throw CFileException(CFileException::badSeek);
        position = static_cast<size_t>(base + offset);
        return position;
    }
    ULONGLONG GetPosition() const override { return position; }
    ULONGLONG GetLength() const override { return out.size(); }
    void Close() override {}
    void Abort() override {}

private:
    std::vector<unsigned char>& out;
    size_t position = 0;
};

// ---- Shrink on load ----

// The load options a JPEG decode takes: the minimum upright size, for its DCT scaling.
JpegReadOptions JpegOptions(ImageLoadOptions const& options)
{
    JpegReadOptions jpeg;
    jpeg.minWidth = options.minWidth;
    jpeg.minHeight = options.minHeight;
    return jpeg;
}

// RIFF sizes are 32-bit: no WebP file is longer than 2^32 - 1 + 8 bytes (as CWebpIO).
const unsigned long long kMaxWebpFileBytes = (1ULL << 32) + 7;

// ---- Orientation ----

CImage* Orient(CImage* loaded, CImageMetadata& metadata)
{
    std::unique_ptr<CImage> image(loaded);
    if (metadata.exif.empty())
        return image.release();
    const int orientation = CExif::Orientation(metadata.exif);
    if (orientation == 1)
        return image.release();
    std::unique_ptr<CImage> upright(COrient::Apply(*image, COrient::FromExifOrientation(orientation)));
    if (!upright)
        throw std::bad_alloc();
    CExif::SetOrientation(metadata.exif, 1);
    return upright.release();
}

// Runs a load step; exceptions become a status.
template <typename Step>
CImage* Guarded(ImageFileStatus& status, Step step)
{
    try {
        return step();
    } catch (std::bad_alloc const&) {
        SetLoadFailure(status, CImageError::IOERR_NO_MEMORY, "out of memory");
    } catch (CFileException const& e) {
        SetLoadFailure(status, CImageError::IOERR_NO_MEMORY, FileErrorText(e));
    } catch (...) {
        SetLoadFailure(status, CImageError::IOERR_BAD_FORMAT, std::string());
    }
    return nullptr;
}

CImage* Finish(CImage* loaded, CImageError::IOError code, std::string const& reason, CImageMetadata& metadata,
               ImageFileStatus& status, ImageLoadOptions const& options)
{
    std::unique_ptr<CImage> image(loaded);
    if (!image || code != CImageError::IOERR_NONE) {
        SetLoadFailure(status, code == CImageError::IOERR_NONE ? CImageError::IOERR_BAD_FORMAT : code, reason);
        return nullptr;
    }
    if (options.autoOrient)
        image.reset(Orient(image.release(), metadata));
    status.kind = ImageFileStatus::Ok;
    status.code = CImageError::IOERR_NONE;
    status.reason.clear();
    status.partial = metadata.partial;
    return image.release();
}

} // namespace

ImageFormat CImageFile::Sniff(const unsigned char* b, size_t n)
{
    if (StartsWith(b, n, "BM", 2))
        return ImageFormat::Bmp;
    if (StartsWith(b, n, "GIF87a", 6) || StartsWith(b, n, "GIF89a", 6))
        return ImageFormat::Gif;
    if (StartsWith(b, n, "\xFF\xD8\xFF", 3))
        return ImageFormat::Jpeg;
    if (StartsWith(b, n, "II*\0", 4) || StartsWith(b, n, "MM\0*", 4) || StartsWith(b, n, "II+\0", 4) ||
        StartsWith(b, n, "MM\0+", 4))
        return ImageFormat::Tiff;
    if (StartsWith(b, n, "\x89PNG\r\n\x1A\n", 8))
        return ImageFormat::Png;
    if (StartsWith(b, n, "RIFF", 4) && StartsWith(b, n, "WEBP", 4, 8))
        return ImageFormat::Webp;
    return ImageFormat::Unknown;
}

const char* CImageFile::FormatName(ImageFormat format)
{
    switch (format) {
    case ImageFormat::Bmp: return "BMP";
    case ImageFormat::Gif: return "GIF";
    case ImageFormat::Jpeg: return "JPEG";
    case ImageFormat::Tiff: return "TIFF";
    case ImageFormat::Png: return "PNG";
    case ImageFormat::Webp: return "WebP";
    case ImageFormat::Unknown: break;
    }
    return "unknown";
}

ImageFormat CImageFile::FormatForExtension(CString const& path)
{
    std::string ext = iopath::PathExtension(path).str();
    for (char& c : ext)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // clang-format off
    static const struct { const char* extension; ImageFormat format; } kTable[] = {
        {".bmp", ImageFormat::Bmp},   {".gif", ImageFormat::Gif},   {".jpg", ImageFormat::Jpeg},
        {".jpeg", ImageFormat::Jpeg}, {".jpe", ImageFormat::Jpeg},  {".tif", ImageFormat::Tiff},
        {".tiff", ImageFormat::Tiff}, {".png", ImageFormat::Png},   {".webp", ImageFormat::Webp},
    };
    // clang-format on
    for (auto const& entry : kTable)
        if (ext == entry.extension)
            return entry.format;
    return ImageFormat::Unknown;
}

const char* CImageFile::WritableExtensions()
{
    return ".bmp, .gif, .jpg, .jpeg, .png, .tif, .tiff, .webp";
}

CImage* CImageFile::Load(CString const& path, CImageMetadata* metadata, ImageFileStatus& status,
                         ImageLoadOptions const& options)
{
    status = ImageFileStatus();
    return Guarded(status, [&]() -> CImage* {
        // The first bytes choose the reader; the reader opens the file again itself.
        unsigned char head[64];
        size_t got = 0;
        {
            CFile file;
            CFileException cause;
            if (!file.Open(path, CFile::modeRead | CFile::shareDenyNone, &cause)) {
                SetLoadFailure(status, OpenErrorFromCause(cause.m_cause), FileErrorText(cause));
                return nullptr;
            }
            got = file.Read(head, sizeof head);
        }
        status.format = Sniff(head, got);
        CImageMetadata own;
        CImageMetadata& meta = metadata ? *metadata : own;
        meta = CImageMetadata();
        CImageError::IOError code = CImageError::IOERR_NONE;
        std::string reason;
        CImage* image = nullptr;
        switch (status.format) {
        case ImageFormat::Bmp:
            image = CBmpIO::Load(path, code);
            if (!image)
                reason = BmpRefusalText(bmp::LoadRefusal());
            break;
        case ImageFormat::Gif: image = CGifCodec::Load(path, code, &meta, &reason); break;
        case ImageFormat::Jpeg: image = CJpegIO::Load(path, JpegOptions(options), code, &meta, &reason); break;
        case ImageFormat::Tiff: image = CTiffIO::Load(path, code, &meta, &reason); break;
        case ImageFormat::Png: image = CPngIO::Load(path, code, &meta, &reason); break;
        case ImageFormat::Webp: {
            if (options.minWidth <= 0 && options.minHeight <= 0) {
                image = CWebpIO::Load(path, code, &meta, &reason);
                break;
            }
            // Read whole here, as CWebpIO::Load does, for the scaled decode.
            std::vector<unsigned char> bytes;
            if (!ReadWholeFile(path, bytes, kMaxWebpFileBytes, code)) {
                SetLoadFailure(status, code,
                               code == CImageError::IOERR_BAD_FORMAT
                                   ? "WebP: the file is larger than any WebP file can be"
                                   : std::string());
                return nullptr;
            }
            image = CWebpIO::DecodeScaled(bytes.data(), bytes.size(), options.minWidth, options.minHeight, code, &meta,
                                          &reason);
            break;
        }
        case ImageFormat::Unknown: SetUnknownContent(status, head, got); return nullptr;
        }
        return Finish(image, code, reason, meta, status, options);
    });
}

CImage* CImageFile::Decode(const unsigned char* data, size_t size, CImageMetadata* metadata, ImageFileStatus& status,
                           ImageLoadOptions const& options)
{
    status = ImageFileStatus();
    return Guarded(status, [&]() -> CImage* {
        status.format = Sniff(data, size);
        CImageMetadata own;
        CImageMetadata& meta = metadata ? *metadata : own;
        meta = CImageMetadata();
        CImageError::IOError code = CImageError::IOERR_NONE;
        std::string reason;
        CImage* image = nullptr;
        switch (status.format) {
        case ImageFormat::Bmp: {
            MemoryReader file(data, size);
            image = bmp::LoadFile(file, code);
            if (!image)
                reason = BmpRefusalText(bmp::LoadRefusal());
            break;
        }
        case ImageFormat::Gif: image = CGifCodec::Decode(data, size, code, &meta, &reason); break;
        case ImageFormat::Jpeg: image = CJpegIO::Decode(data, size, JpegOptions(options), code, &meta, &reason); break;
        case ImageFormat::Tiff: image = CTiffIO::Decode(data, size, code, &meta, &reason); break;
        case ImageFormat::Png: image = CPngIO::Decode(data, size, code, &meta, &reason); break;
        case ImageFormat::Webp:
            image = CWebpIO::DecodeScaled(data, size, options.minWidth, options.minHeight, code, &meta, &reason);
            break;
        case ImageFormat::Unknown: SetUnknownContent(status, data, size); return nullptr;
        }
        return Finish(image, code, reason, meta, status, options);
    });
}

namespace {

void SetSaveFailure(ImageFileStatus& status, CImageError::IOError code, std::string reason)
{
    status.code = code;
    switch (code) {
    case CImageError::IOERR_UNSUPPORTED_MODE:
        status.kind = ImageFileStatus::UnsupportedMode;
        status.reason = !reason.empty() ? reason
                                        : std::string(CImageFile::FormatName(status.format)) +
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
        SetSaveFailure(status, WriteErrorFromCause(e.m_cause), FileErrorText(e));
    } catch (...) {
        SetSaveFailure(status, CImageError::IOERR_CREATE_FAILED, std::string());
    }
    return false;
}

// The BMP writer streams its rows into the file (no encoded copy in memory) and
// turns a write failure into an error code; this file keeps the exception it threw,
// so the save can still say why ("disk full").
class RecordingAtomicFile : public CAtomicFile {
public:
    void Write(const void* buffer, UINT count) override
    {
        try {
            CAtomicFile::Write(buffer, count);
        } catch (CFileException const& e) {
            failure = e;
            throw;
        }
    }
    ULONGLONG Seek(LONGLONG offset, UINT from) override
    {
        try {
            return CAtomicFile::Seek(offset, from);
        } catch (CFileException const& e) {
            failure = e;
            throw;
        }
    }
    CFileException failure{CFileException::none, 0, CString()};
};

bool SaveBmp(CString const& path, CImage& image, bool rle, ImageFileStatus& status)
{
    status = ImageFileStatus();
    status.format = ImageFormat::Bmp;
    return GuardedSave(status, [&] {
        RecordingAtomicFile file;
        CFileException cause;
        if (!file.Create(path, &cause)) {
            SetSaveFailure(status, WriteErrorFromCause(cause.m_cause), FileErrorText(cause));
            return false;
        }
        CImageError::IOError code = CImageError::IOERR_NONE;
        if (!bmp::SaveFile(file, image, rle, code)) {
            file.Discard();
            SetSaveFailure(status, code == CImageError::IOERR_NONE ? CImageError::IOERR_CREATE_FAILED : code,
                           file.failure.m_cause != CFileException::none ? FileErrorText(file.failure) : std::string());
            return false;
        }
        file.Commit(); // throws CFileException on failure: GuardedSave gives the reason
        return true;
    });
}

} // namespace

bool CImageFile::Save(CString const& path, CImage& image, CImageMetadata const* metadata, ImageFileStatus& status,
                      ImageSaveOptions const& options)
{
    // Encoded in memory, then written through a temporary file put in place at the
    // end (WriteWholeFile), as each codec's own Save does; written here so that a
    // failure to write keeps the operating system's reason ("read-only file system").
    const ImageFormat format = FormatForExtension(path);
    if (format == ImageFormat::Unknown) {
        status = ImageFileStatus();
        status.kind = ImageFileStatus::NoWriter;
        status.code = CImageError::IOERR_UNSUPPORTED_MODE;
        status.reason = std::string("no writer for this extension (writable: ") + WritableExtensions() + ")";
        return false;
    }
    if (format == ImageFormat::Bmp)
        return SaveBmp(path, image, options.bmpRle, status);
    std::vector<unsigned char> bytes;
    if (!Encode(format, image, metadata, bytes, status, options))
        return false;
    return GuardedSave(status, [&] {
        CImageError::IOError code = CImageError::IOERR_NONE;
        std::string reason;
        if (WriteWholeFile(path, bytes.data(), bytes.size(), code, &reason))
            return true;
        SetSaveFailure(status, code, reason);
        return false;
    });
}

bool CImageFile::Encode(ImageFormat format, CImage& image, CImageMetadata const* metadata,
                        std::vector<unsigned char>& out, ImageFileStatus& status, ImageSaveOptions const& options)
{
    status = ImageFileStatus();
    status.format = format;
    out.clear();
    return GuardedSave(status, [&] {
        CImageError::IOError code = CImageError::IOERR_NONE;
        std::string reason;
        bool encoded = false;
        switch (format) {
        case ImageFormat::Bmp: {
            MemoryWriter file(out);
            encoded = bmp::SaveFile(file, image, options.bmpRle, code);
            break;
        }
        case ImageFormat::Gif: encoded = CGifCodec::Encode(image, options.gif, metadata, out, code, &reason); break;
        case ImageFormat::Jpeg: encoded = CJpegIO::Encode(image, options.jpeg, metadata, out, code, &reason); break;
        case ImageFormat::Tiff: encoded = CTiffIO::Encode(image, options.tiff, metadata, out, code, &reason); break;
        case ImageFormat::Png: encoded = CPngIO::Encode(image, options.png, metadata, out, code, &reason); break;
        case ImageFormat::Webp: encoded = CWebpIO::Encode(image, options.webp, metadata, out, code, &reason); break;
        case ImageFormat::Unknown:
            status.kind = ImageFileStatus::NoWriter;
            status.code = CImageError::IOERR_UNSUPPORTED_MODE;
            status.reason = "no output format given";
            return false;
        }
        if (!encoded) {
            out.clear();
            SetSaveFailure(status, code == CImageError::IOERR_NONE ? CImageError::IOERR_CREATE_FAILED : code, reason);
        }
        return encoded;
    });
}
