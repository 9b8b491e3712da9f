// CodecEntry: everything the toolkit knows about one image file format, in one place.
//
// Each format folder (bmp/, gif/, jpeg/, png/, tiff/, webp/, pnm/, ...) defines one
// entry; io/Codecs.cpp lists them, and that list is the only place that names the
// formats: sniffing, loading and saving by content and extension, header reading,
// the writable-mode choice, the tool's help and --version, and Python all iterate it.
//
// An encoder's settings are declared once, as OptionDecl (name, type, range, default,
// one line of help); callers hand them over as text (SaveSettings), checked against
// the declaration before the encoder runs, so "--quality 80", quality=80 and
// {"quality", "80"} are the same setting everywhere. A setting the format does not
// declare is an error that says so, never ignored.
#pragma once

#include "image/Image.h"
#include "image/ImageError.h"
#include "image/ImageFormat.h"
#include "image/ImageHeader.h"
#include "image/Metadata.h"
#include "image/OptionDecl.h"
#include "platform/Export.h"
#include "platform/String.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace tessera {

// Checks settings against the declarations: an unknown name, a value of the wrong type
// or out of range is false with `reason` saying which ("PNG has no setting 'quality'",
// "quality: 300 is not a number from 1 to 100"). `format` names the format in reasons.
TESSERA_EXPORT bool CheckSettings(const char* format, const OptionDecl* decls, size_t count,
                                  SaveSettings const& settings, std::string& reason);

// The checked values of one encode, with the declared defaults for what was not given.
class TESSERA_EXPORT SettingValues {
public:
    SettingValues(const OptionDecl* decls, size_t count, SaveSettings const& settings)
        : decls(decls), count(count), settings(settings)
    {
    }
    long Int(const char* name) const;
    double Float(const char* name) const;
    bool Bool(const char* name) const;
    std::string Text(const char* name) const; // a Choice
    // Whether the caller gave the setting (else the default stands).
    bool Given(const char* name) const;

private:
    std::string Raw(const char* name) const;
    const OptionDecl* decls;
    size_t count;
    SaveSettings const& settings;
};

// What a format can do, for the plan of a job and for people.
struct CodecCaps {
    bool read = true;
    bool write = true;
    bool alpha = false;         // the writer keeps an alpha plane
    bool bits16 = false;        // the writer keeps 16-bit samples
    bool frames = false;        // the file may hold several frames or pages
    bool reducedDecode = false; // the decoder can give a smaller image cheaply
    bool rowDecode = false;     // the decoder can deliver rows in order
    bool rowEncode = false;     // the encoder can take rows in order
    // The metadata the writer stores.
    bool exif = false;
    bool icc = false;
    bool xmp = false;
    bool comment = false;
};

// What the caller of a decode wants beyond the file's image.
struct DecodeHint {
    // The smallest upright size needed; a decoder with reducedDecode returns the
    // smallest cheap reduction still at least this large (0: free side).
    int minWidth = 0;
    int minHeight = 0;
};

// How one codec call ended: the specified error code, and one sentence for people
// ("PNG: CRC mismatch in a chunk"); empty when the code says it all.
struct CodecResult {
    CImageError::IOError code = CImageError::IOERR_NONE;
    std::string reason;
};

struct CodecEntry {
    const char* name;              // "PNG", as people write it
    const char* const* extensions; // lower case with the dot, null-terminated; the first is written by --to
    // Further extensions taken for this format on load and save but not offered in
    // messages (".jpe"); null-terminated, or null for none.
    const char* const* aliases;
    // The format's word for callers that branch on ImageFormat; Unknown for a format
    // that has none.
    ImageFormat format;
    // Whether these bytes (at least the first 32 of a file, fewer for a short file)
    // start a file of this format.
    bool (*sniff)(const unsigned char* bytes, size_t size);
    CodecCaps caps;
    // The header and metadata, without a pixel. Null when the format has no such reader.
    bool (*readHeader)(const unsigned char* data, size_t size, ImageHeader& header, CodecResult& result);
    // The whole image from memory. Null with result set on failure; a cut file whose
    // top arrived may return its rows with metadata->partial set.
    CImage* (*decode)(const unsigned char* data, size_t size, DecodeHint const& hint, CImageMetadata* metadata,
                      CodecResult& result);
    // The same from a file, where the codec reads files better than through memory;
    // null: the file is read whole and decoded.
    CImage* (*load)(CString const& path, DecodeHint const& hint, CImageMetadata* metadata, CodecResult& result);
    // Encodes an image of a mode the writer takes (see takes) with checked settings.
    bool (*encode)(CImage const& image, SettingValues const& settings, CImageMetadata const* metadata,
                   std::vector<unsigned char>& out, CodecResult& result);
    // Writes the file at path atomically, for a writer that streams its rows into the
    // file rather than holding the whole file in memory; null: encode, then an atomic
    // write of the bytes. result.reason says why a write failed ("disk full").
    bool (*save)(CString const& path, CImage const& image, SettingValues const& settings,
                 CImageMetadata const* metadata, CodecResult& result);
    // Whether the writer takes images of this mode as they are.
    bool (*takes)(IMAGE_MODE mode);
    // Whether the writer takes this image as it is, for a writer that depends on more
    // than the mode (PNG: a palette with alpha needs one alpha per index); null: takes.
    bool (*takesImage)(CImage const& image);
    const OptionDecl* saveOptions;
    size_t saveOptionCount;
    // For a format whose extensions name kinds of file (Netpbm's .pgm, .ppm): fills the
    // settings an extension implies and the caller did not give ("flavour" -> "pgm").
    // The extension is lower case with the dot. Null when the extensions are synonyms.
    void (*settingsForExtension)(std::string const& extension, SaveSettings& settings);
    // The version of the library behind the format, for --version ("libspng 0.7.3");
    // null when the toolkit's own code does the work.
    const char* (*libraryVersion)();
};

} // namespace tessera
