// The declarations of the pipeline: its operations with their arguments, the load and
// output choices of a job, and the formats (with their encoder settings). The tool's
// options and help and the Python keywords come from these lists.
#pragma GCC visibility push(default)
#include <tessera/tessera.hpp>
#pragma GCC visibility pop

#include "image/codec_file.h"
#include "io/Codecs.h"
#include "pipeline/Colour.h"
#include "pipeline/ImageData.h"
#include "pipeline/pipeline_internal.h"

#include <cstdio>

namespace tessera {

namespace pipeline {

struct ModeName {
    IMAGE_MODE mode;
    const char* name;
};
// Each name appears once, so ModeFromText finds at most one entry, and ModeText returns the first
// entry whose mode matches.
const ModeName kModeNames[] = {
    {IM_GRAY, "L"},       {IM_GRAY | IM_ALPHA, "LA"},       {IM_INDEXED, "P"},   {IM_INDEXED | IM_ALPHA, "PA"},
    {IM_RGB, "RGB"},      {IM_RGB | IM_ALPHA, "RGBA"},      {IM_GRAY16, "I;16"}, {IM_GRAY16 | IM_ALPHA, "LA;16"},
    {IM_RGB16, "RGB;16"}, {IM_RGB16 | IM_ALPHA, "RGBA;16"}, {IM_HLS, "HLS"},     {IM_HLS | IM_ALPHA, "HLSA"},
    {IM_HSV, "HSV"},      {IM_HSV | IM_ALPHA, "HSVA"},      {IM_YCC, "YCbCr"},   {IM_YCC | IM_ALPHA, "YCbCrA"},
};

std::string ModeText(IMAGE_MODE mode)
{
    for (ModeName const& m : kModeNames)
        if (m.mode == mode)
            return m.name;
    // A mode not in the table still gets a readable name, such as "mode 12", rather than an empty
    // string.
    return "mode " + std::to_string(static_cast<long long>(mode));
}

} // namespace pipeline

std::string FileErrorText(CFileException const& error)
{
    // The :: qualification reaches the global-namespace function; unqualified, the name would
    // resolve to this wrapper and call itself.
    return ::FileErrorText(error);
}

std::string ModeToText(IMAGE_MODE mode)
{
    return pipeline::ModeText(mode);
}

// The match is exact and case-sensitive, so "rgba" fails; mode is left untouched on false.
bool ModeFromText(std::string const& text, IMAGE_MODE& mode)
{
    for (pipeline::ModeName const& m : pipeline::kModeNames)
        if (text == m.name) {
            mode = m.mode;
            return true;
        }
    return false;
}

namespace pipeline {

// Used both when an output is checked and again when it is saved; reason gets a "background: "
// prefix so the failing option is named.
bool BackgroundColour(std::string const& text, CColor& colour, std::string& reason)
{
    Colour parsed;
    std::string message;
    if (!ParseColour(text, parsed, message)) {
        reason = "background: " + message;
        return false;
    }
    // Flattening leaves no alpha: a background that is not opaque has no meaning.
    if (parsed.alpha != 255) {
        reason = "background: the background must be opaque";
        return false;
    }
    // The colour is opaque here, so ToCColor yields a three-channel IM_RGB colour.
    colour = ToCColor(parsed);
    return true;
}

} // namespace pipeline

namespace op {

// Arguments travel as text; a flag is stored only when true, so its absence means the "no" default
// declared in Operations().
Operation Resize(std::string geometry, bool crop, bool nearest)
{
    Operation op{"resize", {{"geometry", std::move(geometry)}}};
    if (crop)
        op.args["crop"] = "yes";
    if (nearest)
        op.args["nearest"] = "yes";
    return op;
}

Operation Thumbnail(std::string size, bool crop, bool enlarge)
{
    Operation op{"thumbnail", {}};
    // An empty size adds no argument, leaving the declared default of "256".
    if (!size.empty())
        op.args["size"] = std::move(size);
    if (crop)
        op.args["crop"] = "yes";
    if (enlarge)
        op.args["enlarge"] = "yes";
    return op;
}

Operation Rotate(double degrees, std::string background, std::string size)
{
    char text[40];
    // "%.17g" prints enough significant digits for the text to read back as the same double; 40
    // bytes holds the longest such text, exponent and sign included.
    std::snprintf(text, sizeof text, "%.17g", degrees);
    Operation op{"rotate", {{"degrees", text}}};
    if (!background.empty())
        op.args["background"] = std::move(background);
    if (!size.empty())
        op.args["size"] = std::move(size);
    return op;
}

Operation Turn(int degrees)
{
    return Operation{"turn", {{"degrees", std::to_string(degrees)}}};
}

Operation Flip()
{
    return Operation{"flip", {}};
}

Operation Flop()
{
    return Operation{"flop", {}};
}

} // namespace op

// The table is built once on the first call, as a function-local static, so the returned reference
// stays valid. Each argument lists its name, type, minimum, maximum, default text and help; min
// and max are 0 for text arguments and 0..1 for flags.
std::vector<OperationDecl> const& Operations()
{
    // clang-format off
    static const std::vector<OperationDecl> kOperations = {
        {"resize", "scale to a geometry: WxH fits inside, WxH! exact, WxH^ fills, W, xH, N%, with > or <",
         {{"geometry", OptionType::Text, 0, 0, "", "the new size, as ImageMagick writes it", nullptr},
          {"crop", OptionType::Bool, 0, 1, "no", "fill the box and cut it out of the centre", nullptr},
          {"nearest", OptionType::Bool, 0, 1, "no", "take the nearest source pixel instead of filtering", nullptr}}},
        {"thumbnail", "a small copy: fit inside N x N (or any geometry of resize), never enlarged unless asked",
         {{"size", OptionType::Text, 0, 0, "256", "N (fit inside N x N) or a geometry", nullptr},
          {"crop", OptionType::Bool, 0, 1, "no", "fill the box and cut it out of the centre", nullptr},
          {"enlarge", OptionType::Bool, 0, 1, "no", "enlarge pictures smaller than the size", nullptr},
          {"nearest", OptionType::Bool, 0, 1, "no", "take the nearest source pixel instead of filtering", nullptr}}},
        {"rotate", "turn clockwise by any angle about the centre, on a canvas that holds the whole picture "
                   "(bicubic; whole quarter turns move the pixels exactly)",
         {{"degrees", OptionType::Float, -1e9, 1e9, "", "the angle, clockwise; negative turns counter-clockwise",
           nullptr},
          {"size", OptionType::Text, 0, 0, "", "scale the picture to W x H first", nullptr},
          {"background", OptionType::Text, 0, 0, "",
           "colour of the corners outside the picture; none: 0 (black, or transparent with alpha)", nullptr}}},
        {"turn", "turn by quarter turns clockwise, exactly",
         {{"degrees", OptionType::Int, -3600, 3600, "90", "a multiple of 90", nullptr}}},
        {"flip", "mirror top to bottom", {}},
        {"flop", "mirror left to right", {}},
    };
    // clang-format on
    return kOperations;
}

// Job-level choices in the same form as the operations' arguments; "background" defaults to white
// and is checked by BackgroundColour.
std::vector<OptionDecl> const& JobOptions()
{
    // clang-format off
    static const std::vector<OptionDecl> kOptions = {
        {"auto_orient", OptionType::Bool, 0, 1, "yes", "turn the pixels upright as the EXIF orientation asks", nullptr},
        {"strict", OptionType::Bool, 0, 1, "no", "a file whose data ends early fails instead of loading in part",
         nullptr},
        {"strip", OptionType::Bool, 0, 1, "no", "write no metadata (EXIF, ICC profile, XMP, comment)", nullptr},
        {"background", OptionType::Text, 0, 0, "white",
         "what alpha is flattened onto for formats without alpha: a name, #rrggbb", nullptr},
    };
    // clang-format on
    return kOptions;
}

// A fresh list is built on every call, one entry per registered codec in registration order.
std::vector<FormatInfo> Formats()
{
    std::vector<FormatInfo> formats;
    for (CodecEntry const* codec : Codecs()) {
        FormatInfo info;
        info.name = codec->name;
        // The extension list ends at a null entry; a codec with no list (null) contributes no
        // extensions.
        for (const char* const* ext = codec->extensions; ext && *ext; ++ext)
            info.extensions.push_back(*ext);
        info.read = codec->caps.read;
        info.write = codec->caps.write;
        info.alpha = codec->caps.alpha;
        info.bits16 = codec->caps.bits16;
        info.frames = codec->caps.frames;
        info.reducedDecode = codec->caps.reducedDecode;
        info.exif = codec->caps.exif;
        info.icc = codec->caps.icc;
        info.xmp = codec->caps.xmp;
        info.comment = codec->caps.comment;
        // Copies saveOptionCount settings starting at saveOptions.
        info.settings.assign(codec->saveOptions, codec->saveOptions + codec->saveOptionCount);
        // The library text is empty when the codec gives no version function.
        info.library = codec->libraryVersion ? codec->libraryVersion() : "";
        formats.push_back(std::move(info));
    }
    return formats;
}

std::string Version()
{
    return TESSERA_VERSION;
}

} // namespace tessera
