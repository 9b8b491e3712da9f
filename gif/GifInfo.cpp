// CGifCodec::ReadHeader: a GIF file's screen, its first image's descriptor and what
// every block says, walked through giflib without decoding any LZW code: each image's
// code sub-blocks are passed over (DGifGetCode / DGifGetCodeNext), so the frame count
// costs one pass over the file and no pixel.
//
// Kept: the first image's size, interlacing and colour table (a load returns that
// image), the transparent index of the graphic control extension before it, the loop
// count of a NETSCAPE2.0 application extension, the comment extensions joined by a
// newline (at most ImageHeader::kMaxComment bytes). giflib records a descriptor for
// every image it reads (SavedImages); they are released after each image, so memory
// stays that of one descriptor whatever the frame count.
//
// A file cut or damaged after its first image describes what came before the damage,
// as the decoder loads that first image.
#include "gif/GifCodec.h"

#include "image/ImageHeader.h"

#include <algorithm>
#include <cstring>

#include <gif_lib.h>

namespace {

struct MemoryInput {
    const unsigned char* data;
    size_t size;
    size_t at;
};

int ReadInput(GifFileType* gif, GifByteType* out, int count)
{
    MemoryInput& in = *static_cast<MemoryInput*>(gif->UserData);
    const size_t n = std::min<size_t>(static_cast<size_t>(std::max(count, 0)), in.size - in.at);
    std::memcpy(out, in.data + in.at, n);
    in.at += n;
    return static_cast<int>(n);
}

struct GifCloser {
    ~GifCloser()
    {
        if (gif) {
            int error = 0;
            DGifCloseFile(gif, &error);
        }
    }
    GifFileType* gif = nullptr;
};

bool Fail(CImageError::IOError& error, std::string* reason, CImageError::IOError code, const char* text)
{
    error = code;
    if (reason)
        *reason = text;
    return false;
}

// Appends the sub-blocks of an extension (the first already in `block`: length byte
// first) to text when given; false when giflib reports damage.
bool PassExtension(GifFileType* gif, GifByteType* block, std::string* text)
{
    while (block) {
        if (text && text->size() < ImageHeader::kMaxComment)
            text->append(reinterpret_cast<const char*>(block + 1),
                         std::min<size_t>(block[0], ImageHeader::kMaxComment - text->size()));
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
            return false;
    }
    return true;
}

// Walks the blocks after the screen descriptor; false when giflib reports damage or
// memory runs out (the header keeps what came before).
bool Walk(GifFileType* gif, ImageHeader& h, bool& outOfMemory)
{
    bool imageSeen = false;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR)
            return false;
        if (type == TERMINATE_RECORD_TYPE)
            return true;
        if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) == GIF_ERROR) {
                outOfMemory = gif->Error == D_GIF_ERR_NOT_ENOUGH_MEM;
                return false;
            }
            if (!imageSeen) {
                imageSeen = true;
                GifImageDesc const& d = gif->Image;
                ColorMapObject const* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
                h.width = d.Width;
                h.height = d.Height;
                h.interlaced = d.Interlace;
                h.paletteSize = map ? map->ColorCount : 0;
                h.bitsPerSample = map ? map->BitsPerPixel : 8;
            }
            ++h.frameCount;
            GifFreeSavedImages(gif);
            gif->ImageCount = 0;
            int codeSize = 0;
            GifByteType* block = nullptr;
            if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR)
                return false;
            while (block)
                if (DGifGetCodeNext(gif, &block) == GIF_ERROR)
                    return false;
            continue;
        }
        if (type != EXTENSION_RECORD_TYPE)
            continue;
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR)
            return false;
        if (code == GRAPHICS_EXT_FUNC_CODE && block && !imageSeen) {
            GraphicsControlBlock gcb;
            if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK)
                h.transparentIndex = gcb.TransparentColor;
        } else if (code == COMMENT_EXT_FUNC_CODE) {
            std::string text;
            const bool whole = PassExtension(gif, block, &text);
            if (!text.empty() && h.comment.size() < ImageHeader::kMaxComment) {
                if (!h.comment.empty())
                    h.comment += '\n';
                h.comment.append(text, 0,
                                 ImageHeader::kMaxComment - std::min(h.comment.size(), ImageHeader::kMaxComment));
            }
            if (!whole)
                return false;
            continue;
        } else if (code == APPLICATION_EXT_FUNC_CODE && block && block[0] == 11 &&
                   (std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0 || std::memcmp(block + 1, "ANIMEXTS1.0", 11) == 0)) {
            // One sub-block: 1, then the loop count (little-endian; 0 = for ever).
            if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
                return false;
            if (block && block[0] >= 3 && block[1] == 1)
                h.loopCount = block[2] | block[3] << 8;
        }
        if (!PassExtension(gif, block, nullptr))
            return false;
    }
}

} // namespace

bool CGifCodec::ReadHeader(const unsigned char* data, size_t size, ImageHeader& header, CImageError::IOError& error,
                           std::string* reason)
{
    header = ImageHeader();
    MemoryInput input{data, size, 0};
    int openError = 0;
    GifCloser closer;
    closer.gif = DGifOpen(&input, ReadInput, &openError);
    if (!closer.gif)
        return openError == D_GIF_ERR_NOT_ENOUGH_MEM
                   ? Fail(error, reason, CImageError::IOERR_NO_MEMORY, "GIF: out of memory")
                   : Fail(error, reason, CImageError::IOERR_BAD_FORMAT,
                          "GIF: the file ends inside its screen descriptor or colour table");
    ImageHeader& h = header;
    h.frameCount = 0;
    bool outOfMemory = false;
    Walk(closer.gif, h, outOfMemory);
    if (outOfMemory) {
        header = ImageHeader();
        return Fail(error, reason, CImageError::IOERR_NO_MEMORY, "GIF: out of memory");
    }
    if (h.frameCount == 0) {
        header = ImageHeader();
        return Fail(error, reason, CImageError::IOERR_BAD_FORMAT, "GIF: the file holds no image");
    }
    // The decoder refuses a first image without pixels (a load has nothing to return):
    // tests/data/regress/image_info-gif-empty-first-image.gif.
    if (h.width == 0 || h.height == 0) {
        header = ImageHeader();
        return Fail(error, reason, CImageError::IOERR_BAD_FORMAT, "GIF: the first image has no pixels");
    }
    h.mode = IM_INDEXED;
    h.samplesPerPixel = 1;
    h.colorModel = "palette";
    h.compression = "LZW";
    error = CImageError::IOERR_NONE;
    if (reason)
        reason->clear();
    return true;
}
