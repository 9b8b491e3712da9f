// tessera thumbnail: small copies of many images at once. Each file is turned upright,
// decoded at a reduced scale where its format allows (JPEG, WebP) and reduced with
// CResize to fit N x N (or any geometry), optionally filled and cropped to the box.
// A thumbnail keeps the ICC profile, so its colours stay right, and drops EXIF, XMP
// and the comment: a camera's EXIF block often carries a preview larger than the
// thumbnail itself.
#include "tools/Command.h"
#include "tools/ImageFiles.h"
#include "tools/ResizeJob.h"
#include "tools/Writers.h"

#include <functional>
#include <string>

namespace {

const char* const kDefaultSize = "256";

int Run(std::vector<std::string> const& args)
{
    auto specs = tool::WriterOptionSpecs();
    specs.push_back({"--size", true});
    specs.push_back({"--crop", false});
    tool::Options options;
    tool::WriterSettings settings;
    int status = 0;
    if (!tool::ParseOptions("thumbnail", args, specs, options, status) ||
        !tool::ReadWriterSettings("thumbnail", options, settings, status))
        return status;
    std::string sizeText = options.Has("--size") ? options.Value("--size") : kDefaultSize;
    // N alone is the square box N x N to fit inside (resize would read it as a width).
    if (!sizeText.empty() && sizeText.find_first_not_of("0123456789") == std::string::npos)
        sizeText += "x" + sizeText;
    tool::ResizePlan plan;
    if (!tool::ReadResizePlan("thumbnail", sizeText, options.Has("--crop"), false, plan, status))
        return status;
    plan.text = options.Has("--size") ? options.Value("--size") : kDefaultSize;
    // Batch first: every positional is an input. The thumbnails need a folder of
    // their own or another extension, or they would replace their inputs.
    if (!settings.batch)
        return tool::UsageError("thumbnail", "give --out-dir DIR or --to EXT for the thumbnails");
    std::vector<tool::BatchItem> items;
    if (!tool::PlanWriterItems("thumbnail", options.positional, settings, items, status))
        return status;
    tool::AskReducedDecode(plan, settings.load);

    auto job = [&](tool::BatchItem const& item, std::string& report, tool::FileFailure& failure,
                   std::function<void(double)> const& progress) {
        auto keep = [](CImageMetadata const& file) {
            CImageMetadata kept;
            kept.icc = file.icc;
            kept.transparentIndex = file.transparentIndex;
            return kept;
        };
        // A JPEG thumbnail of a JPEG file is encoded while its rows are made.
        tool::StreamedJpeg jpeg = tool::StreamedJpegFor(item, settings, keep);
        CImageMetadata metadata;
        tool::ImagePtr result = tool::ResizeFile(item.input, settings.load, plan, metadata, failure, progress, &jpeg);
        if (!result)
            return false;
        progress(0.9);
        return tool::SaveWriterResult(item, *result, keep(metadata), settings, report, failure,
                                      jpeg.encoded ? &jpeg.bytes : nullptr);
    };
    return tool::RunBatch({"thumbnail", items, settings.outDir, "thumbnailed"}, job);
}

const std::string kUsage =
    std::string("usage: tessera thumbnail [--size N|GEOMETRY] [--crop] [--to EXT] [--out-dir DIR] [OPTIONS] FILE...\n"
                "\n"
                "Makes a small copy of every FILE as DIR/<name>.EXT (the input's extension without\n"
                "--to; beside the input without --out-dir, which then needs --to). Photos are turned\n"
                "upright; JPEG and WebP files are decoded at a reduced scale when they are at least\n"
                "twice the size needed. The ICC profile is kept, EXIF, XMP and comments are not.\n"
                "A file that fails is reported and the others go on.\n"
                "\n"
                "Options:\n"
                "  --size N            fit inside N x N (default 256); or any GEOMETRY of resize:\n"
                "                      WxH, W, xH, WxH!, WxH^, N%, with > or <\n"
                "  --crop              fill the box and cut it out of the centre (square for N)\n") +
    tool::kWriterOptionsHelp +
    "\n"
    "Examples:\n"
    "  tessera thumbnail --out-dir thumbs *.jpg\n"
    "  tessera thumbnail --size 128 --crop --to webp --out-dir squares photos/*.png\n";

const tool::CommandRegistrar registrar({
    "thumbnail",
    "make small copies of many images (fit N x N, upright, reduced decode)",
    kUsage,
    Run,
});

} // namespace
