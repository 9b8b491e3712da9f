// The JPEG entry of the codec table (image/Codec.h): JPEG files through libjpeg-turbo,
// reduced on decoding by DCT scaling when the caller needs less than the full size.
#pragma once

#include "image/Codec.h"
#include "jpeg/JpegIO.h"
#include "platform/Export.h"

namespace tessera {

TESSERA_EXPORT CodecEntry const& JpegCodec();
// The writer's options for checked settings (the row writer takes the same).
TESSERA_EXPORT JpegWriteOptions JpegOptionsOf(SettingValues const& settings);

} // namespace tessera
