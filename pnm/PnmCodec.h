// The codec table's entry for Netpbm (image/Codec.h): PBM, PGM, PPM and PAM through
// CPnmIO, under the extensions .pnm .pbm .pgm .ppm .pam.
//
// One entry serves every extension, and its encoder never sees the path: the table's
// caller turns the extension into the "flavour" setting (.pbm pbm, .pgm pgm, .ppm ppm,
// .pam pam, .pnm auto) and, for a flavour other than auto, converts the image to a
// mode CPnmIO::Takes allows for it. The settings:
//   flavour  auto|pbm|pgm|ppm|pam, default auto (P5 for grey, P6 for RGB, P7 with alpha)
//   plain    yes for ASCII samples (P1, P2, P3), default no
#pragma once

#include "image/Codec.h"
#include "platform/Export.h"

TESSERA_EXPORT tessera::CodecEntry const& PnmCodec();
