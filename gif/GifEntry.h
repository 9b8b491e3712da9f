// The GIF entry of the codec table (image/Codec.h): the first image of a GIF file with
// its transparency, comment and frame count; written through giflib's encoder.
#pragma once

#include "image/Codec.h"
#include "platform/Export.h"

namespace tessera {

TESSERA_EXPORT CodecEntry const& GifCodec();

} // namespace tessera
