// ImageFormat: the image file formats the toolkit reads and writes, one name for each,
// shared by content sniffing (CImageFile), the writers' modes (CWritableMode) and the
// tool. Unknown stands for content that is none of them.
#pragma once

enum class ImageFormat { Unknown, Bmp, Gif, Jpeg, Tiff, Png, Webp };
