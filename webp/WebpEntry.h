// The WebP entry of the codec table (image/Codec.h): WebP files through libwebp,
// reduced on decoding by libwebp's scaling when the caller needs less than the full size.
#pragma once

#include "image/Codec.h"
#include "platform/Export.h"

namespace tessera {

TESSERA_EXPORT CodecEntry const& WebpCodec();

} // namespace tessera
