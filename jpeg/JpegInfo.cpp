// CJpegIO::ReadHeader: a JPEG file's frame header and metadata markers, read through
// libjpeg up to the first scan's header (jpeg_read_header); no entropy-coded data is
// decoded and no image-sized buffer is made.
//
// Our marker processor sees COM, APP1 and APP2 and keeps little: the first comment
// (cut at ImageHeader::kMaxComment), the first EXIF block (one marker, at most 65527
// bytes, for the orientation and the fields people look for), and only the sizes of
// the first XMP packet and of the ICC profile's chunks. A repeated or broken ICC
// sequence gives no profile, as the decoder drops it. Every other marker is skipped
// unread. The JFIF density gives the dpi, as the decoder reads it.
//
// libjpeg's error_exit longjmps back into RunHeaderReader, the one function that holds
// the setjmp; it keeps its state in a caller-owned struct and has no local objects
// with destructors.
#include "jpeg/JpegIO.h"

#include "image/ImageHeader.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <jpeglib.h>

#include <jerror.h>

namespace {

const unsigned char kExifSignature[6] = {'E', 'x', 'i', 'f', 0, 0};
const char kXmpSignature[] = "http://ns.adobe.com/xap/1.0/"; // 28 characters + '\0'
const char kIccSignature[] = "ICC_PROFILE";                  // 11 characters + '\0', then seq and count
const size_t kIccHeaderBytes = sizeof kIccSignature + 2;
// The longest signature the processor compares before deciding what a marker is.
const size_t kSignaturePeek = sizeof kXmpSignature;

struct HeaderReader {
    jpeg_decompress_struct cinfo;
    struct {
        jpeg_error_mgr pub;
        std::jmp_buf jump;
    } err;
    bool created = false;
    bool outOfMemory = false; // a std::bad_alloc caught in the marker processor
    ImageHeader* header = nullptr;
    bool sawComment = false, sawExif = false, sawXmp = false;
    bool iccSeen[256] = {};
    int iccCount = 0; // chunks the profile has, from its first chunk
    bool iccBroken = false;
    size_t iccBytes = 0;
    char message[JMSG_LENGTH_MAX] = {};

