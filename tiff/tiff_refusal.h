// Why the TIFF reader refused a file (internal): CTiffIO::Load reports every refused
// file as IOERR_BAD_FORMAT; this names the check that fired, so tests can tell a
// tile bound from a pixel limit from a damaged strip.
#pragma once

#include "platform/Export.h"

// The reason of the last CTiffIO::Load on the calling thread: a short fixed name
// such as "pixel-limit", "tile-beyond-image", "block-outside-file",
// "implausible-data-size", "scratch-too-large" or "decode-failed"; "" when that load
// succeeded or failed before the file was parsed (not found, unreadable).
TESSERA_EXPORT const char* TiffLoadRefusal();
