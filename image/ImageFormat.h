// ImageFormat: one name for each image file format the toolkit had before the codec
// table (image/Codec.h), for the callers that branch on it. A format added since has
// a codec entry and may have no word here (its entry says ImageFormat::Unknown).
#pragma once

enum class ImageFormat { Unknown, Bmp, Gif, Jpeg, Tiff, Png, Webp, Pnm };
