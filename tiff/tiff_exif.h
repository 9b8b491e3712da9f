// EXIF in TIFF files (internal to the TIFF codec): between libtiff's tags and the
// TIFF-structured EXIF block of CImageMetadata, through libexif.
//
// A TIFF page keeps EXIF in two places: its own IFD holds the fields EXIF keeps in
// IFD0 (Make, Model, DateTime, Orientation, Software, Artist, Copyright), and tag
// 34665 points to an EXIF IFD with the rest. Reading turns both into one block as
// libexif saves it (little-endian); writing puts each field back in its place. Fields
// libtiff has no definition for in the EXIF IFD, the GPS and interoperability IFDs
// and thumbnails are not carried.
#pragma once

#include <tiffio.h>

#include <vector>

typedef struct _ExifData ExifData;

namespace tiff_exif {

// The EXIF block of the current page (empty when it has no EXIF field). Reads the
// EXIF IFD last, leaving the handle on it; a damaged EXIF IFD gives the page's own
// fields only. May throw std::bad_alloc.
void ReadExif(TIFF* tif, std::vector<unsigned char>& exif);

// Writes a block back into a page being written.
class ExifWriter {
public:
    // A block libexif cannot read carries nothing.
    explicit ExifWriter(std::vector<unsigned char> const& block);
    ~ExifWriter();
    ExifWriter(ExifWriter const&) = delete;
    ExifWriter& operator=(ExifWriter const&) = delete;

    // Sets the page's own EXIF fields on the current (page) directory.
    void SetPageFields(TIFF* tif) const;
    // Whether the block has fields for an EXIF IFD.
    bool HasExifIfd() const;
    // After the page's directory is written: writes the EXIF IFD and gives its file
    // offset, for the page's pointer (the caller sets it). Leaves the handle on the
    // page again.
    bool WriteExifIfd(TIFF* tif, uint64_t& offset) const;

private:
    ExifData* data;
};

} // namespace tiff_exif
