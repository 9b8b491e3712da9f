// The JPEG entry of the codec table (image/Codec.h): JPEG files through libjpeg-turbo,
// reduced on decoding by DCT scaling when the caller needs less than the full size.
#pragma once

#include "image/Codec.h"
#include "platform/Export.h"

namespace tessera {

TESSERA_EXPORT CodecEntry const& JpegCodec();

} // namespace tessera
