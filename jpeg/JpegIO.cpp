// CJpegIO: JPEG files through libjpeg-turbo.
//
// Load: 8-bit greyscale gives IM_GRAY; YCbCr and RGB give IM_RGB; CMYK and YCCK are
// decoded as CMYK and turned into IM_RGB (Adobe files store inverted inks). The JFIF
// density gives the dpi (dots per cm x 2.54; 0 when the file has no unit); the first
// COM marker is the text. Save: IM_GRAY and IM_RGB, quality 1 to 100 (else 75), the
// dpi as JFIF density in dots per inch, a non-empty text as one COM marker.
//
// libjpeg reports errors by calling error_exit, which must not return: ours longjmps
// back into the one function per direction that holds the setjmp (RunDecoder,
// RunEncoder). Those functions keep their state in a caller-owned struct and have
// no local objects with destructors, so the jump skips nothing. Nothing is printed:
// output_message is silent, and warnings that mean damaged data end the decode.
//
// A few hundred bytes can declare a large progressive image whose scans each cover
// every block (end-of-band runs code 32767 blocks in a few bits). Three limits keep
// such a file cheap, each checked before the work it bounds:
//   - the pixel limit (CPixelLimit), on the frame header, before jpeg_start_decompress;
//   - libjpeg's working memory, capped at kMaxWorkingMemory: the whole-image
//     coefficient buffers of progressive and multi-scan files are sized from the
//     header and refused by the memory manager before they are allocated;
//   - the number of scans, through the progress monitor (as djpeg -maxscans does):
//     every scan walks the whole coefficient buffer of its components.
#include "jpeg/JpegIO.h"
#include "jpeg/jpeg_decode.h"

#include "image/PixelLimit.h"
#include "image/codec_file.h"

#include "platform/File.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace {

using jpeg_internal::Refusal;

// Files above 1 GiB are refused unread.
const unsigned long long kMaxFileBytes = 1ULL << 30;
// Rows per strip handed to SetBuf / taken from GetBuf.
const int kStripRows = 16;
// A COM marker holds at most 65533 bytes; longer text is cut there.
const size_t kMaxComment = 65533;

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void ErrorExit(j_common_ptr cinfo)
{
    ErrorManager* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::longjmp(err->jump, 1);
}

// Warnings (level -1) that mean the entropy-coded data is damaged or cut short end
// the decode; benign ones (unknown JFIF version, extraneous bytes, bad ICC) do not.
// A progression that sends AC coefficients before the DC scan of their component, or
// refines bits it never sent, breaks the standard's order; it also ends the decode,
// because the DC scan is what makes a huffman-coded file pay at least one bit for
// every block it touches: without it a few end-of-band runs walk (and zero) every
// coefficient block of the image (tests/data/regress/jpeg_load-progressive-ac-before-dc.jpg).
void EmitMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return;
    switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION: ErrorExit(cinfo);
    default: cinfo->err->num_warnings++; break;
    }
}

void OutputMessage(j_common_ptr) {}

void InstallErrorManager(ErrorManager& err)
{
    jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.emit_message = EmitMessage;
    err.pub.output_message = OutputMessage;
}

// ---- decoding ----

struct Decoder {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    jpeg_progress_mgr progress{};
    bool created = false;
    CImageError::IOError error = CImageError::IOERR_BAD_FORMAT; // what a longjmp means
    Refusal why = Refusal::Damaged;                             // and why
    int scan = 0;                                               // the scan counted last in scanWork
    unsigned long long scanWork = 0;                            // blocks read by the scans so far
    unsigned long long scanWorkLimit = 0;
    std::unique_ptr<CImage> image;
    std::unique_ptr<CPixMap> strip;
    JSAMPARRAY cmykRows = nullptr; // libjpeg pool memory, freed by jpeg_destroy
    bool cmyk = false;
    CString comment;
    bool wantComment = false;

    Decoder() { std::memset(&cinfo, 0, sizeof cinfo); }
    ~Decoder()
    {
        if (created)
            jpeg_destroy_decompress(&cinfo);
    }
};

