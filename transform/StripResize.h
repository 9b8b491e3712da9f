// CStripResize: an image resized while its rows arrive, for sources that decode a few
// rows at a time (CJpegRows): only the source rows that the current row of output
// tiles needs are held, never the whole source image.
//
// The result is CResize's byte for byte (CScale's 256 x 256 destination tiles, the
// source rectangle of each with rows and columns beyond the edges repeating the edge
// pixels, tiles of one row shared out over threads), for modes without alpha (or
// without smoothing): the rows of a tile row are read once the tile row above is
// done, and the rows no later tile needs are dropped.
//
// Reading::Ahead calls the reader on a thread of its own, which fills a ring of about
// one tile row's source rows while the tiles of the row before are computed, so a
// slow source (a decoder) and the filter overlap (a result of one tile row, at most
// 256 rows, is read in line: the filter needs every row first). While the reader
// works the filter takes one thread fewer than options.threads, leaving the reader a
// core. The bytes are the same either way.
#pragma once

#include "image/Image.h"
#include "image/ImageError.h"
#include "platform/Export.h"
#include "transform/Resize.h"

#include <functional>

class TESSERA_EXPORT CStripResize {
public:
    // Fills rows[0] .. rows[count - 1] with the source's next count rows (each the
    // source width in pixels, laid out as a CImage stores them); false when the source
    // fails, which ends the resize.
    using RowReader = std::function<bool(unsigned char* const* rows, int count)>;

    // Where the reader runs: on the caller's thread when a tile row needs its rows,
    // or ahead of the filter on a thread of its own (the reader is then called from
    // that thread only, one call at a time, never after Resize returns).
    enum class Reading { InLine, Ahead };

    // Told when rows top .. top + count - 1 of the result are final (a row of output
    // tiles, at most 256 rows), in order, on the caller's thread, while the reader may
    // already be reading the next rows: a caller that encodes the result can write
    // them as they come.
    using RowsDone = std::function<void(CImage const& result, int top, int count)>;

    // A new image of width x height with the source's mode and the given dpi, from a
    // source of srcWidth x srcHeight pixels of that mode read top-down through read.
    // Null with IOERR_UNSUPPORTED_MODE for modes with alpha when smoothing (CResize
    // filters them premultiplied) or samples other than 8 or 16 bits, IOERR_BAD_FORMAT for a size
    // below 1 or when read fails, IOERR_NO_MEMORY as CResize. A failed resize may
    // stop before reading every source row (done, when set, has then been told of
    // the tile rows finished before the failure, and no more).
    static CImage* Resize(int srcWidth, int srcHeight, IMAGE_MODE mode, double dpi, RowReader const& read, int width,
                          int height, CResize::Options const& options, CImageError::IOError& error,
                          Reading reading = Reading::InLine, RowsDone const& done = nullptr);
};
