// tessera resize: scales images to a size written as a geometry (CGeometry: fit inside
// WxH, exactly WxH!, fill WxH^ with --crop, W or xH alone, N%, only shrink '>' or
// enlarge '<') with CResize: CScale's tile flow (edge pixels repeated beyond the
// image, alpha premultiplied), tile rows on every core. A JPEG or WebP input that is
// at least twice the size needed is decoded at a reduced scale first.
#include "tools/Command.h"
#include "tools/ImageFiles.h"
#include "tools/Writers.h"
#include "transform/Geometry.h"

#include <functional>
#include <string>

namespace {

int Run(std::vector<std::string> const& args)
{
    auto specs = tool::WriterOptionSpecs();
    specs.push_back({"--size", true});
    specs.push_back({"--nearest", false});
    specs.push_back({"--crop", false});
    tool::Options options;
    tool::WriterSettings settings;
    int status = 0;
    if (!tool::ParseOptions("resize", args, specs, options, status) ||
        !tool::ReadWriterSettings("resize", options, settings, status))
        return status;
    std::vector<std::string> files = options.positional;
    std::string sizeText = options.Value("--size");
    // The single form may give the size as its third word: IN OUT GEOMETRY, also as
    // IN - GEOMETRY --to EXT (standard output).
    const bool toStandardOutput = files.size() == 3 && files[1] == "-" && !options.Has("--out-dir");
    if ((!settings.batch || toStandardOutput) && !options.Has("--size") && files.size() == 3) {
        sizeText = files.back();
        files.pop_back();
        if (toStandardOutput)
            settings.batch = false;
    }
    if (sizeText.empty())
        return tool::UsageError("resize", "the new size is missing (--size GEOMETRY, e.g. 640x480 or 50%)");
    const tessera::Operation resize = tessera::op::Resize(sizeText, options.Has("--crop"), options.Has("--nearest"));
    // The geometry checked before any file is read.
    tessera::Job probe;
    probe.ops = {resize};
    if (!tool::CheckOperations("resize", probe, status))
        return status;
    // An exact size is known before any file is read: held to the pixel limit at once.
    CGeometry geometry;
    std::string unused;
    if (CGeometry::Parse(sizeText, geometry, unused) && geometry.fit == CGeometry::FIT_EXACT && !geometry.percent &&
        geometry.width > 0 && geometry.height > 0) {
        std::string tooLarge;
        if (!tool::WithinPixelLimit(static_cast<long long>(geometry.width), static_cast<long long>(geometry.height),
                                    tooLarge))
            return tool::UsageError("resize", "--size: " + tooLarge);
    }
    std::vector<tool::BatchItem> items;
    if (!tool::PlanWriterItems("resize", files, settings, items, status))
        return status;
    auto job = [&](tool::BatchItem const& item, std::string& report, tool::FileFailure& failure,
                   std::function<void(double)> const&) {
        return tool::RunWriterJob(item, settings, {resize}, tessera::MetadataPolicy::Keep, report, failure);
    };
    return tool::RunBatch({"resize", items, settings.outDir, "resized"}, job);
}

const std::string kUsage =
    std::string("usage: tessera resize IN OUT GEOMETRY [OPTIONS]\n"
                "       tessera resize --size GEOMETRY [--to EXT] [--out-dir DIR] [OPTIONS] FILE...\n"
                "\n"
                "Scales IN to the size GEOMETRY names and saves it as OUT (format by extension).\n"
                "Axes that grow are interpolated with a cubic kernel, axes that shrink are filtered\n"
                "with the cubic stretched over the reduction; palette indices are never blended\n"
                "(load palette images with --to-rgb to blend colours). With --to or --out-dir every\n"
                "FILE is scaled to DIR/<name>.EXT; a file that fails is reported and the others go on.\n"
                "\n"
                "GEOMETRY, as ImageMagick writes it:\n"
                "  WxH     fit inside W x H, keeping the aspect ratio\n"
                "  W  xH   W wide or H high, the other side from the aspect ratio\n"
                "  WxH!    exactly W x H\n"
                "  WxH^    fill W x H, keeping the aspect ratio (--crop cuts the overflow)\n"
                "  N%      N percent of each side (N%xM%: of the width and of the height)\n"
                "  ...>    only shrink an image larger than the size; ...< only enlarge\n"
                "\n"
                "The single form may give the size as its third word: IN OUT GEOMETRY.\n"
                "\n"
                "Options:\n") +
    tool::OperationOptionsHelp(
        {{"resize.geometry", "--size GEOMETRY"}, {"resize.crop", "--crop"}, {"resize.nearest", "--nearest"}}) +
    tool::WriterOptionsHelp() +
    "\n"
    "Examples:\n"
    "  tessera resize photo.jpg small.jpg 1600x1600\n"
    "  tessera resize scan.png half.png 50%\n"
    "  tessera resize --size 64x64 --crop --to-rgb --to jpg --out-dir thumbs *.gif\n";

const tool::CommandRegistrar registrar({
    "resize",
    "scale images to a size such as 640x480, 800x, 50% or 256x256^ (cubic or area filter)",
    kUsage,
    Run,
});

} // namespace
