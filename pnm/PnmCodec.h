// The codec table's entry for Netpbm (image/Codec.h): PBM, PGM, PPM and PAM through
// CPnmIO, under the extensions .pnm .pbm .pgm .ppm .pam.
//
// One entry serves every extension, and its encoder never sees the path: the entry's
// settingsForExtension turns the extension into the "flavour" setting (.pbm pbm, .pgm
// pgm, .ppm ppm, .pam pam, .pnm auto). An image the flavour cannot hold (RGB for a
// .pgm) is refused with a sentence that says so. The settings:
//   flavour  auto|pbm|pgm|ppm|pam, default auto (P5 for grey, P6 for RGB, P7 with alpha)
//   plain    yes for ASCII samples (P1, P2, P3), default no
#pragma once

#include "image/Codec.h"
#include "platform/Export.h"

namespace tessera {

TESSERA_EXPORT CodecEntry const& PnmCodec();

} // namespace tessera
