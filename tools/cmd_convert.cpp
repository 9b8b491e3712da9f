// tessera convert: load images, optionally convert their mode, and save them in the
// format of the output name; one file (IN OUT) or several (--to / --out-dir).
#include "tools/Command.h"
#include "tools/ImageFiles.h"
#include "tools/Writers.h"

#include <cstdio>

namespace {

// Built once at static initialization; WriterOptionsHelp() keeps its default, so the --background
// line is included, matching the text below about flattening alpha onto it.
const std::string kUsage = std::string("usage: tessera convert IN OUT [OPTIONS]\n"
                                       "       tessera convert --to EXT [--out-dir DIR] [OPTIONS] FILE...\n\n"
                                       "Loads IN and saves it as OUT, in the format of OUT's extension. With --to or\n"
                                       "--out-dir every FILE is converted to DIR/<name>.EXT (beside the input without\n"
                                       "--out-dir); a file that fails is reported and the others go on.\n\n"
                                       "Options:\n") +
                           tool::WriterOptionsHelp() +
                           "\nInputs are read by their content (BMP, GIF, JPEG, TIFF, PNG, WebP), whatever\n"
                           "their names; the output's extension chooses its format (.bmp, .gif, .jpg/.jpeg,\n"
                           ".png, .tif/.tiff, .webp). An image the output format cannot hold as it is becomes\n"
                           "what it holds: palettes, grey and 16-bit samples as the writer takes them (16-bit\n"
                           "narrowed with rounding), RGB quantized to 256 colours for GIF, alpha kept where\n"
                           "the format has it and otherwise flattened onto --background.\n\n"
                           "Examples:\n"
                           "  tessera convert scan.bmp scan-rle.bmp --rle\n"
                           "  tessera convert logo.gif logo.jpg --quality 90\n"
                           "  tessera convert photo.jpg photo.webp --strip\n"
                           "  tessera convert --to jpg --out-dir web *.bmp\n";

// Three stages run in order, and the first that fails ends the command with the usage status it
// set: parse the writer options, turn them into settings, then plan which input becomes which
// output. No image is read before all three pass.
int RunConvert(std::vector<std::string> const& args)
{
    tool::Options options;
    tool::WriterSettings settings;
    std::vector<tool::BatchItem> items;
    int status = 0;
    if (!tool::ParseOptions("convert", args, tool::WriterOptionSpecs(), options, status) ||
        !tool::ReadWriterSettings("convert", options, settings, status) ||
        !tool::PlanWriterItems("convert", options.positional, settings, items, status))
        return status;

    // Captures settings by reference; RunBatch runs inside this function, so they are still alive
    // for every item.
    auto job = [&](tool::BatchItem const& item, std::string& report, tool::FileFailure& failure,
                   std::function<void(double)> const&) {
        // No operations are given, so an item is only loaded with the load choices and saved with
        // the save choices; the Keep policy keeps the input's metadata unless --strip removes it.
        return tool::RunWriterJob(item, settings, {}, tessera::MetadataPolicy::Keep, report, failure);
    };
    // settings.outDir is empty unless --out-dir was given.
    return tool::RunBatch({"convert", items, settings.outDir, "converted"}, job);
}

tool::CommandRegistrar convert({"convert", "convert images to another format or pixel mode", kUsage, RunConvert});

} // namespace
