// Fuzz target: TIFF files loaded through CIO::LoadImageA, then decoded again from
// memory by CTiffIO::Decode with their metadata (ICC, XMP, description, and the EXIF
// IFD turned into an EXIF block). metadata-exif.tif of corpus/tiff_load carries all
// of them (fuzz/metadata_seeds.sh).
#include "fuzz/load_through_io.h"
#include "tiff/TiffIO.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LoadThroughIO(data, size, ".tif");
    CImageError::IOError error = CImageError::IOERR_NONE;
    CImageMetadata metadata;
    std::string reason;
    CImage* image = CTiffIO::Decode(data, size, error, &metadata, &reason);
    if ((image != nullptr) != (error == CImageError::IOERR_NONE) || (image != nullptr) == !reason.empty())
        std::abort(); // an image exactly when no error, a reason exactly when none
    // A cut file read in part: some of its rows, never none and never all.
    if (image && metadata.IsPartial() &&
        (metadata.partial.rowsDecoded <= 0 || metadata.partial.rowsDecoded >= metadata.partial.rowsDeclared ||
         metadata.partial.rowsDeclared != image->Height()))
        std::abort();
    delete image;
    return 0;
}
