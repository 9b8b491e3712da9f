// CImageFile: image files recognised by their content, loaded and saved together with
// their metadata.
//
// CIO keeps its extension table and error codes for the hosts that call it. This
// entry sits beside it: a file is read by the codec its first bytes name (BMP, GIF,
// JPEG, TIFF, PNG, WebP) whatever its name says, the image comes with its metadata
// (EXIF, ICC profile, XMP, comment, the GIF transparent index, the frame count), and
// a save writes the format the output name's extension asks for, with the metadata
// that format can hold. A failure says why in a status: the facade's error code, a
// kind to branch on, and one sentence for people.
//
// Every format is an entry of the codec table (io/Codecs.h); the table below is what
// today's entries say.
//
//   Content           Read   Written for               Metadata written
//   BMP  "BM"          yes    .bmp                      none
//   GIF  "GIF8"        yes    .gif                      comment, transparency
//   JPEG FF D8 FF      yes    .jpg .jpeg .jpe           EXIF, ICC, XMP, comment
//   TIFF "II*" "MM*"   yes    .tif .tiff                EXIF, ICC, XMP, comment
//   PNG  89 "PNG"      yes    .png                      EXIF, ICC, XMP, comment
//   WebP "RIFF"/"WEBP" yes    .webp                     EXIF, ICC, XMP
#pragma once

#include "gif/GifCodec.h"
#include "image/Codec.h"
#include "image/Image.h"
#include "image/ImageError.h"
#include "image/Metadata.h"
#include "io/ImageFormat.h"
#include "jpeg/JpegIO.h"
#include "platform/Export.h"
#include "platform/String.h"
#include "png/PngIO.h"
#include "tiff/TiffIO.h"
#include "webp/WebpIO.h"

#include <cstddef>
#include <string>
#include <vector>

// How a load or a save ended.
struct ImageFileStatus {
    enum Kind {
        Ok,
        CannotOpen,        // the input could not be opened or read: code says why
        NotAnImage,        // no image format starts this way (IOERR_BAD_FORMAT)
        UnsupportedFormat, // an image format this toolkit does not read (IOERR_BAD_FORMAT)
        Refused,           // the content is damaged or beyond a limit (IOERR_BAD_FORMAT)
        NoMemory,          // IOERR_NO_MEMORY
        NoWriter,          // no writable format has the output's extension (IOERR_UNSUPPORTED_MODE)
        UnsupportedMode,   // the writer cannot hold the image's mode (IOERR_UNSUPPORTED_MODE)
        CannotCreate,      // the output could not be written: code says why
        BadSetting,        // a save setting the format does not declare, or out of its range
                           // (IOERR_UNSUPPORTED_MODE)
    };
    Kind kind = Ok;
    CImageError::IOError code = CImageError::IOERR_NONE;
    // The format of the content (load) or of the output (save); Unknown when neither
    // is known.
    ImageFormat format = ImageFormat::Unknown;
    // The codec table's entry of that format (io/Codecs.h); null when none is known.
    tessera::CodecEntry const* codec = nullptr;
    // One sentence for people: "not an image file", "a HEIC file, which is not
    // supported", "PNG: CRC mismatch in chunk IDAT". Empty on success.
    std::string reason;
    // A load that succeeded with part of the image only: the file's data ends early
    // (a cut GIF, JPEG or TIFF) and the reader kept the rows it held. The same as the
    // metadata's `partial`, for callers that pass no metadata: both 0 for a whole image.
    CImageMetadata::PartialRows partial;
    bool IsPartial() const { return partial.rowsDeclared > 0; }
};

struct ImageLoadOptions {
    // Turn the pixels upright as the EXIF orientation asks and set the orientation
    // in the returned EXIF block to 1 (top-left).
    bool autoOrient = false;
    // The smallest upright size the caller needs, for a caller about to reduce the
    // image. A codec that can decode at a reduced scale cheaply (JPEG's DCT scaling by
    // 1/2, 1/4 or 1/8, WebP's scaled decoding) returns the smallest such reduction that
    // is still at least minWidth x minHeight; a side given as 0 is free, and with both
    // 0 (the default) every image comes at its full size. A caller that will reduce to
    // W x H asks for 2W x 2H, so that its own reduction stays at least 2x.
    int minWidth = 0;
    int minHeight = 0;
};

// The settings of each writer as structures, for the callers that fill them; Save and
// Encode hand the output format's part to its entry as settings (tessera::SaveSettings).
struct ImageSaveOptions {
    bool bmpRle = false;
    GifWriteOptions gif;
    JpegWriteOptions jpeg;
    PngWriteOptions png;
    TiffWriteOptions tiff;
    WebpWriteOptions webp;
};

class TESSERA_EXPORT CImageFile {
public:
    // The format whose signature starts these bytes (the first 32 are enough).
    static ImageFormat Sniff(const unsigned char* bytes, size_t size);
    // "BMP", "GIF", "JPEG", "TIFF", "PNG", "WebP"; "unknown".
    static const char* FormatName(ImageFormat format);
    // The format written for a path's extension (case-insensitive), Unknown when none.
    static ImageFormat FormatForExtension(CString const& path);
    // The extensions Save writes, ".bmp, .gif, ...", for messages.
    static const char* WritableExtensions();

    // Loads a file by its content. Null with status set on failure; metadata, when
    // given, receives what the file carries. A cut GIF, JPEG or TIFF file whose top
    // arrived loads with status.partial (and metadata->partial) saying how many rows
    // are the file's own; the callers decide whether that is enough. Never throws.
    static CImage* Load(CString const& path, CImageMetadata* metadata, ImageFileStatus& status,
                        ImageLoadOptions const& options = ImageLoadOptions());
    // The same for a file held in memory.
    static CImage* Decode(const unsigned char* data, size_t size, CImageMetadata* metadata, ImageFileStatus& status,
                          ImageLoadOptions const& options = ImageLoadOptions());

    // Saves in the format of the path's extension, through a temporary file: the
    // target is complete or untouched. metadata may be null. Never throws.
    static bool Save(CString const& path, CImage& image, CImageMetadata const* metadata, ImageFileStatus& status,
                     ImageSaveOptions const& options = ImageSaveOptions());
    // Encodes into memory in the given format.
    static bool Encode(ImageFormat format, CImage& image, CImageMetadata const* metadata,
                       std::vector<unsigned char>& out, ImageFileStatus& status,
                       ImageSaveOptions const& options = ImageSaveOptions());

    // Save and Encode with settings by name, checked against the format's declarations
    // (codec->saveOptions) before anything is written: a setting the format does not
    // declare, or a value out of its range, is BadSetting with the sentence
    // ("PNG has no setting 'quality'"). What is not given takes the declared default.
    static bool Save(CString const& path, CImage& image, CImageMetadata const* metadata,
                     tessera::SaveSettings const& settings, ImageFileStatus& status);
    static bool Encode(tessera::CodecEntry const& codec, CImage& image, CImageMetadata const* metadata,
                       tessera::SaveSettings const& settings, std::vector<unsigned char>& out, ImageFileStatus& status);
};
