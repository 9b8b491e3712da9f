// What an image file carries besides its pixels, as the extended load and save
// entries pass it between the codecs and their callers. Every member may be empty:
// a reader fills what its file holds, a writer stores what its format can hold and
// ignores the rest.
#pragma once

#include <string>
#include <vector>

struct CImageMetadata {
    // The EXIF block as TIFF-structured bytes, starting at the byte-order mark ("II*\0"
    // or "MM\0*"), without JPEG's "Exif\0\0" prefix.
    std::vector<unsigned char> exif;
    // The ICC colour profile, whole.
    std::vector<unsigned char> icc;
    // The XMP packet (UTF-8 XML), whole.
    std::string xmp;
    // A text comment (JPEG COM, PNG tEXt "Comment", GIF comment extension, TIFF
    // ImageDescription), as stored.
    std::string comment;
    // GIF: the palette index drawn as transparent, -1 when none.
    int transparentIndex = -1;
    // Frames in the file; only the first is decoded.
    int frameCount = 1;
    // A cut or damaged file whose reader still returned the rows it held: rowsDeclared
    // is the image's height in the file (full size, before any turn upright; a JPEG
    // decoded at 1/n returns about 1/n of those rows), rowsDecoded the rows that hold
    // the file's own pixels (0 to rowsDeclared - 1): the top ones, or for an
    // interlaced GIF the rows of the passes that arrived. The other rows are filled as
    // the reader says (GIF index 0, JPEG grey, TIFF zero). Both 0 for a whole image. Only the extended entries (Decode,
    // CImageFile) return partial images; Strip() keeps this, as it is no metadata a writer stores.
    struct PartialRows {
        int rowsDecoded = 0;
        int rowsDeclared = 0;
    } partial;

    bool IsPartial() const { return partial.rowsDeclared > 0; }

    bool HoldsMetadata() const { return !exif.empty() || !icc.empty() || !xmp.empty() || !comment.empty(); }
    void Strip()
    {
        exif.clear();
        icc.clear();
        xmp.clear();
        comment.clear();
    }
};
