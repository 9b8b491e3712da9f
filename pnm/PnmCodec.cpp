// The Netpbm entry of the codec table: CPnmIO behind the table's signatures.
#include "pnm/PnmCodec.h"

#include "pnm/PnmIO.h"

namespace {

using tessera::CodecResult;
using tessera::OptionDecl;
using tessera::OptionType;

// The codec table reads this list up to the nullptr.
const char* const kExtensions[] = {".pnm", ".pbm", ".pgm", ".ppm", ".pam", nullptr};

// The flavour choices listed here are the texts FlavourOf recognises, and plain defaults to "no";
// the two help texts are what a user sees.
const OptionDecl kSaveOptions[] = {
    {"flavour", OptionType::Choice, 0, 0, "auto",
     "the file kind: pbm (P4, grey thresholded at half range), pgm (P5), ppm (P6), pam (P7, alpha too), "
     "auto (P5 grey, P6 RGB, P7 with alpha)",
     "auto|pbm|pgm|ppm|pam"},
    {"plain", OptionType::Bool, 0, 1, "no", "ASCII samples (P1, P2, P3) instead of binary ones", nullptr},
};

// "P1" to "P7" and whitespace.
bool Sniff(const unsigned char* bytes, size_t size)
{
    // Only the magic number and the byte after it are tested; CPnmIO::ReadHeader repeats this test
    // and then parses the rest of the header.
    if (size < 3 || bytes[0] != 'P' || bytes[1] < '1' || bytes[1] > '7')
        return false;
    const unsigned char c = bytes[2];
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool ReadHeader(const unsigned char* data, size_t size, ImageHeader& header, CodecResult& result)
{
    // The adapters pass CPnmIO's error code and its "Netpbm: " sentence straight into result.
    return CPnmIO::ReadHeader(data, size, header, result.code, &result.reason);
}

// The decode hint is ignored; Netpbm has no reduced or partial decode.
CImage* Decode(const unsigned char* data, size_t size, tessera::DecodeHint const&, CImageMetadata* metadata,
               CodecResult& result)
{
    return CPnmIO::Decode(data, size, result.code, metadata, &result.reason);
}

CImage* Load(CString const& path, tessera::DecodeHint const&, CImageMetadata* metadata, CodecResult& result)
{
    return CPnmIO::Load(path, result.code, metadata, &result.reason);
}

// Any other text, "auto" or an empty one among them, gives Auto, so an unknown value does not fail
// here.
PnmWriteOptions::Flavour FlavourOf(std::string const& text)
{
    if (text == "pbm")
        return PnmWriteOptions::Pbm;
    if (text == "pgm")
        return PnmWriteOptions::Pgm;
    if (text == "ppm")
        return PnmWriteOptions::Ppm;
    if (text == "pam")
        return PnmWriteOptions::Pam;
    return PnmWriteOptions::Auto;
}

// Netpbm stores no metadata: the metadata is not written.
bool Encode(CImage const& image, tessera::SettingValues const& settings, CImageMetadata const*,
            std::vector<unsigned char>& out, CodecResult& result)
{
    PnmWriteOptions options;
    options.flavour = FlavourOf(settings.Text("flavour"));
    options.plain = settings.Bool("plain");
    return CPnmIO::Encode(image, options, out, result.code, &result.reason);
}

bool Takes(IMAGE_MODE mode)
{
    // Asked with Auto, any grey or RGB mode passes, alpha included; Encode checks the chosen
    // flavour's narrower rule.
    return CPnmIO::Takes(PnmWriteOptions::Auto, mode);
}

tessera::CodecCaps Caps()
{
    tessera::CodecCaps caps;
    caps.alpha = true;  // PAM
    caps.bits16 = true; // maxval 65535
    return caps;
}

// The kind of file each extension names; .pnm leaves the choice to the image.
void SettingsForExtension(std::string const& extension, tessera::SaveSettings& settings)
{
    // A flavour the caller set wins over the extension. For example, "x.pgm" with no flavour gets
    // "pgm"; ".pnm" matches no kind and leaves the setting out, so the default auto applies. The
    // comparison is case-sensitive.
    if (settings.count("flavour"))
        return;
    for (const char* kind : {"pbm", "pgm", "ppm", "pam"})
        if (extension == std::string(".") + kind)
            settings["flavour"] = kind;
}

tessera::CodecEntry MakeEntry()
{
    tessera::CodecEntry e{};
    e.name = "Netpbm";
    e.extensions = kExtensions;
    e.format = ImageFormat::Pnm;
    e.sniff = Sniff;
    e.caps = Caps();
    e.readHeader = ReadHeader;
    e.decode = Decode;
    e.load = Load;
    e.encode = Encode;
    e.takes = Takes;
    e.saveOptions = kSaveOptions;
    // The count comes from the array's size, so adding an option to kSaveOptions needs no other
    // edit.
    e.saveOptionCount = sizeof kSaveOptions / sizeof kSaveOptions[0];
    e.settingsForExtension = SettingsForExtension;
    return e;
}

} // namespace

namespace tessera {

CodecEntry const& PnmCodec()
{
    // The entry is built once, on the first call, and every later call returns the same object.
    static const CodecEntry entry = MakeEntry();
    return entry;
}

} // namespace tessera
