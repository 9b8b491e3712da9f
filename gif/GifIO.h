// CGifIO: decodes the first image of a GIF file and tells animated files apart.
#pragma once

#include "image/Image.h"
#include "image/ImageError.h"
#include "platform/Export.h"
#include "platform/String.h"

class TESSERA_EXPORT CGifIO {
public:
    static CImage* Load(CString const& path, CImageError::IOError& error);
    static bool IsAnimated(CString const& path);
};
