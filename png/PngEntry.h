// The PNG entry of the codec table (image/Codec.h): PNG files through libspng.
#pragma once

#include "image/Codec.h"
#include "platform/Export.h"
#include "png/PngIO.h"

namespace tessera {

TESSERA_EXPORT CodecEntry const& PngCodec();
// The writer's options for checked settings (the row writer takes the same).
TESSERA_EXPORT PngWriteOptions PngOptionsOf(SettingValues const& settings);

} // namespace tessera
