// The TIFF entry of the codec table (image/Codec.h): TIFF files through libtiff.
#pragma once

#include "image/Codec.h"
#include "platform/Export.h"

namespace tessera {

TESSERA_EXPORT CodecEntry const& TiffCodec();

} // namespace tessera
