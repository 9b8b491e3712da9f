// A job run by rows: the decoder hands out rows, a resize (when there is one) filters
// the few it needs at a time, and the encoder takes the result's rows as they are
// done. Used where every stage of the job needs only a window of rows; the whole-image
// path gives the same bytes, and takes over whenever this one does not apply or the
// file turns out damaged on the way (it then says why, or keeps the rows that arrived).
#include "exif/Exif.h"
#include "image/Parallel.h"
#include "image/codec_file.h"
#include "io/Codecs.h"
#include "io/WritableMode.h"
#include "pipeline/Rows.h"
#include "transform/StripResize.h"

#include <algorithm>
#include <cstdio>

namespace tessera {
namespace pipeline {

namespace {

size_t RowBytes(int width, IMAGE_MODE mode)
{
    return static_cast<size_t>(width) * static_cast<size_t>(ModePlaneCount(mode)) *
           static_cast<size_t>(ModeBitsPerSample(mode) / 8);
}

// Rows the filter can take: 8 or 16 bits, no alpha (filtered premultiplied by the
// whole-image path), no palette (indices are not blended, and the table goes along).
bool StripResizable(IMAGE_MODE mode)
{
    const IMAGE_MODE model = ModeColorModel(mode);
    return !ModeHasAlpha(mode) && (model == IM_GRAY || model == IM_RGB || model == IM_GRAY16 || model == IM_RGB16);
}

// A sink's rows for the output as a format's writer takes them as they are.
// A sink for the output as the format's writer takes it as it is. A file whose writer
// can write in place goes straight into its atomic temporary (direct, then open), so
// a large output never sits in memory; the others collect the file's bytes.
std::unique_ptr<RowSink> SinkFor(Output const& output, CodecEntry const* codec, int width, int height, IMAGE_MODE mode,
                                 double dpi, CLut const& lut, CImageMetadata const& kept, CAtomicFile& direct)
{
    if (output.kind == Output::Kind::Image || !codec || !codec->caps.rowEncode)
        return nullptr;
    // A palette with alpha is taken only when every index has one alpha: that needs
    // the whole image.
    if (!CWritableMode::Takes(*codec, mode) || mode == (IM_INDEXED | IM_ALPHA))
        return nullptr;
    if (output.kind == Output::Kind::Path && RowSinkWritesFiles(codec->format)) {
        // A file that cannot be created is left to the whole-image path, which says why.
        if (!direct.Create(output.path.c_str()))
            return nullptr;
        return OpenFileRowSink(codec->format, direct.m_hFile, width, height, mode, dpi, lut, output.settings, kept);
    }
    return OpenRowSink(codec->format, width, height, mode, dpi, lut, output.settings, kept);
}

// The result of a write into the output file that failed for the file's own sake
// ("disk full"): final, the whole-image path would fail the same way.
Result WriteFailed(Output const& output, std::string const& reason)
{
    Result result;
    ImageFileStatus fileStatus;
    fileStatus.kind = ImageFileStatus::CannotCreate;
    fileStatus.code = CImageError::IOERR_CREATE_FAILED;
    fileStatus.reason = reason;
    result.status = FromSave(fileStatus, output.path);
    return result;
}

// Whether a PNG file has metadata chunks after its image data (a text chunk at the
// end, as some writers put the comment): a row reader sees only what comes before
// the pixels, and the output's metadata goes out first, so such a file goes whole.
// The chunk headers are walked, their data skipped. True when unsure.
bool PngHasMetadataAfterPixels(Input const& input, std::vector<unsigned char> const* bytes)
{
    static const char* const kMetadataChunks[] = {"tEXt", "zTXt", "iTXt", "eXIf", "iCCP"};
    std::unique_ptr<FILE, int (*)(FILE*)> file(nullptr, fclose);
    size_t at = 8; // after the signature
    unsigned char header[8];
    auto next = [&](unsigned char* out) {
        if (bytes) {
            if (bytes->size() < at + 8)
                return false;
            std::copy(bytes->begin() + static_cast<std::ptrdiff_t>(at),
                      bytes->begin() + static_cast<std::ptrdiff_t>(at + 8), out);
            return true;
        }
        return std::fseek(file.get(), static_cast<long>(at), SEEK_SET) == 0 && std::fread(out, 1, 8, file.get()) == 8;
    };
    if (!bytes) {
        file.reset(std::fopen(input.path.c_str(), "rb"));
        if (!file)
            return true;
    }
    bool pixelsSeen = false;
    while (next(header)) {
        const size_t length =
            (size_t(header[0]) << 24) | (size_t(header[1]) << 16) | (size_t(header[2]) << 8) | size_t(header[3]);
        const std::string type(reinterpret_cast<const char*>(header + 4), 4);
        if (type == "IDAT")
            pixelsSeen = true;
        else if (type == "IEND")
            return false;
        else if (pixelsSeen)
            for (const char* chunk : kMetadataChunks)
                if (type == chunk)
                    return true;
        if (length > 0x7FFFFFFFu)
            return true;
        at += 12 + length;
    }
    return true; // cut: the whole-image path says how
}

} // namespace

bool RunByRows(Job const& job, ImageHeader const& header, ImageFormat inFormat, ResizePlan const* plan,
               CodecEntry const* output, int minWidth, int minHeight, Result& result)
{
    if (!job.load.convert.empty() || (job.load.autoOrient && header.orientation > 1))
        return false;
    if (!plan && job.output.kind == Output::Kind::Image)
        return false; // nothing to gain: the whole image is the result
    const bool isPath = job.input.kind == Input::Kind::Path;
    std::vector<unsigned char> fileBytes;
    std::vector<unsigned char> const* bytes = nullptr;
    if (!isPath) {
        bytes = reinterpret_cast<std::vector<unsigned char> const*>(&job.input.bytes);
    } else if (inFormat == ImageFormat::Jpeg) {
        // The JPEG row decoder works from memory; files above 1 GiB are left to the
        // whole-image path's refusal.
        CImageError::IOError error = CImageError::IOERR_NONE;
        if (!ReadWholeFile(CString(job.input.path), fileBytes, 1ULL << 30, error))
            return false;
        bytes = &fileBytes;
    }
    if (inFormat == ImageFormat::Png && job.output.metadata != MetadataPolicy::Strip &&
        PngHasMetadataAfterPixels(job.input, bytes))
        return false;
    std::unique_ptr<RowSource> source = OpenRowSource(inFormat, job.input, bytes, minWidth, minHeight);
    if (!source)
        return false;
    // A reduction in stored orientation turned afterwards rounds differently from the
    // turned image reduced: a turned photo goes whole.
    if (job.load.autoOrient && CExif::Orientation(source->metadata.exif) > 1)
        return false;
    const CImageMetadata kept = KeptMetadata(source->metadata, job.output.metadata);
    std::vector<unsigned char> encoded;
    CAtomicFile direct; // removed unless committed

    if (!plan) {
        // A copy into another format, a band of rows at a time.
        std::unique_ptr<RowSink> sink = SinkFor(job.output, output, source->width, source->height, source->mode,
                                                source->dpi, source->lut, kept, direct);
        if (!sink)
            return false;
        const int band = 64;
        const size_t rowBytes = RowBytes(source->width, source->mode);
        std::vector<unsigned char> buffer(rowBytes * band);
        std::vector<unsigned char*> rows(band);
        for (int i = 0; i < band; ++i)
            rows[i] = buffer.data() + rowBytes * i;
        for (int top = 0; top < source->height; top += band) {
            const int count = std::min(band, source->height - top);
            if (!source->Read(rows.data(), count))
                return false;
            if (!sink->Write(reinterpret_cast<const unsigned char* const*>(rows.data()), count)) {
                if (sink->writeFailure.empty())
                    return false;
                result = WriteFailed(job.output, sink->writeFailure);
                return true;
            }
        }
        if (!sink->Finish(encoded)) {
            if (sink->writeFailure.empty())
                return false;
            result = WriteFailed(job.output, sink->writeFailure);
            return true;
        }
        result.width = source->width;
        result.height = source->height;
        result.mode = ModeText(source->mode);
    } else {
        const IMAGE_MODE mode = source->mode;
        if (!StripResizable(mode) && !(plan->nearest && ModeColorModel(mode) != IM_INDEXED))
            return false;
        int width = 0, height = 0;
        std::string reason;
        if (!plan->geometry.Apply(source->width, source->height, width, height, reason))
            return false;
        const CRect box = plan->crop ? plan->geometry.CropBox(width, height) : CRect(0, 0, width, height);
        // The rows of the crop box (the whole result without one) encoded as each row
        // of output tiles is done, so the encode overlaps the decode.
        std::unique_ptr<RowSink> sink =
            SinkFor(job.output, output, box.Width(), box.Height(), mode, source->dpi, source->lut, kept, direct);
        CStripResize::RowsDone done;
        if (sink) {
            done = [&sink, &box](CImage const& resized, int top, int count) {
                const size_t pixelBytes = resized.StoreRowBytes() / static_cast<size_t>(resized.Width());
                const int first = std::max(top, static_cast<int>(box.top));
                const int last = std::min(top + count, static_cast<int>(box.bottom));
                std::vector<const unsigned char*> out;
                for (int y = first; y < last; ++y)
                    out.push_back(resized.StoreRow(y) + static_cast<size_t>(box.left) * pixelBytes);
                if (sink && !out.empty() && !sink->Write(out.data(), static_cast<int>(out.size())))
                    sink.reset();
            };
        }
        CResize::Options options;
        options.smooth = !plan->nearest;
        const CStripResize::Reading reading =
            CParallel::Threads() > 1 ? CStripResize::Reading::Ahead : CStripResize::Reading::InLine;
        RowSource& rows = *source;
        auto read = [&rows](unsigned char* const* out, int count) { return rows.Read(out, count); };
        CImageError::IOError error = CImageError::IOERR_NONE;
        ImagePtr resized(CStripResize::Resize(source->width, source->height, mode, source->dpi, read, width, height,
                                              options, error, reading, done));
        if (!resized)
            return false;
        resized = CropToPlan(std::move(resized), *plan);
        if (!sink || !sink->Finish(encoded)) {
            // No row encoder for the output (or it failed): the small result is saved whole.
            direct.Discard();
            Result saved =
                Save(MakeImage(std::shared_ptr<CImage>(resized.release()), kept, FormatNameOf(inFormat)), job.output);
            result = saved;
            return true;
        }
        result.width = box.Width();
        result.height = box.Height();
        result.mode = ModeText(mode);
    }
    result.format = output ? output->name : "";
    if (job.output.kind == Output::Kind::Bytes) {
        result.bytes.assign(encoded.begin(), encoded.end());
        return true;
    }
    if (direct.IsOpen()) {
        try {
            direct.Commit();
        } catch (CFileException const& e) {
            result = WriteFailed(job.output, ::FileErrorText(e));
        }
        return true;
    }
    CImageError::IOError error = CImageError::IOERR_NONE;
    std::string reason;
    if (!WriteWholeFile(CString(job.output.path), encoded.data(), encoded.size(), error, &reason)) {
        ImageFileStatus fileStatus;
        fileStatus.kind =
            error == CImageError::IOERR_NO_MEMORY ? ImageFileStatus::NoMemory : ImageFileStatus::CannotCreate;
        fileStatus.code = error;
        fileStatus.reason = reason;
        result.status = FromSave(fileStatus, job.output.path);
    }
    return true;
}

} // namespace pipeline
} // namespace tessera
