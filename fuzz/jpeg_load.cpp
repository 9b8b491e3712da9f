// Fuzz target: JPEG files loaded through CIO::LoadImageA.
//
// Seeds (corpus/jpeg_load): small files of each kind the reader takes (grey, RGB,
// 4:2:0, CMYK, progressive), and headers at the edges of its limits so that mutations
// reach the large-frame paths: baseline-grey-at/beyond-pixel-limit (16384 x 16384 and
// 16384 x 16385), progressive-grey-at/beyond-working-memory (11520^2 and 11584^2 grey
// coefficient buffers), progressive-150-scans, progressive-ac-before-dc and the
// frames beyond the pixel limit and the working memory. Those are written by the
// JpegRegress tests of tests/jpeg/jpeg_test.cpp with TESSERA_WRITE_JPEG_FIXTURES set
// (see tests/data/regress/jpeg_load-progressive-recipes.txt).
#include "fuzz/load_through_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LoadThroughIO(data, size, ".jpg");
    return 0;
}
