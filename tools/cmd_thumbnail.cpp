// tessera thumbnail: small copies of many images at once. Each file is turned upright,
// decoded at a reduced scale where its format allows (JPEG, WebP) and reduced with
// CResize to fit N x N (or any geometry), optionally filled and cropped to the box.
// A thumbnail keeps the ICC profile, so its colours stay right, and drops EXIF, XMP
// and the comment: a camera's EXIF block often carries a preview larger than the
// thumbnail itself.
#include "tools/Command.h"
#include "tools/ImageFiles.h"
#include "tools/Writers.h"

#include <functional>
#include <string>

namespace {

int Run(std::vector<std::string> const& args)
{
    auto specs = tool::WriterOptionSpecs();
    specs.push_back({"--size", true});
    specs.push_back({"--crop", false});
    specs.push_back({"--enlarge", false});
    tool::Options options;
    tool::WriterSettings settings;
    int status = 0;
    if (!tool::ParseOptions("thumbnail", args, specs, options, status) ||
        !tool::ReadWriterSettings("thumbnail", options, settings, status))
        return status;
    const tessera::Operation thumbnail = tessera::op::Thumbnail(options.Has("--size") ? options.Value("--size") : "",
                                                                options.Has("--crop"), options.Has("--enlarge"));
    tessera::Job probe;
    probe.ops = {thumbnail};
    if (!tool::CheckOperations("thumbnail", probe, status))
        return status;
    std::vector<tool::BatchItem> items;
    // One file may go to another (IN OUT, either of them "-"); several need a folder
    // of their own or another extension, or they would replace their inputs.
    const bool single = !settings.batch || (options.positional.size() == 2 && options.positional[1] == "-");
    if (single && options.positional.size() != 2)
        return tool::UsageError("thumbnail", options.positional.empty()
                                                 ? std::string(tool::kNoInputText)
                                                 : "expected IN OUT, or --out-dir DIR or --to EXT for several files");
    if (!tool::PlanWriterItems("thumbnail", options.positional, settings, items, status))
        return status;
    auto job = [&](tool::BatchItem const& item, std::string& report, tool::FileFailure& failure,
                   std::function<void(double)> const&) {
        // The ICC profile keeps the colours right; a camera's EXIF block often carries
        // a preview larger than the thumbnail itself.
        return tool::RunWriterJob(item, settings, {thumbnail}, tessera::MetadataPolicy::ProfileOnly, report, failure);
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
                "--size N fits inside N x N; any GEOMETRY of resize is taken too (WxH, W, xH, WxH!,\n"
                "WxH^, N%, with > or <).\n"
                "\n"
                "Options:\n") +
    tool::OperationOptionsHelp(
        {{"thumbnail.size", "--size N|GEOMETRY"}, {"thumbnail.crop", "--crop"}, {"thumbnail.enlarge", "--enlarge"}}) +
    tool::WriterOptionsHelp() +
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
