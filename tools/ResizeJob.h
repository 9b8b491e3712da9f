// What `tessera resize` and `tessera thumbnail` share: the size as a geometry
// (CGeometry: "640x480", "50%", "x300>", "256x256^"), --crop, the reduced decode asked
// of the loader, and the resize of one file: streamed for a JPEG (its rows decoded a
// band at a time and reduced as they come, never the whole decoded image in memory),
// else the whole image loaded and resized on every core (CResize).
// Header-only: the commands are the tool's only users.
#pragma once

#include "exif/Exif.h"
#include "image/Orient.h"
#include "image/Parallel.h"
#include "image/codec_file.h"
#include "io/ImageFile.h"
#include "io/ImageInfo.h"
#include "jpeg/JpegRowWriter.h"
#include "jpeg/JpegRows.h"
#include "tools/ImageFiles.h"
#include "tools/Inputs.h"
#include "tools/Messages.h"
#include "tools/Writers.h"
#include "transform/Geometry.h"
#include "transform/Resize.h"
#include "transform/StripResize.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tool {

struct ResizePlan {
    std::string text; // the geometry as given, for messages
    CGeometry geometry;
    bool crop = false;    // cut the box out of the centre of a fill
    bool nearest = false; // nearest source pixel instead of filtering
};

// Reads the geometry and --crop. With --crop a box in pixels (WxH, or N for N x N)
// is filled and the overflow cut around the centre; a percentage or '!' cannot be
// cropped. A usage error (status set, false) otherwise.
inline bool ReadResizePlan(std::string const& command, std::string const& text, bool crop, bool nearest,
                           ResizePlan& plan, int& status)
{
    plan.text = text;
    plan.crop = crop;
    plan.nearest = nearest;
    std::string reason;
    if (!CGeometry::Parse(text, plan.geometry, reason)) {
        status = UsageError(command, "--size: " + reason);
        return false;
    }
    if (crop) {
        CGeometry& g = plan.geometry;
        if (g.percent || g.fit == CGeometry::FIT_EXACT) {
            status = UsageError(command, "--crop needs a box in pixels (WxH or WxH^), not '" + text + "'");
            return false;
        }
        // A single side N means the square N x N.
        if (g.width <= 0)
            g.width = g.height;
        if (g.height <= 0)
            g.height = g.width;
        g.fit = CGeometry::FIT_FILL;
    }
    return true;
}

// Asks the loader for a reduced decode (JPEG's DCT scaling, WebP's scaled decoding)
// when the geometry bounds the result before the source is known: a source of at
// least twice the reduction box is decoded no smaller than that, so the filter's own
// reduction stays at least 2x. Nearest sampling keeps the full decode (it picks
// source pixels, which a reduced decode would already have blended).
inline void AskReducedDecode(ResizePlan const& plan, LoadChoices& load)
{
    if (plan.nearest)
        return;
    int width = 0, height = 0;
    plan.geometry.ReductionBox(width, height);
    load.minWidth = 2 * width;
    load.minHeight = 2 * height;
}

// The resized image cut to the box of a --crop plan (itself without --crop or when it
// fits); null with `failure` set.
inline ImagePtr CropPlanned(std::string const& input, ImagePtr result, ResizePlan const& plan, FileFailure& failure)
{
    const int width = result->Width(), height = result->Height();
    if (!plan.crop)
        return result;
    const CRect box = plan.geometry.CropBox(width, height);
    if (box.Width() == width && box.Height() == height)
        return result;
    ImagePtr cropped;
    try {
        cropped.reset(new CImage(result->GetMode(), box.Width(), box.Height(), result->GetDpi()));
    } catch (std::bad_alloc const&) {
        failure = {input, "out of memory for the cropped image"};
        return nullptr;
    }
    cropped->SetLut(result->GetLut());
    const size_t pixelBytes = result->StoreRowBytes() / static_cast<size_t>(width);
    for (int y = 0; y < box.Height(); ++y)
        std::memcpy(cropped->StoreRow(y), result->StoreRow(box.top + y) + box.left * pixelBytes,
                    cropped->StoreRowBytes());
    return cropped;
}

