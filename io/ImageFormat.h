// ImageFormat: the image file formats the toolkit reads and writes, one name for each,
// shared by content sniffing (CImageFile), the writers' modes (CWritableMode) and the
// tool. Unknown stands for content that is none of them. Each codec entry
// (image/Codec.h) carries its word, so the table stays the one list of formats.
#pragma once

#include "image/ImageFormat.h"
