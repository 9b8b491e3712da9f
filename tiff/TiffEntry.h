// The TIFF entry of the codec table (image/Codec.h): TIFF files through libtiff.
#pragma once

#include "image/Codec.h"
#include "platform/Export.h"
#include "tiff/TiffIO.h"

namespace tessera {

TESSERA_EXPORT CodecEntry const& TiffCodec();
// The writer's options for checked settings (the row writer takes the same).
TESSERA_EXPORT TiffWriteOptions TiffOptionsOf(SettingValues const& settings);

} // namespace tessera