void StartImage(Decoder& d)
{
    jpeg_decompress_struct& c = d.cinfo;
    const IMAGE_MODE mode = c.out_color_space == JCS_GRAYSCALE ? IM_GRAY : IM_RGB;
    double dpi = 0.0;
    if (c.saw_JFIF_marker && c.X_density > 0) {
        if (c.density_unit == 1)
            dpi = c.X_density;
        else if (c.density_unit == 2)
            dpi = c.X_density * 2.54;
    }
    d.image.reset(new CImage(mode, static_cast<int>(c.output_width), static_cast<int>(c.output_height), dpi));
    d.strip.reset(new CPixMap(mode, static_cast<int>(c.output_width), kStripRows, true));
}

void TakeComment(Decoder& d)
{
    for (jpeg_saved_marker_ptr m = d.cinfo.marker_list; m; m = m->next) {
        if (m->marker == JPEG_COM) {
            d.comment = CString(reinterpret_cast<const char*>(m->data), static_cast<int>(m->data_length));
            return;
        }
    }
}

// Adobe CMYK files store inverted inks (255 = no ink); plain CMYK stores ink.
void CmykToRgb(Decoder& d, int rows)
{
    const bool inverted = d.cinfo.saw_Adobe_marker;
    const int width = static_cast<int>(d.cinfo.output_width);
    for (int r = 0; r < rows; ++r) {
        const JSAMPLE* s = d.cmykRows[r];
        unsigned char* out = d.strip->plane[0].data + static_cast<long>(r) * d.strip->plane[0].rowStride;
        for (int x = 0; x < width; ++x, s += 4, out += 3) {
            unsigned c = s[0], m = s[1], y = s[2], k = s[3];
            if (!inverted) {
                c = 255 - c;
                m = 255 - m;
                y = 255 - y;
                k = 255 - k;
            }
            out[0] = static_cast<unsigned char>((c * k + 127) / 255);
            out[1] = static_cast<unsigned char>((m * k + 127) / 255);
            out[2] = static_cast<unsigned char>((y * k + 127) / 255);
        }
    }
}

// Called by libjpeg before it reads each row of blocks, so at the start of every scan
// before the scan's data: ends the decode once the file has more scans, or its scans
// more blocks, than we allow.
void MonitorScans(j_common_ptr common)
{
    if (!common->is_decompressor)
        return;
    j_decompress_ptr cinfo = reinterpret_cast<j_decompress_ptr>(common);
    Decoder& d = *static_cast<Decoder*>(cinfo->client_data);
    if (cinfo->input_scan_number == d.scan)
        return;
    d.scan = cinfo->input_scan_number;
    // Rows of MCUs x MCUs per row x blocks per MCU (1 in a single-component scan).
    d.scanWork += static_cast<unsigned long long>(cinfo->MCUs_per_row) * cinfo->MCU_rows_in_scan *
                  static_cast<unsigned>(cinfo->blocks_in_MCU);
    if (d.scan > jpeg_internal::kMaxScans || d.scanWork > d.scanWorkLimit) {
        d.why = Refusal::TooManyScans;
        ErrorExit(common);
    }
}

// The scan work a file may cost, from the components' block counts (known once the
// header is read).
unsigned long long ScanWorkLimit(jpeg_decompress_struct const& c)
{
    unsigned long long blocks = 0;
    for (int i = 0; i < c.num_components; ++i)
        blocks += static_cast<unsigned long long>(c.comp_info[i].width_in_blocks) * c.comp_info[i].height_in_blocks;
    return std::max(jpeg_internal::kScanWorkFloor, blocks * jpeg_internal::kScanWorkPerBlock);
}

