// Fuzz target: JPEG files loaded through CIO::LoadImageA, then decoded again from
// memory by CJpegIO::Decode with their metadata (the marker processor that keeps
// EXIF, XMP, ICC chunks and comments).
//
// Seeds (corpus/jpeg_load): small files of each kind the reader takes (grey, RGB,
// 4:2:0, CMYK, progressive), and headers at the edges of its limits so that mutations
// reach the large-frame paths: baseline-grey-at/beyond-pixel-limit (16384 x 16384 and
// 16384 x 16385), progressive-grey-at/beyond-working-memory (11520^2 and 11584^2 grey
// coefficient buffers), progressive-150-scans, progressive-ac-before-dc and the
// frames beyond the pixel limit and the working memory. Those are written by the
// JpegRegress tests of tests/jpeg/jpeg_test.cpp with TESSERA_WRITE_JPEG_FIXTURES set
// (see tests/data/regress/jpeg_load-progressive-recipes.txt). metadata.jpg carries
// every metadata kind (fuzz/metadata_seeds.sh).
#include "fuzz/load_through_io.h"
#include "jpeg/JpegIO.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LoadThroughIO(data, size, ".jpg");
    CImageError::IOError error = CImageError::IOERR_NONE;
    CImageMetadata metadata;
    std::string reason;
    CImage* image = CJpegIO::Decode(data, size, error, &metadata, &reason);
    if ((image != nullptr) != (error == CImageError::IOERR_NONE) || (image != nullptr) == !reason.empty())
        std::abort(); // an image exactly when no error, a reason exactly when none
    // A cut file read in part: some rows of the file's height, never all of them.
    if (image && metadata.IsPartial() &&
        (metadata.partial.rowsDecoded < 0 || metadata.partial.rowsDecoded >= metadata.partial.rowsDeclared ||
         metadata.partial.rowsDeclared != image->Height()))
        std::abort();
    delete image;
    return 0;
}
