// ImageMagick's "raw profile" texts: how ImageMagick (and exiftool before eXIf existed)
// keep a profile in a PNG tEXt / zTXt / iTXt chunk. The keyword is "Raw profile type
// <name>" and the text is
//     "\n" <name> "\n" <length in decimal, right-aligned in 8 columns> "\n"
//     <the bytes in hex, 72 digits a line> "\n"
// ImageMagick 6 writes XMP this way (not as iTXt "XML:com.adobe.xmp"); EXIF ("exif",
// or "APP1" in older versions, both with JPEG's "Exif\0\0" in front) and ICC ("icc",
// "icm") appear in files from older writers. The standard chunks (eXIf, iCCP, the iTXt
// XMP packet) win whenever a file has both.
#pragma once

#include <cstddef>
#include <vector>

namespace png_raw_profile {

enum class Kind { None, Exif, Icc, Xmp };

// Which profile a text chunk's keyword names (None for every other keyword).
Kind KindOf(const char* keyword);

// The bytes a raw profile text holds; empty when it is malformed: no length, a length
// beyond what the text's digits can hold (a text of n bytes never asks for more than
// n / 2 bytes, so the size is bounded by the chunk limit before anything is reserved),
// a character other than a hex digit, a space or a line break, or fewer digits than
// the length says. Throws std::bad_alloc.
std::vector<unsigned char> Bytes(const char* text, size_t length);

// The profile as CImageMetadata keeps it, empty when the text is malformed or does not
// hold what its kind must: EXIF as the TIFF structure (the "Exif\0\0" prefix removed),
// an ICC profile with at least the 128-byte header and "acsp" at byte 36, XMP as it is.
// Throws std::bad_alloc.
std::vector<unsigned char> Decode(Kind kind, const char* text, size_t length);

} // namespace png_raw_profile
