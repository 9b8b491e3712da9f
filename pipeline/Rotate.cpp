// The rotate operation: a picture turned about its centre by any angle on a canvas that
// holds all of it (CRotate: bicubic, colours premultiplied by alpha, the corners in the
// background colour or 0), or by whole quarter turns without resampling (COrient:
// exact for every mode, the sides swapped exactly). With a size the picture is scaled
// to it first (CResize, the tile flow of CScale).
#include "transform/Rotate.h"
#include "image/Orient.h"
#include "image/PixelLimit.h"
#include "pipeline/Colour.h"
#include "pipeline/pipeline_internal.h"
#include "transform/Resize.h"

#include <cmath>
#include <cstdlib>

namespace tessera {
namespace pipeline {

namespace {

struct RotatePlan {
    double degrees = 0;
    int width = 0; // 0: the picture's own size
    int height = 0;
    bool hasBackground = false;
    CColor background;
};

std::string Arg(Operation const& op, const char* name)
{
    auto it = op.args.find(name);
    return it == op.args.end() ? std::string() : it->second;
}

bool ReadPlan(Operation const& op, RotatePlan& plan, Status& status)
{
    const std::string degrees = Arg(op, "degrees");
    char* end = nullptr;
    plan.degrees = std::strtod(degrees.c_str(), &end);
    if (degrees.empty() || *end != '\0' || !std::isfinite(plan.degrees)) {
        status = Failure(StatusKind::BadArgument, std::string(), "angle: '" + degrees + "' is not an angle in degrees");
        return false;
    }
    const std::string size = Arg(op, "size");
    if (!size.empty()) {
        char* x = nullptr;
        const long width = std::strtol(size.c_str(), &x, 10);
        char* rest = nullptr;
        const long height = *x == 'x' ? std::strtol(x + 1, &rest, 10) : 0;
        if (*x != 'x' || !rest || *rest != '\0' || width < 1 || height < 1 || width > 1000000 || height > 1000000) {
            status = Failure(StatusKind::BadArgument, std::string(),
                             "size: '" + size + "' is not a size WxH with both parts at least 1");
            return false;
        }
        plan.width = static_cast<int>(width);
        plan.height = static_cast<int>(height);
    }
    const std::string background = Arg(op, "background");
    if (!background.empty()) {
        Colour colour;
        std::string message;
        if (!ParseColour(background, colour, message)) {
            status = Failure(StatusKind::BadArgument, std::string(), "background: " + message);
            return false;
        }
        plan.hasBackground = true;
        plan.background = ToCColor(colour);
    }
    return true;
}

// Whether an RGB background means something for the image's samples: CImage::GetBuf
// turns it into the image's mode (alpha, 16-bit components, grey, the nearest palette
// entry); HLS, HSV and YCbCr samples would take its components as they are.
bool BackgroundApplies(IMAGE_MODE mode)
{
    const IMAGE_MODE model = ModeColorModel(mode);
    return model != IM_HLS && model != IM_HSV && model != IM_YCC;
}

std::string TooLarge(const char* what, long long width, long long height)
{
    return std::string(what) + ": " + std::to_string(width) + " x " + std::to_string(height) +
           " is larger than the pixel limit (" + std::to_string(CPixelLimit::Get()) + " pixels)";
}

} // namespace

bool CheckRotate(Operation const& op, Status& status)
{
    RotatePlan plan;
    return ReadPlan(op, plan, status);
}

ImagePtr RotateImage(CImage const& image, Operation const& op, Status& status)
{
    RotatePlan plan;
    if (!ReadPlan(op, plan, status))
        return nullptr;
    const int width = plan.width ? plan.width : image.Width();
    const int height = plan.height ? plan.height : image.Height();
    int quarters = 0;
    const bool lossless = CRotate::QuarterTurns(plan.degrees, quarters);
    const bool scaled = width != image.Width() || height != image.Height();
    const int bits = image.GetBitsPerPlane();
    const std::string cannot = "cannot rotate images of mode " + ModeText(image.GetMode());
    if (image.GetPlanes() < 1 || ((!lossless || scaled) && bits != 8 && bits != 16) || width < 1 || height < 1) {
        status = Failure(StatusKind::UnsupportedMode, std::string(), cannot, CImageError::IOERR_UNSUPPORTED_MODE);
        return nullptr;
    }
    if (lossless) {
        // Scaled first when asked (the result has the pixels of the scaled image), then
        // one pixel permutation for the turn.
        if (!CPixelLimit::Allows(width, height)) {
            status = Failure(StatusKind::NoMemory, std::string(), TooLarge("the scaled picture", width, height),
                             CImageError::IOERR_NO_MEMORY);
            return nullptr;
        }
        ImagePtr resized;
        if (scaled) {
            CImageError::IOError error = CImageError::IOERR_NONE;
            resized.reset(CResize::Resize(image, width, height, CResize::Options(), error));
            if (!resized) {
                status = Failure(StatusKind::NoMemory, std::string(), "out of memory for the scaled picture",
                                 CImageError::IOERR_NO_MEMORY);
                return nullptr;
            }
        }
        static const COrient::Turn kQuarters[4] = {COrient::Turn::Identity, COrient::Turn::Rotate90,
                                                   COrient::Turn::Rotate180, COrient::Turn::Rotate270};
        ImagePtr turned(COrient::Apply(resized ? *resized : image, kQuarters[quarters]));
        if (!turned)
            status = Failure(StatusKind::NoMemory, std::string(), "out of memory for the turned image",
                             CImageError::IOERR_NO_MEMORY);
        return turned;
    }
    // The turned canvas holds the whole picture: its bounding box, a pixel of slack on
    // each axis. It is allocated whole, so the pixel limit applies to it.
    long long canvasWidth = 0, canvasHeight = 0;
    CRotate::CanvasSize(width, height, plan.degrees, canvasWidth, canvasHeight);
    if (!CPixelLimit::Allows(canvasWidth, canvasHeight)) {
        status = Failure(StatusKind::NoMemory, std::string(), TooLarge("the turned picture", canvasWidth, canvasHeight),
                         CImageError::IOERR_NO_MEMORY);
        return nullptr;
    }
    if (plan.hasBackground && !BackgroundApplies(image.GetMode())) {
        status = Failure(StatusKind::UnsupportedMode, std::string(),
                         "a background is not available for images of mode " + ModeText(image.GetMode()),
                         CImageError::IOERR_UNSUPPORTED_MODE);
        return nullptr;
    }
    RotateOptions turn;
    turn.degrees = plan.degrees;
    turn.width = width;
    turn.height = height;
    turn.background = plan.hasBackground ? &plan.background : nullptr;
    CImageError::IOError error = CImageError::IOERR_NONE;
    // CRotate sets the image's mask colour while it runs and restores it.
    ImagePtr result(CRotate::Apply(const_cast<CImage&>(image), turn, error));
    if (!result)
        status = error == CImageError::IOERR_UNSUPPORTED_MODE
                     ? Failure(StatusKind::UnsupportedMode, std::string(), cannot, error)
                     : Failure(StatusKind::NoMemory, std::string(), "out of memory for the turned image", error);
    return result;
}

} // namespace pipeline
} // namespace tessera
