// CExif: what the toolkit reads and writes in an EXIF block, through libexif.
//
// A block is TIFF-structured bytes as CImageMetadata::exif holds them: the byte-order
// mark ("II*\0" or "MM\0*"), the offset of the first directory (IFD0), then the
// directories and their values; no JPEG "Exif\0\0" prefix. Hostile blocks are read
// with libexif's bounds checks: an unreadable block reads as having no tags.
#pragma once

#include "platform/Export.h"

#include <string>
#include <utility>
#include <vector>

class TESSERA_EXPORT CExif {
public:
    // The Orientation tag (0x0112) of IFD0, 1 to 8; 1 when the block is empty,
    // unreadable, has no such tag or holds a value outside 1 to 8.
    static int Orientation(std::vector<unsigned char> const& exif);

    // Sets the Orientation tag of IFD0 to `orientation` (1 to 8). When the tag is
    // there (a SHORT, as every camera writes it) its two bytes are rewritten in place
    // and every other byte of the block is kept. Otherwise libexif adds the tag and
    // writes the block anew: every tag it reads is kept (unknown ones included), but
    // values move, so offsets inside a maker note may no longer hold. An empty block
    // stays empty for orientation 1 (no tag means upright) and becomes a block with the
    // tag alone otherwise. False, with the block untouched, for an orientation outside
    // 1 to 8, an unreadable block, or when libexif cannot write it.
    static bool SetOrientation(std::vector<unsigned char>& exif, int orientation);

    // The fields people look for, those the block holds, in this order, each as
    // (name, text): "Make", "Model", "DateTimeOriginal", "ExposureTime" ("1/60 sec."),
    // "FNumber" ("f/2.8"), "ISOSpeedRatings", "Orientation" ("6 (Right-top)"). Text as
    // libexif gives it, at most 200 bytes each.
    static std::vector<std::pair<std::string, std::string>> Summary(std::vector<unsigned char> const& exif);
};
