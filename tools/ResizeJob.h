// What `tessera resize` and `tessera thumbnail` share: the size as a geometry
// (CGeometry: "640x480", "50%", "x300>", "256x256^"), --crop, the reduced decode asked
// of the loader, and the resize of one loaded image on every core (CResize).
// Header-only: the commands are the tool's only users.
#pragma once

#include "tools/ImageFiles.h"
#include "tools/Messages.h"
#include "transform/Geometry.h"
#include "transform/Resize.h"

#include <cstring>
#include <string>

namespace tool {

struct ResizePlan {
    std::string text; // the geometry as given, for messages
    CGeometry geometry;
    bool crop = false;    // cut the box out of the centre of a fill
    bool nearest = false; // nearest source pixel instead of filtering
};

// Reads the geometry and --crop. With --crop a box in pixels (WxH, or N for N x N)
// is filled and the overflow cut around the centre; a percentage or '!' cannot be
// cropped. A usage error (status set, false) otherwise.
inline bool ReadResizePlan(std::string const& command, std::string const& text, bool crop, bool nearest,
                           ResizePlan& plan, int& status)
{
    plan.text = text;
    plan.crop = crop;
    plan.nearest = nearest;
    std::string reason;
    if (!CGeometry::Parse(text, plan.geometry, reason)) {
        status = UsageError(command, "--size: " + reason);
        return false;
    }
    if (crop) {
        CGeometry& g = plan.geometry;
        if (g.percent || g.fit == CGeometry::FIT_EXACT) {
            status = UsageError(command, "--crop needs a box in pixels (WxH or WxH^), not '" + text + "'");
            return false;
        }
        // A single side N means the square N x N.
        if (g.width <= 0)
            g.width = g.height;
        if (g.height <= 0)
            g.height = g.width;
        g.fit = CGeometry::FIT_FILL;
    }
    return true;
}

// Asks the loader for a reduced decode (JPEG's DCT scaling, WebP's scaled decoding)
// when the geometry bounds the result before the source is known: a source of at
// least twice the reduction box is decoded no smaller than that, so the filter's own
// reduction stays at least 2x. Nearest sampling keeps the full decode (it picks
// source pixels, which a reduced decode would already have blended).
inline void AskReducedDecode(ResizePlan const& plan, LoadChoices& load)
{
    if (plan.nearest)
        return;
    int width = 0, height = 0;
    plan.geometry.ReductionBox(width, height);
    load.minWidth = 2 * width;
    load.minHeight = 2 * height;
}

// The loaded image resized as planned (and cropped); null with `failure` set.
inline ImagePtr ResizeLoaded(std::string const& input, CImage const& image, ResizePlan const& plan,
                             FileFailure& failure)
{
    const int bits = image.GetBitsPerPlane();
    if (image.GetPlanes() < 1 || (bits != 8 && bits != 16) || image.Width() < 1 || image.Height() < 1) {
        failure = {input, "cannot scale " + ModeName(image.GetMode()) + " images"};
        return nullptr;
    }
    int width = 0, height = 0;
    std::string reason;
    if (!plan.geometry.Apply(image.Width(), image.Height(), width, height, reason)) {
        failure = {input, "--size " + plan.text + ": " + reason};
        return nullptr;
    }
    CResize::Options options;
    options.smooth = !plan.nearest;
    CImageError::IOError error = CImageError::IOERR_NONE;
    ImagePtr result(CResize::Resize(image, width, height, options, error));
    if (!result) {
        failure = {input, "out of memory for a " + std::to_string(width) + " x " + std::to_string(height) + " image"};
        return nullptr;
    }
    if (!plan.crop)
        return result;
    const CRect box = plan.geometry.CropBox(width, height);
    if (box.Width() == width && box.Height() == height)
        return result;
    ImagePtr cropped;
    try {
        cropped.reset(new CImage(result->GetMode(), box.Width(), box.Height(), result->GetDpi()));
    } catch (std::bad_alloc const&) {
        failure = {input, "out of memory for the cropped image"};
        return nullptr;
    }
    cropped->SetLut(result->GetLut());
    const size_t pixelBytes = result->StoreRowBytes() / static_cast<size_t>(width);
    for (int y = 0; y < box.Height(); ++y)
        std::memcpy(cropped->StoreRow(y), result->StoreRow(box.top + y) + box.left * pixelBytes,
                    cropped->StoreRowBytes());
    return cropped;
}

} // namespace tool
