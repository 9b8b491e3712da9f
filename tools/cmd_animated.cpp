// tessera animated FILE...: tells for each GIF file whether it is animated, that is,
// holds at least two images.
#include "gif/GifIO.h"
#include "io/ImageInfo.h"
#include "tools/Batch.h"
#include "tools/Command.h"
#include "tools/ImageFiles.h"
#include "tools/Inputs.h"
#include "tools/Options.h"

#include <cstdio>

namespace {

// Parses only the pixel-limit option and needs at least one file; each file becomes a read-only
// batch item, and the status returned is the parse status or what RunBatch gives.
int RunAnimated(std::vector<std::string> const& args)
{
    tool::Options options;
    int status = 0;
    if (!tool::ParseOptions("animated", args, {tool::kLimitPixelsOption}, options, status))
        return status;
    if (options.positional.empty())
        return tool::UsageError("animated", tool::kNoInputText);
    // The job only fills either report or failure for its item; the progress callback is never
    // called.
    auto job = [](tool::BatchItem const& item, std::string& report, tool::FileFailure& failure,
                  std::function<void(double)> const&) {
        // The headers tell unreadable files and other formats apart from still
        // images, which the probe itself does not.
        if (item.input == tool::kStandardStream) {
            // "-" stands for standard input, which neither the header reader nor
            // CGifIO::IsAnimated can take, since both are given a file name.
            failure = {tool::kStandardInputName, "animated reads files only"};
            return false;
        }
        ImageInfo info;
        ImageFileStatus status;
        const bool described = CImageInfo::Read(CString(item.input.c_str()), info, status);
        // Only a failure to open asks the operating system for its reason; when OpenFailureText
        // gives nothing, the reader's own reason is kept.
        if (!described && status.kind == ImageFileStatus::CannotOpen) {
            const std::string why = tool::OpenFailureText(item.input);
            failure = {item.input, why.empty() ? status.reason : why};
            return false;
        }
        // A file that opened but could not be described, and a readable image of any other format,
        // both get the same "not a GIF file" line.
        if (!described || info.format != ImageFormat::Gif) {
            failure = {item.input, "not a GIF file"};
            return false;
        }
        const bool animated = CGifIO::IsAnimated(CString(item.input.c_str()));
        // The report carries its own newline, one line per file.
        report = item.input + (animated ? ": animated\n" : ": not animated\n");
        return true;
    };
    // The third field is the output folder, where convert passes settings.outDir; animated writes
    // no files, so it stays empty.
    return tool::RunBatch({"animated", tool::ReadOnlyItems(options.positional), "", ""}, job);
}

tool::CommandRegistrar
    animated({"animated", "tell whether GIF files are animated",
              std::string("usage: tessera animated FILE...\n\n"
                          "Prints \"FILE: animated\" for each GIF file that holds two or more images and\n"
                          "\"FILE: not animated\" otherwise. A file that cannot be read or is not a GIF\n"
                          "file gets an error line instead, and the exit status is 1.\n\n"
                          "Options:\n") +
                  tool::kLimitPixelsHelp +
                  "\nExamples:\n"
                  "  tessera animated banner.gif logo.gif\n",
              RunAnimated});

} // namespace
