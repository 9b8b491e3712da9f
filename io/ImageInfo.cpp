// CImageInfo: the first bytes choose the codec (tessera::SniffCodec), the entry's
// readHeader reads the headers and metadata, and the EXIF block gives the orientation
// and the fields people look for (CExif, through libexif).
//
// A regular file is mapped read-only rather than read: a JPEG's headers sit in its
// first pages, and a GIF's or TIFF's walk touches only the pages of its block and
// directory headers, so describing a file costs the pages its headers occupy, not its
// size. Anything that cannot be mapped (a pipe, an empty file) is read whole, within
// the 1 GiB every reader accepts.
#include "io/ImageInfo.h"

#include "exif/Exif.h"
#include "image/PixelLimit.h"
#include "image/codec_file.h"
#include "io/Codecs.h"
#include "io/image_file_status.h"

#include "platform/File.h"

#include <algorithm>
#include <memory>
#include <new>

#include <sys/mman.h>
#include <sys/stat.h>

namespace {

// Files read whole (not mappable) stop here, as the codecs' own loads do.
constexpr unsigned long long kMaxReadBytes = 1ULL << 30;

// A read-only mapping of a whole file, released on destruction.
struct Mapping {
    void* address = MAP_FAILED;
    size_t length = 0;
    ~Mapping()
    {
        if (address != MAP_FAILED)
            munmap(address, length);
    }
};

bool Describe(const unsigned char* data, size_t size, ImageInfo& info, ImageFileStatus& status)
{
    tessera::CodecEntry const* codec = tessera::SniffCodec(data, size);
    if (codec && !codec->readHeader) {
        // A format without a header reader is described from its decoded image.
        CImageMetadata metadata;
        std::unique_ptr<CImage> image(CImageFile::Decode(data, size, &metadata, status));
        if (!image)
            return false;
        info.width = image->Width();
        info.height = image->Height();
        info.mode = image->GetMode();
        info.dpiX = info.dpiY = image->GetDpi();
        info.frameCount = std::max(1, metadata.frameCount);
        info.iccSize = metadata.icc.size();
        info.exifSize = metadata.exif.size();
        info.xmpSize = metadata.xmp.size();
        info.comment = metadata.comment.substr(0, ImageHeader::kMaxComment);
        info.exif = metadata.exif;
    } else if (!codec) {
        // No reader takes these bytes: CImageFile names what they are (a HEIF file,
        // not an image) from the first bytes, without reading further.
        CImageFile::Decode(data, std::min<size_t>(size, 512), nullptr, status);
        return false;
    }
    status.codec = codec;
    status.format = codec->format;
    tessera::CodecResult result;
    if (codec->readHeader && !codec->readHeader(data, size, info, result)) {
        SetLoadFailure(status, result.code, result.reason);
        return false;
    }
    info.format = status.format;
    info.fileSize = size;
    info.overPixelLimit = !CPixelLimit::Allows(info.width, info.height);
    if (!info.exif.empty()) {
        // libexif reads the block with its bounds checks; an unreadable block has no
        // fields and no orientation.
        std::vector<std::pair<std::string, std::string>> fields = CExif::Summary(info.exif);
        for (auto& field : fields) {
            if (field.first == "Orientation")
                info.orientation = CExif::Orientation(info.exif);
            else
                info.exifFields.push_back(std::move(field));
        }
    }
    return true;
}

} // namespace

bool CImageInfo::Inspect(const unsigned char* data, size_t size, ImageInfo& info, ImageFileStatus& status)
{
    status = ImageFileStatus();
    info = ImageInfo();
    try {
        if (Describe(data, size, info, status))
            return true;
    } catch (std::bad_alloc const&) {
        SetLoadFailure(status, CImageError::IOERR_NO_MEMORY, "out of memory");
    }
    const ImageFormat format = status.format;
    tessera::CodecEntry const* codec = status.codec;
    info = ImageInfo();
    status.format = format;
    status.codec = codec;
    return false;
}

bool CImageInfo::Read(CString const& path, ImageInfo& info, ImageFileStatus& status)
{
    status = ImageFileStatus();
    info = ImageInfo();
    try {
        CFile file;
        CFileException cause;
        if (!file.Open(path, CFile::modeRead | CFile::shareDenyNone, &cause)) {
            SetLoadFailure(status, OpenErrorFromCause(cause.m_cause), FileErrorText(cause));
            return false;
        }
        struct stat st;
        if (fstat(file.m_hFile, &st) != 0 || S_ISDIR(st.st_mode)) {
            SetLoadFailure(status, CImageError::IOERR_OPEN_FAILED, "is a folder");
            return false;
        }
        Mapping map;
        if (S_ISREG(st.st_mode) && st.st_size > 0) {
            map.length = static_cast<size_t>(st.st_size);
            map.address = mmap(nullptr, map.length, PROT_READ, MAP_PRIVATE, file.m_hFile, 0);
        }
        if (map.address != MAP_FAILED)
            return Inspect(static_cast<const unsigned char*>(map.address), map.length, info, status);
        file.Close();
        std::vector<unsigned char> bytes;
        CImageError::IOError code = CImageError::IOERR_NONE;
        if (!ReadWholeFile(path, bytes, kMaxReadBytes, code)) {
            SetLoadFailure(status, code, code == CImageError::IOERR_BAD_FORMAT ? "the file is larger than 1 GiB" : "");
            return false;
        }
        return Inspect(bytes.data(), bytes.size(), info, status);
    } catch (CFileException const&) {
        SetLoadFailure(status, CImageError::IOERR_NO_MEMORY, "read error");
    } catch (std::bad_alloc const&) {
        SetLoadFailure(status, CImageError::IOERR_NO_MEMORY, "out of memory");
    }
    return false;
}