// The loaded image resized as planned (and cropped); null with `failure` set.
inline ImagePtr ResizeLoaded(std::string const& input, CImage const& image, ResizePlan const& plan,
                             FileFailure& failure)
{
    const int bits = image.GetBitsPerPlane();
    if (image.GetPlanes() < 1 || (bits != 8 && bits != 16) || image.Width() < 1 || image.Height() < 1) {
        failure = {input, "cannot scale " + ModeName(image.GetMode()) + " images"};
        return nullptr;
    }
    int width = 0, height = 0;
    std::string reason;
    if (!plan.geometry.Apply(image.Width(), image.Height(), width, height, reason)) {
        failure = {input, "--size " + plan.text + ": " + reason};
        return nullptr;
    }
    CResize::Options options;
    options.smooth = !plan.nearest;
    CImageError::IOError error = CImageError::IOERR_NONE;
    ImagePtr result(CResize::Resize(image, width, height, options, error));
    if (!result) {
        failure = {input, "out of memory for a " + std::to_string(width) + " x " + std::to_string(height) + " image"};
        return nullptr;
    }
    return CropPlanned(input, std::move(result), plan, failure);
}

// The reduced decode made exact once the file's header is known: the decoded image
// (upright, as the geometry sees it) at least twice the size the geometry gives for
// the full image, on both sides. For a fit into N x N that is twice the result, not
// twice the box: a 6000 x 4000 photo made 1500 x 1000 is decoded at 3000 x 2000.
// Nothing changes where AskReducedDecode asked for no reduced decode.
inline void FitReducedDecode(ResizePlan const& plan, ImageHeader const& header, LoadChoices& load)
{
    if ((load.minWidth <= 0 && load.minHeight <= 0) || header.width < 1 || header.height < 1)
        return;
    // The decoder takes the minimum as upright and turns it to the stored sides for
    // orientations 5 to 8; without auto-orientation the geometry sees stored sides.
    const bool transposes = header.orientation >= 5 && header.orientation <= 8;
    int width = 0, height = 0;
    std::string reason;
    if (load.autoOrient) {
        if (!plan.geometry.Apply(transposes ? header.height : header.width, transposes ? header.width : header.height,
                                 width, height, reason))
            return;
    } else {
        if (!plan.geometry.Apply(header.width, header.height, width, height, reason))
            return;
        if (transposes)
            std::swap(width, height);
    }
    load.minWidth = 2 * width;
    load.minHeight = 2 * height;
}

// A JPEG output encoded while a streamed resize makes its rows: each finished row of
// output tiles (cut to the --crop box) goes to CJpegRowWriter on the filter's side,
// so the encode overlaps the decode instead of following it. The caller sets wanted
// (the output is a JPEG file), options and what it keeps of the file's metadata;
// bytes then hold the whole file when encoded is true (the streaming path applied
// and every row was written), byte for byte what saving the result would encode.
struct StreamedJpeg {
    bool wanted = false;
    JpegWriteOptions options;
    std::function<CImageMetadata(CImageMetadata const& file)> keep; // null: no metadata
    std::vector<unsigned char> bytes;
    bool encoded = false;
};

// A StreamedJpeg for the item's output as SaveWriterResult would write it: wanted
// for a JPEG file (not standard output), at the --quality asked for (the default without), with
// what keep gives of the file's metadata (nothing with --strip).
inline StreamedJpeg StreamedJpegFor(BatchItem const& item, WriterSettings const& settings,
                                    std::function<CImageMetadata(CImageMetadata const&)> keep)
{
    StreamedJpeg jpeg;
    jpeg.wanted =
        item.output != kStandardStream && CImageFile::FormatForExtension(CString(item.output)) == ImageFormat::Jpeg;
    jpeg.options.quality = settings.save.quality ? settings.save.quality : kDefaultJpegQuality;
    if (!settings.save.strip)
        jpeg.keep = std::move(keep);
    return jpeg;
}