    HeaderReader() { std::memset(&cinfo, 0, sizeof cinfo); }
    ~HeaderReader()
    {
        if (created)
            jpeg_destroy_decompress(&cinfo);
    }
};

[[noreturn]] void ErrorExit(j_common_ptr cinfo)
{
    HeaderReader* r = static_cast<HeaderReader*>(cinfo->client_data);
    std::longjmp(r->err.jump, 1);
}

// Warnings do not matter to a header: data cut short before the first scan ends in
// libjpeg's own "no image" error.
void EmitMessage(j_common_ptr, int) {}
void OutputMessage(j_common_ptr) {}

// Reads n bytes of the current marker; false when the data ends (the memory source
// then feeds a fake end of image, which ends the header read).
bool ReadBytes(j_decompress_ptr c, unsigned char* out, size_t n)
{
    jpeg_source_mgr* src = c->src;
    while (n > 0) {
        if (src->bytes_in_buffer == 0 && !(*src->fill_input_buffer)(c))
            return false;
        const size_t take = std::min(n, src->bytes_in_buffer);
        if (out) {
            std::memcpy(out, src->next_input_byte, take);
            out += take;
        }
        src->next_input_byte += take;
        src->bytes_in_buffer -= take;
        n -= take;
    }
    return true;
}

void Skip(j_decompress_ptr c, size_t n)
{
    if (n > 0)
        (*c->src->skip_input_data)(c, static_cast<long>(n));
}

void ReadMarker(HeaderReader& r, j_decompress_ptr c, size_t length)
{
    ImageHeader& h = *r.header;
    const int code = c->unread_marker;
    if (code == JPEG_COM) {
        if (r.sawComment) {
            Skip(c, length);
            return;
        }
        r.sawComment = true;
        const size_t kept = std::min(length, ImageHeader::kMaxComment);
        h.comment.resize(kept);
        ReadBytes(c, reinterpret_cast<unsigned char*>(&h.comment[0]), kept);
        Skip(c, length - kept);
        return;
    }
    unsigned char peek[kSignaturePeek];
    const size_t peeked = std::min(length, kSignaturePeek);
    if (!ReadBytes(c, peek, peeked))
        return;
    size_t rest = length - peeked;
    if (code == JPEG_APP0 + 1) {
        // "Exif\0" and one pad byte, which a few writers set to 0xFF.
        if (peeked >= sizeof kExifSignature && std::memcmp(peek, kExifSignature, 5) == 0 && !r.sawExif) {
            r.sawExif = true;
            h.exif.assign(peek + sizeof kExifSignature, peek + peeked);
            h.exif.resize(length - sizeof kExifSignature);
            ReadBytes(c, h.exif.data() + (peeked - sizeof kExifSignature), rest);
            h.exifSize = h.exif.size();
            return;
        }
        if (peeked == sizeof kXmpSignature && std::memcmp(peek, kXmpSignature, sizeof kXmpSignature) == 0 &&
            !r.sawXmp) {
            r.sawXmp = true;
            h.xmpSize = rest;
        }
    } else if (code == JPEG_APP0 + 2 && peeked >= kIccHeaderBytes &&
               std::memcmp(peek, kIccSignature, sizeof kIccSignature) == 0 && !r.iccBroken) {
        // As the decoder assembles the profile: every chunk names the same count, each
        // sequence number 1 to count comes once.
        const int seq = peek[sizeof kIccSignature], count = peek[sizeof kIccSignature + 1];
        if (count == 0 || seq == 0 || seq > count || (r.iccCount != 0 && count != r.iccCount) || r.iccSeen[seq]) {
            r.iccBroken = true;
        } else {
            r.iccCount = count;
            r.iccSeen[seq] = true;
            r.iccBytes += length - kIccHeaderBytes;
        }
    }
    Skip(c, rest);
}

// libjpeg's marker processor for COM, APP1 and APP2.
boolean ProcessMarker(j_decompress_ptr c)
{
    HeaderReader& r = *static_cast<HeaderReader*>(c->client_data);
    unsigned char lengthBytes[2];
    if (!ReadBytes(c, lengthBytes, 2))
        return TRUE;
    const long declared = (static_cast<long>(lengthBytes[0]) << 8 | lengthBytes[1]) - 2;
    if (declared <= 0)
        return TRUE;
    try {
        ReadMarker(r, c, static_cast<size_t>(declared));
    } catch (std::bad_alloc const&) {
        r.outOfMemory = true; // never unwind through libjpeg: the read ends below
    }
    if (r.outOfMemory)
        ERREXIT(c, JERR_OUT_OF_MEMORY);
    return TRUE;
}

const char* ColorModelName(J_COLOR_SPACE space)
{
    switch (space) {
    case JCS_GRAYSCALE: return "grey";
    case JCS_RGB: return "RGB";
    case JCS_YCbCr: return "YCbCr";
    case JCS_CMYK: return "CMYK";
    case JCS_YCCK: return "YCCK";
    default: return "unknown";
    }
}

// The chroma subsampling of a colour file, from the sampling factors of luma against
// the two chroma components (which must agree).
std::string Subsampling(jpeg_decompress_struct const& c)
{
    if (c.num_components < 3 || (c.jpeg_color_space != JCS_YCbCr && c.jpeg_color_space != JCS_YCCK))
        return std::string();
    jpeg_component_info const* comp = c.comp_info;
    if (comp[1].h_samp_factor != comp[2].h_samp_factor || comp[1].v_samp_factor != comp[2].v_samp_factor ||
        comp[0].h_samp_factor % comp[1].h_samp_factor != 0 || comp[0].v_samp_factor % comp[1].v_samp_factor != 0)
        return "other";
    const int h = comp[0].h_samp_factor / comp[1].h_samp_factor, v = comp[0].v_samp_factor / comp[1].v_samp_factor;
    if (h == 1 && v == 1)
        return "4:4:4";
    if (h == 2 && v == 1)
        return "4:2:2";
    if (h == 2 && v == 2)
        return "4:2:0";
    if (h == 1 && v == 2)
        return "4:4:0";
    if (h == 4 && v == 1)
        return "4:1:1";
    return "other";
}

void FillHeader(jpeg_decompress_struct const& c, HeaderReader const& r, ImageHeader& h)
{
    h.width = static_cast<int>(c.image_width);
    h.height = static_cast<int>(c.image_height);
    h.mode = c.jpeg_color_space == JCS_GRAYSCALE ? IM_GRAY : IM_RGB;
    h.bitsPerSample = c.data_precision;
    h.samplesPerPixel = c.num_components;
    h.colorModel = ColorModelName(c.jpeg_color_space);
    h.progressive = c.progressive_mode != 0;
    // Sequential Huffman coding of 8-bit samples is what baseline decoders read (an
    // SOF1 frame of that kind is read alike); 12-bit or arithmetic coding is extended.
    h.compression = c.progressive_mode                       ? "JPEG progressive"
                    : c.data_precision == 8 && !c.arith_code ? "JPEG baseline"
                                                             : "JPEG extended";
    if (c.arith_code)
        h.compression += " (arithmetic)";
    h.subsampling = Subsampling(c);
    if (c.saw_JFIF_marker && c.X_density > 0 && c.Y_density > 0) {
        const double perUnit = c.density_unit == 1 ? 1.0 : c.density_unit == 2 ? 2.54 : 0.0;
        h.dpiX = c.X_density * perUnit;
        h.dpiY = c.Y_density * perUnit;
    }
    bool iccWhole = !r.iccBroken && r.iccCount > 0;
    for (int seq = 1; iccWhole && seq <= r.iccCount; ++seq)
        iccWhole = r.iccSeen[seq];
    h.iccSize = iccWhole ? r.iccBytes : 0;
}

// True with the header read; false with r.message set. The only function here that
// holds a setjmp.
bool RunHeaderReader(HeaderReader& r, const unsigned char* data, size_t size)
{
    if (setjmp(r.err.jump)) {
        (*r.err.pub.format_message)(reinterpret_cast<j_common_ptr>(&r.cinfo), r.message);
        return false;
    }
    r.cinfo.err = &r.err.pub;
    r.cinfo.client_data = &r;
    r.created = true;
    jpeg_create_decompress(&r.cinfo);
    r.cinfo.client_data = &r;
    jpeg_mem_src(&r.cinfo, data, static_cast<unsigned long>(size));
    jpeg_set_marker_processor(&r.cinfo, JPEG_COM, ProcessMarker);
    jpeg_set_marker_processor(&r.cinfo, JPEG_APP0 + 1, ProcessMarker);
    jpeg_set_marker_processor(&r.cinfo, JPEG_APP0 + 2, ProcessMarker);
    jpeg_read_header(&r.cinfo, TRUE);
    FillHeader(r.cinfo, r, *r.header);
    return true;
}

} // namespace

bool CJpegIO::ReadHeader(const unsigned char* data, size_t size, ImageHeader& header, CImageError::IOError& error,
                         std::string* reason)
{
    header = ImageHeader();
    HeaderReader r;
    r.header = &header;
    jpeg_std_error(&r.err.pub);
    r.err.pub.error_exit = ErrorExit;
    r.err.pub.emit_message = EmitMessage;
    r.err.pub.output_message = OutputMessage;
    // The memory source takes an unsigned long: a larger buffer is read up to that.
    const size_t readable = std::min<size_t>(size, static_cast<unsigned long>(-1));
    if (RunHeaderReader(r, data, readable)) {
        error = CImageError::IOERR_NONE;
        if (reason)
            reason->clear();
        return true;
    }
    header = ImageHeader();
    error = r.outOfMemory ? CImageError::IOERR_NO_MEMORY : CImageError::IOERR_BAD_FORMAT;
    if (reason)
        *reason =
            r.outOfMemory ? "JPEG: out of memory" : std::string("JPEG: the header is damaged (") + r.message + ")";
    return false;
}
