// The one pixel limit every reader and converter checks before it allocates an image.
//
// A file's header can promise any size; a 64-byte file can declare 32766 x 32766
// pixels. Readers compare the declared width x height against this limit first and
// refuse the file with IOERR_BAD_FORMAT when it is larger, so a hostile header costs
// milliseconds, not gigabytes. The limit is process-wide and may be changed at any
// time from any thread (the tool sets it from --limit-pixels or TESSERA_LIMIT_PIXELS).
#pragma once

#include "platform/Export.h"

#include <cstdint>

class TESSERA_EXPORT CPixelLimit {
public:
    // 2^28 pixels: 16384 x 16384, 1 GiB as 32-bit RGBA.
    static constexpr uint64_t kDefaultPixels = uint64_t{1} << 28;

    // The current limit in pixels.
    static uint64_t Get();
    // Sets the limit in pixels; 0 restores the default.
    static void Set(uint64_t pixels);
    // Whether an image of width x height pixels is within the limit. A negative side
    // is never allowed; a zero side is (the image has no pixels).
    static bool Allows(long long width, long long height);
};
