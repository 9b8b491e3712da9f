// tessera info FILE...: mode, size, resolution and colour table of images.
#include "exif/Exif.h"
#include "tools/Batch.h"
#include "tools/Command.h"
#include "tools/ImageFiles.h"
#include "tools/Options.h"

#include <cstdio>

namespace {

std::string Describe(std::string const& path, CImage& image, ImageFormat format, CImageMetadata const& metadata)
{
    char line[256];
    std::string text = path + "\n";
    text += std::string("  format:  ") + CImageFile::FormatName(format) + "\n";
    std::snprintf(line, sizeof line, "  size:    %d x %d\n", image.Width(), image.Height());
    text += line;
    std::snprintf(line, sizeof line, "  mode:    %s (%d planes, %d bits per sample)\n",
                  tool::ModeName(image.GetMode()).c_str(), image.GetPlanes(), image.GetBitsPerPlane());
    text += line;
    std::snprintf(line, sizeof line, "  dpi:     %.17g\n", image.GetDpi());
    text += line;
    if (ModeColorModel(image.GetMode()) == IM_INDEXED) {
        std::snprintf(line, sizeof line, "  colours: %d table entries\n", image.GetLut().GetColors());
        text += line;
    }
    if (!metadata.exif.empty()) {
        text += "  EXIF:    " + std::to_string(metadata.exif.size()) + " bytes";
        const int orientation = CExif::Orientation(metadata.exif);
        text += orientation != 1 ? ", orientation " + std::to_string(orientation) + "\n" : "\n";
    }
    if (!metadata.icc.empty())
        text += "  ICC profile: " + std::to_string(metadata.icc.size()) + " bytes\n";
    if (!metadata.xmp.empty())
        text += "  XMP:     " + std::to_string(metadata.xmp.size()) + " bytes\n";
    if (metadata.frameCount > 1 && format != ImageFormat::Gif)
        text += "  frames:  " + std::to_string(metadata.frameCount) + " (the first is shown)\n";
    // The format's own lines, by what the file is rather than by its name.
    const std::string ext = format == ImageFormat::Jpeg   ? ".jpg"
                            : format == ImageFormat::Tiff ? ".tif"
                            : format == ImageFormat::Gif  ? ".gif"
                            : format == ImageFormat::Png  ? ".png"
                            : format == ImageFormat::Webp ? ".webp"
                                                          : ".bmp";
    for (auto const& detail : tool::InfoDetails()) {
        if (detail.first != ext)
            continue;
        std::vector<std::string> lines;
        detail.second(path, metadata.comment, lines);
        for (auto const& l : lines)
            text += "  " + l + "\n";
    }
    return text;
}

int RunInfo(std::vector<std::string> const& args)
{
    tool::Options options;
    int status = 0;
    if (!tool::ParseOptions("info", args, {tool::kLimitPixelsOption}, options, status))
        return status;
    if (options.positional.empty())
        return tool::UsageError("info", "no input file");
    auto job = [](tool::BatchItem const& item, std::string& report, tool::FileFailure& failure,
                  std::function<void(double)> const&) {
        // One decode per file: the load also returns the metadata. The size and
        // mode are those of the pixels as stored.
        CImageMetadata metadata;
        ImageFormat format = ImageFormat::Unknown;
        tool::LoadChoices asStored;
        asStored.autoOrient = false;
        tool::ImagePtr image = tool::LoadInput(item.input, asStored, failure, &metadata, &format);
        if (!image)
            return false;
        report = Describe(item.input, *image, format, metadata);
        return true;
    };
    return tool::RunBatch({"info", tool::ReadOnlyItems(options.positional), "", ""}, job);
}

tool::CommandRegistrar
    info({"info", "describe image files: size, mode, resolution, colours",
          std::string("usage: tessera info FILE...\n\n"
                      "Prints the size, pixel mode, resolution and colour table of each image, and what\n"
                      "the format adds (GIF frames and colour tables, JPEG comment, TIFF description, PNG\n"
                      "and WebP comments), and which metadata it carries (EXIF and its orientation, ICC\n"
                      "profile, XMP). Files are read by their content, whatever their names.\n"
                      "A file that cannot be read gets an error line and the exit status is 1; the other\n"
                      "files are still described.\n\n"
                      "Options:\n") +
              tool::kLimitPixelsHelp +
              "\nExamples:\n"
              "  tessera info photo.bmp scan.tif\n",
          RunInfo});

} // namespace
