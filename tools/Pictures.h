// Pictures the tessera tool makes: the generated sample picture, and an image scaled
// to a new size through the tile flow a host uses with CScale.
#pragma once

#include "tools/ImageFiles.h"

#include <functional>
#include <memory>

namespace tool {

// A generated colour test picture: gradients, rings and a few flat patches.
std::unique_ptr<CImage> MakeSampleImage(int width, int height);

// Scales an image to width x height through the tile flow a host uses: per 256 x 256
// destination tile GetSrcRect, fetch (samples beyond the image repeat its edge
// pixels), Transform, SetBuf; images with alpha are filtered premultiplied (CAlpha),
// nearest sampling as they are. progress receives the fraction done. Null when the
// scaler cannot build its tables; throws std::bad_alloc when the result cannot be
// allocated.
ImagePtr ScaleImage(CImage& image, int width, int height, bool smooth,
                    std::function<void(double)> const& progress = nullptr);

} // namespace tool
