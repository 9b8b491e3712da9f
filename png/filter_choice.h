// The filter a PNG writer gives one row: the one whose residuals have the smallest sum
// of magnitudes, each residual read as a signed byte (libpng's default heuristic).
//
// Residuals are taken over the row's bytes as written (16-bit samples big-endian,
// alpha last): byte x against a = byte x - bpp (0 left of the row), b = byte x of the
// previous row (0 above the first), c = byte x - bpp of the previous row.
//   0 None  x          1 Sub  x - a        2 Up  x - b
//   3 Average  x - floor((a + b) / 2)      4 Paeth  x - the nearest of a, b, c to a + b - c
// All five sums come from one pass over the row, so choosing costs about what one
// trial filtering would; ties go to the lower filter type, as in libpng.
#pragma once

#include <cstddef>

namespace png_filter {

// Filter types 0..4 in the PNG numbering.
int ChooseFilter(const unsigned char* row, const unsigned char* previous, size_t bytes, unsigned bytesPerPixel);

} // namespace png_filter
