// Fuzz target: CPngRows against CPngIO::Decode (fuzz/rows_against_decode.h).
#include "fuzz/rows_against_decode.h"
#include "png/PngIO.h"
#include "png/PngRows.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The fuzzer entry returns whatever the shared comparison returns, with CPngRows as the row
    // reader under test.
    return RowsAgainstDecode<CPngRows>(
        data, size, [](const uint8_t* bytes, size_t length, CImageError::IOError& error, std::string* reason) {
            // Adapts CPngIO::Decode to the four-argument decoder form, passing no metadata
            // pointer.
            return CPngIO::Decode(bytes, length, error, nullptr, reason);
        });
}
