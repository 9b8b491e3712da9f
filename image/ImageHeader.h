// ImageHeader: what a file's headers and metadata say about its image, read by a
// codec without decoding a pixel (each codec's ReadHeader fills it). CImageInfo
// (io/ImageInfo.h) adds the format and hands it to callers.
#pragma once

#include "image/Mode.h"

#include <cstddef>
#include <string>
#include <vector>

struct ImageHeader {
    // The size a load returns (GIF: the first frame; WebP: the canvas), in pixels.
    int width = 0;
    int height = 0;
    // The mode a load returns (CImageFile::Load without conversion).
    IMAGE_MODE mode = IM_RGB;
    // Samples as the file stores them: bits of one sample (JPEG 8 or 12, PNG 1 to 16,
    // a BMP palette index 1 to 8, a 5-5-5 BMP 5) and samples per pixel, alpha included
    // (a palette image: 1).
    int bitsPerSample = 0;
    int samplesPerPixel = 0;
    // The colour model as stored: "grey", "grey+alpha", "palette", "RGB", "RGBA",
    // "YCbCr", "CMYK", "YCCK", ...
    std::string colorModel;
    // The coding of the pixel data: "none", "RLE8", "RLE4", "bit fields", "deflate",
    // "LZW", "JPEG baseline", "JPEG progressive", "JPEG lossless", "VP8", "VP8L", ...
    std::string compression;
    // JPEG chroma subsampling of a colour image: "4:2:0", "4:2:2", "4:4:4", "4:4:0",
    // "4:1:1"; "" otherwise.
    std::string subsampling;
    // Dots per inch along each axis; 0 when the file gives no physical unit.
    double dpiX = 0.0;
    double dpiY = 0.0;
    // Entries of the file's colour table that a load uses (0 when none); GIF: the
    // first image's table, which a load pads to 256 entries.
    int paletteSize = 0;
    // Frames (GIF images, WebP animation frames, TIFF pages); 1 for a still image.
    int frameCount = 1;
    // Times an animation plays: 0 = for ever, -1 = not said (or not an animation).
    int loopCount = -1;
    // PNG Adam7 or GIF interlacing (first frame); JPEG progressive scans.
    bool interlaced = false;
    bool progressive = false;
    // GIF: the palette index drawn as transparent in the first frame, -1 when none.
    int transparentIndex = -1;
    // EXIF Orientation, 1 to 8; 0 when the file has no such tag.
    int orientation = 0;
    // Bytes of the metadata blocks the file carries; 0 when absent. TIFF keeps EXIF as
    // tags of its pages: exifSize is then the size of the block a load makes of them.
    size_t iccSize = 0;
    size_t exifSize = 0;
    size_t xmpSize = 0;
    // The comment (JPEG COM, PNG "Comment" or "Description" text, GIF comment
    // extensions joined by a newline, TIFF ImageDescription), at most kMaxComment bytes.
    std::string comment;
    // The EXIF block (TIFF-structured, no "Exif\0\0" prefix) as a load returns it, for
    // the orientation and the fields people look for.
    std::vector<unsigned char> exif;

    // Longer comments are cut here: a header reader keeps no unbounded text.
    static constexpr size_t kMaxComment = 65535;
};
