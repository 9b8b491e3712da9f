// The error code of every image load, save and conversion.
//
// The file facade CIO inherits it, so hosts write CIO::IOError and CIO::IOERR_*; the
// codecs, which sit below the facade and never include it, name the same type here.
#pragma once

#include "platform/Export.h"

class TESSERA_EXPORT CImageError {
public:
    enum IOError {
        IOERR_NONE = 0,
        IOERR_NOT_FOUND = 1,
        IOERR_BAD_FORMAT = 2,
        IOERR_BAD_PATH = 3,
        IOERR_NO_MEMORY = 4,
        IOERR_OPEN_FAILED = 5,
        IOERR_CREATE_FAILED = 6,
        IOERR_UNSUPPORTED_MODE = 7,
    };
};