// Returns true with d.image filled, or false with d.error and d.why set. The only
// function of the decoder that holds a setjmp.
bool RunDecoder(Decoder& d, const unsigned char* data, size_t size)
{
    if (setjmp(d.err.jump)) {
        // The memory manager reports a working set beyond max_memory_to_use as a
        // missing backing store (the coefficient buffers) or as out of memory.
        if (d.why == Refusal::Damaged &&
            (d.err.pub.msg_code == JERR_NO_BACKING_STORE || d.err.pub.msg_code == JERR_OUT_OF_MEMORY))
            d.why = Refusal::WorkingMemory;
        return false;
    }
    d.cinfo.err = &d.err.pub;
    d.created = true;
    jpeg_create_decompress(&d.cinfo);
    d.cinfo.client_data = &d;
    d.cinfo.mem->max_memory_to_use = jpeg_internal::kMaxWorkingMemory;
    jpeg_mem_src(&d.cinfo, data, static_cast<unsigned long>(size));
    if (d.wantComment)
        jpeg_save_markers(&d.cinfo, JPEG_COM, 0xFFFF);
    jpeg_read_header(&d.cinfo, TRUE);
    if (d.wantComment)
        TakeComment(d);

    jpeg_decompress_struct& c = d.cinfo;
    if (!CPixelLimit::Allows(c.image_width, c.image_height)) {
        d.why = Refusal::PixelLimit;
        return false;
    }
    d.scanWorkLimit = ScanWorkLimit(c);
    d.progress.progress_monitor = MonitorScans;
    c.progress = &d.progress;
    switch (c.jpeg_color_space) {
    case JCS_GRAYSCALE: c.out_color_space = JCS_GRAYSCALE; break;
    case JCS_CMYK:
    case JCS_YCCK:
        c.out_color_space = JCS_CMYK;
        d.cmyk = true;
        break;
    default: c.out_color_space = JCS_RGB; break;
    }
    jpeg_start_decompress(&c);
    if (c.output_components != (d.cmyk ? 4 : c.out_color_space == JCS_GRAYSCALE ? 1 : 3))
        return false;

    d.error = CImageError::IOERR_NO_MEMORY;
    d.why = Refusal::OutOfMemory;
    StartImage(d); // may throw std::bad_alloc: no libjpeg frame lies in between
    d.error = CImageError::IOERR_BAD_FORMAT;
    d.why = Refusal::Damaged;
    if (d.cmyk)
        d.cmykRows =
            (*c.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&c), JPOOL_IMAGE, c.output_width * 4, kStripRows);

    JSAMPROW rows[kStripRows];
    while (c.output_scanline < c.output_height) {
        const int top = static_cast<int>(c.output_scanline);
        const int count = static_cast<int>(std::min<JDIMENSION>(kStripRows, c.output_height - c.output_scanline));
        for (int r = 0; r < count; ++r)
            rows[r] =
                d.cmyk ? d.cmykRows[r] : d.strip->plane[0].data + static_cast<long>(r) * d.strip->plane[0].rowStride;
        int done = 0;
        while (done < count) {
            const JDIMENSION n = jpeg_read_scanlines(&c, rows + done, static_cast<JDIMENSION>(count - done));
            if (n == 0)
                return false; // the memory source never suspends; no progress means a broken stream
            done += static_cast<int>(n);
        }
        if (d.cmyk)
            CmykToRgb(d, count);
        d.strip->height = count;
        d.image->SetBuf(0, top, *d.strip, MM_CLIP, 1);
    }
    jpeg_finish_decompress(&c);
    return true;
}

// ---- encoding ----

struct Encoder {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    bool created = false;
    unsigned char* output = nullptr; // malloc'd by jpeg_mem_dest
    unsigned long outputSize = 0;
    std::unique_ptr<CPixMap> strip;

    Encoder() { std::memset(&cinfo, 0, sizeof cinfo); }
    ~Encoder()
    {
        if (created)
            jpeg_destroy_compress(&cinfo);
        std::free(output);
    }
};

