// tessera rotate: turns images by any angle with CRotate (CRotateScale's bicubic
// walk, palette indices by nearest sample, the result rows over threads) on a canvas
// that holds the whole turned picture. Whole quarter turns (0, 90, 180, 270 degrees
// and their equivalents) and the mirrors --flip and --flop move pixels without
// resampling (COrient): exact, any mode, the sides swapped exactly.
#include "image/Orient.h"
#include "tools/Command.h"
#include "tools/ImageFiles.h"
#include "tools/Pictures.h"
#include "tools/Writers.h"
#include "transform/Rotate.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

bool ParseAngle(std::string const& text, double& degrees)
{
    char* end = nullptr;
    degrees = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && std::isfinite(degrees);
}

// The lossless turn of an angle that is a whole number of quarter turns; false for
// any other angle.
bool QuarterTurn(double degrees, COrient::Turn& turn)
{
    static const COrient::Turn kQuarters[4] = {COrient::Turn::Identity, COrient::Turn::Rotate90,
                                               COrient::Turn::Rotate180, COrient::Turn::Rotate270};
    int quarters = 0;
    if (!CRotate::QuarterTurns(degrees, quarters))
        return false;
    turn = kQuarters[quarters];
    return true;
}

// Whether an RGB background means something for the image's samples. CImage::GetBuf
// converts the RGB colour into the image's mode (alpha opaque, 16-bit components,
// grey, the nearest palette entry); HLS, HSV and YCbCr samples would take its
// components as they are.
bool BackgroundApplies(IMAGE_MODE mode)
{
    const IMAGE_MODE model = ModeColorModel(mode);
    return model != IM_HLS && model != IM_HSV && model != IM_YCC;
}

int Run(std::vector<std::string> const& args)
{
    auto specs = tool::WriterOptionSpecs();
    specs.push_back({"--angle", true});
    specs.push_back({"--size", true});
    specs.push_back({"--flip", false});
    specs.push_back({"--flop", false});
    tool::Options options;
    tool::WriterSettings settings;
    int status = 0;
    if (!tool::ParseOptions("rotate", args, specs, options, status) ||
        !tool::ReadWriterSettings("rotate", options, settings, status))
        return status;
    const std::string angleText = options.Value("--angle"), sizeText = options.Value("--size");
    double degrees = 0;
    const bool flip = options.Has("--flip"), flop = options.Has("--flop");
    if (!options.Has("--angle") && !flip && !flop)
        return tool::UsageError("rotate", "--angle DEG, --flip or --flop is required");
    if (options.Has("--angle") && !ParseAngle(angleText, degrees))
        return tool::UsageError("rotate", "--angle: '" + angleText + "' is not an angle in degrees");
    // The mirrors come after the turn: flip (top-bottom), then flop (left-right).
    COrient::Turn mirror = COrient::Turn::Identity;
    if (flip)
        mirror = COrient::Then(mirror, COrient::Turn::FlipTopBottom);
    if (flop)
        mirror = COrient::Then(mirror, COrient::Turn::FlipLeftRight);
    COrient::Turn quarter = COrient::Turn::Identity;
    const bool lossless = QuarterTurn(degrees, quarter);
    int sizeWidth = 0, sizeHeight = 0;
    if (options.Has("--size") && !tool::ParseSize(sizeText, sizeWidth, sizeHeight))
        return tool::UsageError("rotate", "--size: '" + sizeText + "' is not a size WxH with both parts at least 1");
    std::vector<tool::BatchItem> items;
    if (!tool::PlanWriterItems("rotate", options.positional, settings, items, status))
        return status;

    auto job = [&](tool::BatchItem const& item, std::string& report, tool::FileFailure& failure,
                   std::function<void(double)> const& progress) {
        CImageMetadata metadata;
        tool::ImagePtr image = tool::LoadInput(item.input, settings.load, failure, &metadata);
        if (!image)
            return false;
        const int width = options.Has("--size") ? sizeWidth : image->Width();
        const int height = options.Has("--size") ? sizeHeight : image->Height();
        const int bits = image->GetBitsPerPlane();
        const bool resample = !lossless || options.Has("--size");
        if (image->GetPlanes() < 1 || (resample && bits != 8 && bits != 16) || width < 1 || height < 1) {
            failure = {item.input, "cannot rotate " + tool::ModeName(image->GetMode()) + " images"};
            return false;
        }
        if (lossless) {
            // Scaled first when asked (the result has the pixels of the scaled image);
            // then one pixel permutation for the turn and the mirrors together.
            std::string tooLarge;
            if (!tool::WithinPixelLimit(width, height, tooLarge)) {
                failure = {item.input, "the scaled picture: " + tooLarge};
                return false;
            }
            tool::ImagePtr result;
            try {
                if (options.Has("--size") && (width != image->Width() || height != image->Height())) {
                    image =
                        tool::ScaleImage(*image, width, height, true, [&](double done) { progress(0.1 + 0.6 * done); });
                    if (!image) {
                        failure = {item.input, "cannot scale to " + sizeText + " (filter tables too large)"};
                        return false;
                    }
                }
                progress(0.7);
                result.reset(COrient::Apply(*image, COrient::Then(quarter, mirror)));
            } catch (std::bad_alloc const&) {
                failure = {item.input, "out of memory for the turned image"};
                return false;
            }
            progress(0.9);
            return tool::SaveWriterResult(item, *result, metadata, settings, report, failure);
        }
        // The turned canvas holds the whole picture: its bounding box, a pixel of slack
        // on each axis. It is allocated whole, so the pixel limit applies to it.
        long long canvasWidth = 0, canvasHeight = 0;
        CRotate::CanvasSize(width, height, degrees, canvasWidth, canvasHeight);
        std::string tooLarge;
        if (!tool::WithinPixelLimit(canvasWidth, canvasHeight, tooLarge)) {
            failure = {item.input, "the turned picture: " + tooLarge};
            return false;
        }
        if (options.Has("--background") && !BackgroundApplies(image->GetMode())) {
            failure = {item.input, "--background is not available for " + tool::ModeName(image->GetMode()) + " images"};
            return false;
        }
        progress(0.2);
        // CRotate interpolates colours premultiplied by their alpha, the corner colour
        // alike, and renders the result's rows on the threads CParallel allows (one
        // when the batch runs several files at once).
        RotateOptions turn;
        turn.degrees = degrees;
        turn.width = width;
        turn.height = height;
        turn.background = options.Has("--background") ? &settings.save.background : nullptr;
        CIO::IOError error = CIO::IOERR_NONE;
        tool::ImagePtr result(CRotate::Apply(*image, turn, error));
        if (!result) {
            failure = {item.input, error == CIO::IOERR_UNSUPPORTED_MODE
                                       ? "cannot rotate " + tool::ModeName(image->GetMode()) + " images"
                                       : std::string("out of memory for the turned image")};
            return false;
        }
        if (mirror != COrient::Turn::Identity) {
            try {
                result.reset(COrient::Apply(*result, mirror));
            } catch (std::bad_alloc const&) {
                failure = {item.input, "out of memory for the turned image"};
                return false;
            }
        }
        progress(0.9);
        return tool::SaveWriterResult(item, *result, metadata, settings, report, failure);
    };
    return tool::RunBatch({"rotate", items, settings.outDir, "rotated"}, job);
}

