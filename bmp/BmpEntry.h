// The BMP entry of the codec table (image/Codec.h): Windows bitmaps, read and written
// by the toolkit's own code.
#pragma once

#include "image/Codec.h"
#include "platform/Export.h"

namespace tessera {

TESSERA_EXPORT CodecEntry const& BmpCodec();

} // namespace tessera
