// How a failed load is told in an ImageFileStatus, shared by CImageFile and
// CImageInfo so that both name the same causes in the same words.
#pragma once

#include "image/ImageError.h"
#include "io/ImageFile.h"

#include <string>

// Fills status from a reader's error code and reason: open failures become
// CannotOpen, IOERR_NO_MEMORY NoMemory, anything else Refused (IOERR_BAD_FORMAT);
// an empty reason gets a general sentence for its kind.
void SetLoadFailure(ImageFileStatus& status, CImageError::IOError code, std::string reason);