const std::string kUsage =
    std::string("usage: tessera rotate IN OUT --angle DEG [OPTIONS]\n"
                "       tessera rotate --angle DEG [--to EXT] [--out-dir DIR] [OPTIONS] FILE...\n"
                "       tessera rotate IN OUT --flip | --flop [--angle DEG] [OPTIONS]\n"
                "\n"
                "Turns IN clockwise by DEG degrees (negative: counter-clockwise) and saves the whole\n"
                "turned picture as OUT (format by extension). A whole number of quarter turns (90,\n"
                "180, 270, -90, ...) and --flip/--flop move the pixels as they are: exact for every\n"
                "image, width and height swapped exactly, no background. Other angles interpolate\n"
                "colours and alpha bicubically, palette indices by nearest pixel. With --to or\n"
                "--out-dir every FILE is turned into DIR/<name>.EXT; a file that fails is reported\n"
                "and the others go on.\n"
                "\n"
                "Options:\n"
                "  --angle DEG         angle in degrees (required without --flip or --flop)\n"
                "  --flip              mirror top to bottom (after the turn)\n"
                "  --flop              mirror left to right (after the turn and --flip)\n"
                "  --size WxH          scale the image to W x H before turning it\n"
                "  --background COLOR  colour of the corners outside the picture, and what alpha\n"
                "                      is flattened onto for formats without alpha (opaque: a\n"
                "                      name, #rrggbb); without it the corners are 0 (black, or\n"
                "                      transparent with alpha) and alpha is flattened onto white;\n"
                "                      quarter turns have no corners\n") +
    tool::WriterOptionsHelp(false) +
    "\n"
    "Examples:\n"
    "  tessera rotate scan.bmp straight.bmp --angle -2.5 --background white\n"
    "  tessera rotate --angle 90 --out-dir turned *.tif\n"
    "  tessera rotate selfie.jpg mirrored.jpg --flop\n";

const tool::CommandRegistrar registrar({
    "rotate",
    "turn images by quarter turns and mirror them (exact), or by any angle (bicubic)",
    kUsage,
    Run,
});

} // namespace
