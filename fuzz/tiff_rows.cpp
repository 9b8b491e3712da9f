// Fuzz target: CTiffRows against CTiffIO::Decode (fuzz/rows_against_decode.h).
#include "fuzz/rows_against_decode.h"
#include "tiff/TiffIO.h"
#include "tiff/TiffRows.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The TIFF is read by CTiffRows in uneven bands, then each row must match the whole-image
    // decode; any mismatch aborts.
    return RowsAgainstDecode<CTiffRows>(
        data, size, [](const uint8_t* bytes, size_t length, CImageError::IOError& error, std::string* reason) {
            // No metadata is requested: only the pixels, mode and row size are compared.
            return CTiffIO::Decode(bytes, length, error, nullptr, reason);
        });
}
