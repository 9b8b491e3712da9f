// JPEG decoding from memory with the reason of a refusal (internal to the toolkit;
// CJpegIO::Load reads the file and calls it). The tests and the fuzz target use it to
// tell which check refused a file.
#pragma once

#include "image/Image.h"
#include "image/ImageError.h"
#include "image/Metadata.h"
#include "jpeg/JpegIO.h"
#include "platform/Export.h"
#include "platform/String.h"

#include <cstddef>
#include <string>

namespace jpeg_internal {

// libjpeg's working memory in bytes. A sequential single-scan file needs a few
// buffers of 16 rows (about 8 MB at the widest, 65500 pixels of CMYK). Progressive
// and multi-scan files keep every coefficient of the image, 128 bytes per 8 x 8 block
// of every component: 3 bytes per pixel for 4:2:0 colour, 6 for 4:4:4 colour, 2 for
// grey, 8 for CMYK. 256 MiB thus holds a progressive 4:2:0 photo of 89 megapixels
// (4:4:4: 44, grey: 134, CMYK: 33); a larger one is refused before it is allocated.
constexpr long kMaxWorkingMemory = 256L << 20;

// Scans of one file. A simple progression has 6 (grey) to 18 (four components);
// encoders that split the spectrum finer stay within a few dozen. A legal script may
// have thousands, each walking every coefficient block of its components.
constexpr int kMaxScans = 100;

// Scan work: the blocks that the scans read, summed over the scans, at most
// kScanWorkPerBlock times the blocks of the image or kScanWorkFloor, whichever is
// more. Each block of a scan costs libjpeg about 60 ns even when the scan codes it as
// part of an end-of-band run. A simple progression reads every block 5 to 6 times
// (grey: 6; 4:2:0 colour: 5.3), so a normal file stays well inside; a hostile one
// costs at most about three times the decode of a normal file of its size, or a
// quarter of a second for a small image.
constexpr unsigned long long kScanWorkPerBlock = 16;
constexpr unsigned long long kScanWorkFloor = 4u << 20;

// Why a decode failed.
enum class Refusal {
    None,
    Damaged,       // libjpeg refused the data, or it ended early (IOERR_BAD_FORMAT)
    PixelLimit,    // the frame is larger than CPixelLimit allows (IOERR_BAD_FORMAT)
    WorkingMemory, // the coefficient buffers exceed kMaxWorkingMemory (IOERR_BAD_FORMAT)
    TooManyScans,  // more than kMaxScans scans, or more scan work (IOERR_BAD_FORMAT)
    OutOfMemory,   // the image could not be allocated (IOERR_NO_MEMORY)
};

// Metadata markers kept while reading the header: the first COM, the first APP1 EXIF
// block, the first APP1 XMP packet, and one APP2 ICC chunk per sequence number (1 to
// 255); repeats are skipped unread, and so is every marker after the first scan. A
// marker holds at most 65533 bytes, so whatever the file, the kept bytes stay below
// kMaxKeptMarkerBytes (about 16.1 MiB) and a file of a million markers costs no more.
constexpr size_t kMaxMarkerBytes = 65533;
constexpr size_t kMaxKeptMarkerBytes = 3 * kMaxMarkerBytes + 255 * (kMaxMarkerBytes - 14);

// Decodes a whole JPEG file held in memory: a new image, or null with error set and
// why telling which check fired. text, when not null, receives the first comment.
TESSERA_EXPORT CImage* DecodeMemory(const unsigned char* data, size_t size, CImageError::IOError& error, CString* text,
                                    Refusal& why);

// The same with the file's metadata (when metadata is not null) and, for a damaged
// file, libjpeg's own message (when message is not null; "" otherwise).
TESSERA_EXPORT CImage* DecodeMemory(const unsigned char* data, size_t size, CImageError::IOError& error,
                                    CImageMetadata* metadata, Refusal& why, std::string* message);

// The same, reduced on the way as the options ask (JpegReadOptions).
TESSERA_EXPORT CImage* DecodeMemory(const unsigned char* data, size_t size, JpegReadOptions const& options,
                                    CImageError::IOError& error, CImageMetadata* metadata, Refusal& why,
                                    std::string* message);

} // namespace jpeg_internal