// A JPEG file (its bytes) resized as LoadInput's image would be by ResizeLoaded,
// byte for byte, without the whole decoded image: CJpegRows decodes (reduced as
// `load` asks) on a thread of its own while CStripResize filters the rows it has (in
// line when the work has one thread). An EXIF orientation other than 1 is left to the
// whole image: a reduction in stored orientation turned afterwards rounds
// differently. Null when it does not apply or anything fails on the way: the caller
// then takes the whole-image path, which gives the file's usual result or error.
// `metadata` receives the file's blocks. `jpeg`, when not null and wanted, is encoded
// on the way (its `encoded` false when that failed: the caller saves the result).
inline ImagePtr StreamResizeJpeg(std::vector<unsigned char> const& bytes, LoadChoices const& load,
                                 ResizePlan const& plan, CImageMetadata& metadata, StreamedJpeg* jpeg = nullptr)
{
    try {
        JpegReadOptions options;
        options.minWidth = load.minWidth;
        options.minHeight = load.minHeight;
        CJpegRows rows;
        CImageError::IOError error = CImageError::IOERR_NONE;
        if (!rows.Open(bytes.data(), bytes.size(), options, error, &metadata, nullptr))
            return nullptr;
        if (load.autoOrient && CExif::Orientation(metadata.exif) != 1)
            return nullptr;
        int width = 0, height = 0;
        std::string reason;
        if (!plan.geometry.Apply(rows.Width(), rows.Height(), width, height, reason))
            return nullptr;
        CResize::Options resize;
        resize.smooth = !plan.nearest;
        const CStripResize::Reading reading =
            CParallel::Threads() > 1 ? CStripResize::Reading::Ahead : CStripResize::Reading::InLine;
        auto read = [&rows](unsigned char* const* out, int count) {
            CImageError::IOError readError = CImageError::IOERR_NONE;
            return rows.Read(out, count, readError, nullptr);
        };
        // The rows of the --crop box (the whole result without one) encoded as done.
        std::unique_ptr<CJpegRowWriter> writer;
        const CRect box = plan.crop ? plan.geometry.CropBox(width, height) : CRect(0, 0, width, height);
        if (jpeg && jpeg->wanted) {
            jpeg->encoded = false;
            const CImageMetadata kept = jpeg->keep ? jpeg->keep(metadata) : CImageMetadata();
            writer.reset(new CJpegRowWriter);
            if (!writer->Open(box.Width(), box.Height(), rows.Mode(), rows.Dpi(), jpeg->options, &kept, error, nullptr))
                writer.reset();
        }
        CStripResize::RowsDone done;
        if (writer) {
            done = [&writer, &box](CImage const& result, int top, int count) {
                const size_t pixelBytes = result.StoreRowBytes() / static_cast<size_t>(result.Width());
                const int first = std::max(top, static_cast<int>(box.top));
                const int last = std::min(top + count, static_cast<int>(box.bottom));
                std::vector<const unsigned char*> out;
                for (int y = first; y < last; ++y)
                    out.push_back(result.StoreRow(y) + static_cast<size_t>(box.left) * pixelBytes);
                CImageError::IOError writeError = CImageError::IOERR_NONE;
                if (writer && !out.empty() &&
                    !writer->Write(out.data(), static_cast<int>(out.size()), writeError, nullptr))
                    writer.reset();
            };
        }
        ImagePtr result(CStripResize::Resize(rows.Width(), rows.Height(), rows.Mode(), rows.Dpi(), read, width, height,
                                             resize, error, reading, done));
        if (result && writer)
            jpeg->encoded = writer->Finish(jpeg->bytes, error, nullptr);
        return result;
    } catch (...) {
        return nullptr;
    }
}

// Whether the file (its header in info) is a JPEG the streaming path takes: no
// conversion asked and, when turned upright on load, stored upright (a turned photo is
// resized whole, see StreamResizeJpeg, so its file is not read here too). Read whole
// into bytes when it is; files above 1 GiB are left to CJpegIO's refusal.
inline bool ReadStreamableJpeg(std::string const& input, LoadChoices const& load, ImageInfo const& info,
                               std::vector<unsigned char>& bytes)
{
    if (load.flags != 0 || info.format != ImageFormat::Jpeg || (load.autoOrient && info.orientation > 1))
        return false;
    CImageError::IOError error = CImageError::IOERR_NONE;
    return ReadWholeFile(CString(input), bytes, 1ULL << 30, error);
}

// One file resized as planned and cropped: streamed where StreamResizeJpeg applies,
// else loaded whole (LoadInput) and resized (ResizeLoaded); the reduced decode made
// exact from the file's header either way. Null with `failure` set. `jpeg`: as
// StreamResizeJpeg (never encoded on the whole-image path).
inline ImagePtr ResizeFile(std::string const& input, LoadChoices const& choices, ResizePlan const& plan,
                           CImageMetadata& metadata, FileFailure& failure, std::function<void(double)> const& progress,
                           StreamedJpeg* jpeg = nullptr)
{
    LoadChoices load = choices;
    try {
        ImageInfo info;
        ImageFileStatus status;
        if (input != kStandardStream && CImageInfo::Read(CString(input), info, status)) {
            FitReducedDecode(plan, info, load);
            std::vector<unsigned char> bytes;
            if (ReadStreamableJpeg(input, load, info, bytes))
                if (ImagePtr result = StreamResizeJpeg(bytes, load, plan, metadata, jpeg))
                    return CropPlanned(input, std::move(result), plan, failure);
        }
    } catch (std::bad_alloc const&) {
        // The whole-image path below says what cannot be done.
    }
    ImagePtr image = LoadInput(input, load, failure, &metadata);
    if (!image)
        return nullptr;
    progress(0.1);
    return ResizeLoaded(input, *image, plan, failure);
}

} // namespace tool
