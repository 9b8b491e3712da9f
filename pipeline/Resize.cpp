// Resize and thumbnail in the pipeline: the geometry of the operation, the reduced
// decode it allows once the file's header is known, and the whole-image resize
// (CResize, tile rows on every core). The resize by rows is in Stream.cpp.
#include "transform/Resize.h"
#include "pipeline/pipeline_internal.h"
#include "transform/StripResize.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace tessera {
namespace pipeline {

namespace {

bool Flag(SaveSettings const& args, const char* name)
{
    auto it = args.find(name);
    return it != args.end() && (it->second == "1" || it->second == "yes" || it->second == "true");
}

// An argument as given, else its declared default.
std::string Arg(Operation const& op, const char* name)
{
    auto it = op.args.find(name);
    if (it != op.args.end())
        return it->second;
    for (OperationDecl const& decl : Operations())
        if (op.name == decl.name)
            for (OptionDecl const& arg : decl.args)
                if (std::string(arg.name) == name)
                    return arg.defaultValue;
    return std::string();
}

} // namespace

bool ReadResizePlan(Operation const& op, ResizePlan& plan, Status& status)
{
    const bool thumbnail = op.name == "thumbnail";
    std::string text = Arg(op, thumbnail ? "size" : "geometry");
    plan.text = text;
    plan.crop = Flag(op.args, "crop");
    plan.nearest = Flag(op.args, "nearest");
    if (text.empty()) {
        status =
            Failure(StatusKind::BadArgument, std::string(), "the new size is missing (a geometry such as 640x480)");
        return false;
    }
    // A thumbnail's N alone is the square N x N to fit inside (resize reads it as a width).
    if (thumbnail && text.find_first_not_of("0123456789") == std::string::npos)
        text += "x" + text;
    std::string reason;
    if (!CGeometry::Parse(text, plan.geometry, reason)) {
        status = Failure(StatusKind::BadArgument, std::string(), "size: " + reason);
        return false;
    }
    CGeometry& g = plan.geometry;
    // A thumbnail never enlarges unless asked to: a small picture stays as it is.
    if (thumbnail && !Flag(op.args, "enlarge") && g.limit == CGeometry::LIMIT_NONE)
        g.limit = CGeometry::LIMIT_SHRINK_ONLY;
    if (plan.crop) {
        if (g.percent || g.fit == CGeometry::FIT_EXACT) {
            status = Failure(StatusKind::BadArgument, std::string(),
                             "crop needs a box in pixels (WxH or WxH^), not '" + plan.text + "'");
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

// The decoded image (upright, as the geometry sees it) at least twice the size the
// geometry gives for the full image, on both sides: for a fit into N x N that is twice
// the result, not twice the box, so a 6000 x 4000 photo made 1500 x 1000 is decoded at
// 3000 x 2000. Nearest sampling keeps the full decode: it picks source pixels, which a
// reduced decode would already have blended.
void ReducedDecode(ResizePlan const& plan, ImageHeader const& header, bool autoOrient, int& minWidth, int& minHeight)
{
    minWidth = minHeight = 0;
    if (plan.nearest || header.width < 1 || header.height < 1)
        return;
    // The decoder takes the minimum as upright and turns it to the stored sides for
    // orientations 5 to 8; without auto-orientation the geometry sees stored sides.
    const bool transposes = header.orientation >= 5 && header.orientation <= 8;
    int width = 0, height = 0;
    std::string reason;
    if (autoOrient) {
        if (!plan.geometry.Apply(transposes ? header.height : header.width, transposes ? header.width : header.height,
                                 width, height, reason))
            return;
    } else {
        if (!plan.geometry.Apply(header.width, header.height, width, height, reason))
            return;
        if (transposes)
            std::swap(width, height);
    }
    minWidth = 2 * width;
    minHeight = 2 * height;
}

ImagePtr CropToPlan(ImagePtr result, ResizePlan const& plan)
{
    const int width = result->Width(), height = result->Height();
    if (!plan.crop)
        return result;
    const CRect box = plan.geometry.CropBox(width, height);
    if (box.Width() == width && box.Height() == height)
        return result;
    ImagePtr cropped(new CImage(result->GetMode(), box.Width(), box.Height(), result->GetDpi()));
    cropped->SetLut(result->GetLut());
    const size_t pixelBytes = result->StoreRowBytes() / static_cast<size_t>(width);
    for (int y = 0; y < box.Height(); ++y)
        std::memcpy(cropped->StoreRow(y), result->StoreRow(box.top + y) + box.left * pixelBytes,
                    cropped->StoreRowBytes());
    return cropped;
}

ImagePtr ResizeImage(CImage const& image, ResizePlan const& plan, Status& status)
{
    const int bits = image.GetBitsPerPlane();
    if (image.GetPlanes() < 1 || (bits != 8 && bits != 16) || image.Width() < 1 || image.Height() < 1) {
        status = Failure(StatusKind::UnsupportedMode, std::string(), "cannot scale images of this mode");
        return nullptr;
    }
    int width = 0, height = 0;
    std::string reason;
    if (!plan.geometry.Apply(image.Width(), image.Height(), width, height, reason)) {
        status = Failure(StatusKind::Damaged, std::string(), "size " + plan.text + ": " + reason);
        return nullptr;
    }
    CResize::Options options;
    options.smooth = !plan.nearest;
    CImageError::IOError error = CImageError::IOERR_NONE;
    ImagePtr result(CResize::Resize(image, width, height, options, error));
    if (!result) {
        status = Failure(StatusKind::NoMemory, std::string(),
                         "out of memory for a " + std::to_string(width) + " x " + std::to_string(height) + " image",
                         CImageError::IOERR_NO_MEMORY);
        return nullptr;
    }
    return CropToPlan(std::move(result), plan);
}

} // namespace pipeline
} // namespace tessera
