// tessera rotate: turns images by any angle (the pipeline's rotate operation: CRotate's
// bicubic walk, palette indices by nearest sample, on a canvas that holds the whole
// turned picture). Whole quarter turns (0, 90, 180, 270 degrees and their
// equivalents) and the mirrors --flip and --flop move pixels without resampling
// (COrient): exact, any mode, the sides swapped exactly.
#include "tools/Command.h"
#include "tools/ImageFiles.h"
#include "tools/Writers.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Takes the whole text as one finite number in strtod's syntax. A trailing unit such as "90deg"
// leaves end on 'd' and fails, and "inf" or "nan" parse but fail the isfinite test. degrees is
// written even when the result is false.
bool ParseAngle(std::string const& text, double& degrees)
{
    char* end = nullptr;
    degrees = std::strtod(text.c_str(), &end);
    // The empty test is needed because strtod on "" returns 0 with end already at the terminator,
    // which would pass as an angle of 0.
    return !text.empty() && *end == '\0' && std::isfinite(degrees);
}

// Checks run in a fixed order: options, writer settings, angle, size, then the planned items. The
// first one that fails returns its status before any operation is built.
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
    // Any one of the three is enough. With only a mirror, degrees stays 0, and a Rotate of 0 still
    // heads the operation list.
    if (!options.Has("--angle") && !flip && !flop)
        return tool::UsageError("rotate", "--angle DEG, --flip or --flop is required");
    // Only an --angle that was given is parsed, so a mirror-only run keeps degrees at 0.
    if (options.Has("--angle") && !ParseAngle(angleText, degrees))
        return tool::UsageError("rotate", "--angle: '" + angleText + "' is not an angle in degrees");
    int sizeWidth = 0, sizeHeight = 0;
    // When --size is absent, both sides stay 0 and an empty size text goes to the Rotate operation
    // below.
    if (options.Has("--size") && !tool::ParseSize(sizeText, sizeWidth, sizeHeight))
        return tool::UsageError("rotate", "--size: '" + sizeText + "' is not a size WxH with both parts at least 1");
    std::vector<tool::BatchItem> items;
    // Items are planned only after every option has been checked, so a usage error never reaches
    // the batch.
    if (!tool::PlanWriterItems("rotate", options.positional, settings, items, status))
        return status;

    // The turn, scaled first with --size, then the mirrors: flip (top-bottom), then
    // flop (left-right). --background colours the corners and is what alpha is
    // flattened onto for formats without alpha.
    std::vector<tessera::Operation> ops = {
        tessera::op::Rotate(degrees, options.Has("--background") ? options.Value("--background") : "",
                            options.Has("--size") ? sizeText : "")};
    // --flip and --flop may both be given. Each adds its own operation after the turn, in the
    // fixed order flip then flop.
    if (flip)
        ops.push_back(tessera::op::Flip());
    if (flop)
        ops.push_back(tessera::op::Flop());
    // Captures settings and ops by reference. They live in Run until RunBatch returns, so every
    // file gets the same operation list. The progress callback is ignored.
    auto job = [&](tool::BatchItem const& item, std::string& report, tool::FileFailure& failure,
                   std::function<void(double)> const&) {
        // MetadataPolicy::Keep passes the input's metadata through, unlike a policy that keeps
        // only the profile.
        return tool::RunWriterJob(item, settings, ops, tessera::MetadataPolicy::Keep, report, failure);
    };
    // The batch's result is returned unchanged as the command's exit status.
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
                "--angle is required without --flip or --flop; the mirrors come after the turn,\n"
                "--flip first. --background also says what alpha is flattened onto for formats\n"
                "without alpha (white without it); it must be opaque. Quarter turns have no corners.\n"
                "\n"
                "Options:\n") +
    tool::OperationOptionsHelp({{"rotate.degrees", "--angle DEG"},
                                {"flip", "--flip"},
                                {"flop", "--flop"},
                                {"rotate.size", "--size WxH"},
                                {"rotate.background", "--background COLOR"}}) +
    tool::WriterOptionsHelp(false) +
    "\n"
    "Examples:\n"
    "  tessera rotate scan.bmp straight.bmp --angle -2.5 --background white\n"
    "  tessera rotate --angle 90 --out-dir turned *.tif\n"
    "  tessera rotate selfie.jpg mirrored.jpg --flop\n";

// Registers "rotate" during static initialisation. kUsage is defined earlier in this translation
// unit, so it is already built when the registrar copies it.
const tool::CommandRegistrar registrar({
    "rotate",
    "turn images by quarter turns and mirror them (exact), or by any angle (bicubic)",
    kUsage,
    Run,
});

} // namespace