// The only function of the encoder that holds a setjmp; writes the file into memory.
bool RunEncoder(Encoder& e, CImage& image, int quality, CString const& text)
{
    if (setjmp(e.err.jump))
        return false;
    e.cinfo.err = &e.err.pub;
    e.created = true;
    jpeg_create_compress(&e.cinfo);
    jpeg_compress_struct& c = e.cinfo;
    jpeg_mem_dest(&c, &e.output, &e.outputSize);
    const bool grey = image.GetMode() == IM_GRAY;
    c.image_width = static_cast<JDIMENSION>(image.Width());
    c.image_height = static_cast<JDIMENSION>(image.Height());
    c.input_components = grey ? 1 : 3;
    c.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    c.write_JFIF_header = TRUE;
    const double dpi = image.GetDpi();
    if (dpi > 0) {
        const long density = std::lround(std::min(dpi, 65535.0));
        c.density_unit = 1;
        c.X_density = c.Y_density = static_cast<UINT16>(density < 1 ? 1 : density);
    } else {
        c.density_unit = 0;
        c.X_density = c.Y_density = 1;
    }
    jpeg_start_compress(&c, TRUE);
    if (!text.IsEmpty()) {
        const size_t n = std::min(static_cast<size_t>(text.GetLength()), kMaxComment);
        jpeg_write_marker(&c, JPEG_COM, reinterpret_cast<const JOCTET*>(text.GetString()), static_cast<unsigned>(n));
    }
    JSAMPROW rows[kStripRows];
    while (c.next_scanline < c.image_height) {
        const int top = static_cast<int>(c.next_scanline);
        const int count = static_cast<int>(std::min<JDIMENSION>(kStripRows, c.image_height - c.next_scanline));
        e.strip->height = count;
        image.GetBuf(0, top, *e.strip, MM_CLIP, 1);
        for (int r = 0; r < count; ++r)
            rows[r] = e.strip->plane[0].data + static_cast<long>(r) * e.strip->plane[0].rowStride;
        int done = 0;
        while (done < count) {
            const JDIMENSION n = jpeg_write_scanlines(&c, rows + done, static_cast<JDIMENSION>(count - done));
            if (n == 0)
                return false;
            done += static_cast<int>(n);
        }
    }
    jpeg_finish_compress(&c);
    return true;
}

} // namespace

CImage* jpeg_internal::DecodeMemory(const unsigned char* data, size_t size, CImageError::IOError& error, CString* text,
                                    Refusal& why)
{
    Decoder d;
    InstallErrorManager(d.err);
    d.wantComment = text != nullptr;
    bool ok;
    try {
        ok = RunDecoder(d, data, size);
    } catch (std::bad_alloc const&) {
        error = CImageError::IOERR_NO_MEMORY;
        why = Refusal::OutOfMemory;
        return nullptr;
    }
    if (!ok) {
        error = d.error;
        why = d.why;
        return nullptr;
    }
    if (text)
        *text = d.comment;
    error = CImageError::IOERR_NONE;
    why = Refusal::None;
    return d.image.release();
}

CImage* CJpegIO::Load(CString const& path, CImageError::IOError& error, CString* text)
{
    std::vector<unsigned char> bytes;
    if (!ReadWholeFile(path, bytes, kMaxFileBytes, error))
        return nullptr;
    Refusal why;
    return jpeg_internal::DecodeMemory(bytes.data(), bytes.size(), error, text, why);
}

bool CJpegIO::Save(CString const& path, CImage& image, int quality, CImageError::IOError& error, CString const& text)
{
    const IMAGE_MODE mode = image.GetMode();
    if (mode != IM_GRAY && mode != IM_RGB) {
        error = CImageError::IOERR_UNSUPPORTED_MODE;
        return false;
    }
    // JPEG holds 1 to 65500 pixels per side.
    if (image.Width() < 1 || image.Height() < 1 || image.Width() > JPEG_MAX_DIMENSION ||
        image.Height() > JPEG_MAX_DIMENSION) {
        error = CImageError::IOERR_UNSUPPORTED_MODE;
        return false;
    }
    if (quality < 1 || quality > 100)
        quality = 75;

    Encoder e;
    InstallErrorManager(e.err);
    try {
        e.strip.reset(new CPixMap(mode, image.Width(), kStripRows, true));
        if (!RunEncoder(e, image, quality, text)) {
            error = CImageError::IOERR_NO_MEMORY; // libjpeg fails on valid input only when memory runs out
            return false;
        }
    } catch (std::bad_alloc const&) {
        error = CImageError::IOERR_NO_MEMORY;
        return false;
    }

    return WriteWholeFile(path, e.output, e.outputSize, error);
}
