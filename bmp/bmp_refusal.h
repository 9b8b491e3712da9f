// Why the BMP reader refused a file (internal to the toolkit): CBmpIO::Load reports
// every refusal as IOERR_BAD_FORMAT; the reason names the check that fired, so tests
// can tell a top-down file from a bad bit count from a run past the row's end, and the
// tool can tell the user.
#pragma once

#include "platform/Export.h"

namespace bmp {

enum class Refusal {
    None, // loaded, or failed for a reason other than a refusal (open, read, memory)

    // Headers (CBmpIO::Load, BmpIO.cpp).
    TruncatedHeader,   // the file ends inside the file header, info header or masks
    BadHeaderSize,     // an info header shorter than 40 bytes (the OS/2 core header)
    TopDown,           // a negative height: rows stored top row first
    BadSize,           // width or height outside 1 .. 32766
    OverPixelLimit,    // more pixels than CPixelLimit allows
    BadBitCount,       // not 1, 4, 8, 16, 24 or 32
    BadCompression,    // unknown, or not fitting the bit count (RLE8 at 24 bits...)
    BadColourCount,    // a negative count of colours used
    TruncatedTable,    // the file ends inside the colour table
    TooShortForPixels, // fewer bytes left than the uncompressed rows (or one RLE item)

    // RLE items (rle.cpp).
    RleTruncated,            // the stream ends before the image is complete
    RleRunPastRightEdge,     // a run reaches beyond the row's last pixel
    RleLiteralPastRightEdge, // a literal reaches beyond the row's last pixel
    RleDeltaPastRightEdge,   // a delta moves to or beyond the row's end
    RleDeltaAboveTop,        // a delta moves above the top row

    OutOfMemory, // a buffer could not be allocated (IOERR_NO_MEMORY: not the file's fault)
};

// A short fixed name of the reason, for messages.
inline const char* RefusalName(Refusal why)
{
    switch (why) {
    case Refusal::None: return "none";
    case Refusal::TruncatedHeader: return "truncated-header";
    case Refusal::BadHeaderSize: return "bad-header-size";
    case Refusal::TopDown: return "top-down";
    case Refusal::BadSize: return "bad-size";
    case Refusal::OverPixelLimit: return "pixel-limit";
    case Refusal::BadBitCount: return "bad-bit-count";
    case Refusal::BadCompression: return "bad-compression";
    case Refusal::BadColourCount: return "bad-colour-count";
    case Refusal::TruncatedTable: return "truncated-table";
    case Refusal::TooShortForPixels: return "too-short-for-pixels";
    case Refusal::RleTruncated: return "rle-truncated";
    case Refusal::RleRunPastRightEdge: return "rle-run-past-right-edge";
    case Refusal::RleLiteralPastRightEdge: return "rle-literal-past-right-edge";
    case Refusal::RleDeltaPastRightEdge: return "rle-delta-past-right-edge";
    case Refusal::RleDeltaAboveTop: return "rle-delta-above-top";
    case Refusal::OutOfMemory: return "out-of-memory";
    }
    return "unknown";
}

// The reason of the last CBmpIO::Load (either overload) on the calling thread.
// Refusal::None when it loaded, when the file could not be opened, and when the file
// object threw (a read or seek error).
TESSERA_EXPORT Refusal LoadRefusal();

// For an Rle* reason of the last CBmpIO::Load on the calling thread: the image row the
// stream had reached, counted from the top (0 is the top row, as the image's own rows
// are numbered; the file stores the bottom row first). -1 for every other reason.
TESSERA_EXPORT int LoadRefusalRow();

} // namespace bmp
