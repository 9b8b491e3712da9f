// The PNG entry of the codec table (image/Codec.h): PNG files through libspng.
#pragma once

#include "image/Codec.h"
#include "platform/Export.h"

namespace tessera {

TESSERA_EXPORT CodecEntry const& PngCodec();

} // namespace tessera
