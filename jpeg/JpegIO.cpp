// CJpegIO: JPEG files through libjpeg-turbo.
//
// Load: 8-bit greyscale gives IM_GRAY; YCbCr and RGB give IM_RGB; CMYK and YCCK are
// decoded as CMYK and turned into IM_RGB (Adobe files store inverted inks). The JFIF
// density gives the dpi (dots per cm x 2.54; 0 when the file has no unit); the first
// COM marker is the text. Save: IM_GRAY and IM_RGB, quality 1 to 100 (else 75), the
// dpi as JFIF density in dots per inch, a non-empty text as one COM marker.
//
// Metadata (Decode, Encode) lives in marker segments before the first scan:
//
//   marker  signature                           content
//   APP1    "Exif\0\0"                          TIFF-structured EXIF block
//   APP1    "http://ns.adobe.com/xap/1.0/\0"    XMP packet
//   APP2    "ICC_PROFILE\0" seq count           chunk seq (1..count) of the profile
//   COM     -                                   comment text
//
// Our own marker processor reads them, keeping one of each (and one ICC chunk per
// sequence number) so that the kept bytes are bounded whatever the file holds; the
// writer puts them after the JFIF header in the order of the table.
//
// libjpeg reports errors by calling error_exit, which must not return: ours longjmps
// back into the function of the step that holds the setjmp (StartDecoder, ReadStrip,
// FinishDecoder; RunEncoder). Those functions keep their state in a caller-owned
// struct and have no local objects with destructors, so the jump skips nothing. The
// decoding steps are apart so that rows can also be read a strip at a time (CJpegRows). Nothing is printed:
// output_message is silent, and warnings that mean damaged data end the decode.
//
// A cut file: the memory source reports the end of the data (JWRN_JPEG_EOF) and feeds
// an EOI marker; the entropy decoder, once it lacks bits (JWRN_HIT_MARKER), leaves
// every later block at zero, which decodes as mid grey. The plain loads refuse such a
// file; the extended ones (Decode with metadata) keep it when some of it arrived and
// report how many rows are the file's own (CImageMetadata::partial):
//   one scan (baseline)  the iMCU rows before the one where the bits ran out, less
//                        the last row when chroma is upsampled vertically (its fancy
//                        upsampling reads the next, lost chroma row): exactly the rows
//                        of a whole decode. A file that lacks only its EOI is whole.
//   several scans        the rows the interrupted scan had reached (0 when the data
//   (progressive)        ends between scans): above them every scan that arrived,
//                        below them the earlier scans only, so the picture is whole
//                        but coarser there; no row is promised equal to a whole decode.
// Rows are counted in the file's rows, whatever the DCT scaling (a reduced decode of a
// cut file reports what the full decode would). A file cut before any row of its
// first scan stays refused.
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
#include "jpeg/JpegRowWriter.h"
#include "jpeg/JpegRows.h"
#include "jpeg/jpeg_decode.h"

#include "exif/Exif.h"
#include "image/LoadReduction.h"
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
#include <string>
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
const size_t kMaxComment = jpeg_internal::kMaxMarkerBytes;

// Signatures of the metadata markers, with their terminating zero.
const unsigned char kExifSignature[6] = {'E', 'x', 'i', 'f', 0, 0};
const char kXmpSignature[] = "http://ns.adobe.com/xap/1.0/"; // 28 characters + '\0'
const size_t kXmpSignatureBytes = sizeof kXmpSignature;
const char kIccSignature[] = "ICC_PROFILE"; // 11 characters + '\0', then seq and count
const size_t kIccHeaderBytes = sizeof kIccSignature + 2;
// Payload that one marker holds after each signature.
const size_t kMaxExifBytes = jpeg_internal::kMaxMarkerBytes - sizeof kExifSignature;
const size_t kMaxXmpBytes = jpeg_internal::kMaxMarkerBytes - kXmpSignatureBytes;
const size_t kMaxIccChunkBytes = jpeg_internal::kMaxMarkerBytes - kIccHeaderBytes;
const size_t kMaxIccBytes = 255 * kMaxIccChunkBytes;

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void ErrorExit(j_common_ptr cinfo)
{
    ErrorManager* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::longjmp(err->jump, 1);
}

bool NoteCut(j_common_ptr cinfo);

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
    if (NoteCut(cinfo))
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
    bool wantComment = false;  // the first COM marker
    bool wantMetadata = false; // the first APP1 EXIF and XMP, the APP2 ICC chunks
    bool headerRead = false;   // markers after the first scan's header are skipped
    int minWidth = 0;          // the smallest upright size the caller needs (JpegReadOptions)
    int minHeight = 0;
    int reduction = 1; // the DCT scaling chosen: the image is 1/reduction of the frame
    // One marker at a time (kMaxMarkerBytes), allocated only when markers are kept.
    std::unique_ptr<unsigned char[]> marker;
    bool sawComment = false, sawExif = false, sawXmp = false;
    std::string comment;
    std::vector<unsigned char> exif;
    std::string xmp;
    std::vector<unsigned char> iccChunks[256]; // by sequence number, 1 to count
    bool iccSeen[256] = {};
    int iccCount = 0;                   // chunks the profile has, from its first chunk
    bool iccBroken = false;             // chunks that disagree or repeat: the profile is dropped
    char message[JMSG_LENGTH_MAX] = {}; // libjpeg's text when it refused the data
    // A cut file (see the top of the file): kept when keepPartial is set.
    bool keepPartial = false;
    bool dataEnded = false; // the source reported the end of the data
    int endScan = 0;        // the scan being read then (0: before the first)
    int cutScan = 0;        // the scan whose entropy data ran out, 0 when none did
    int cutIMCURow = 0;     // and the iMCU row it was decoding then
    // Known once decoding starts (libjpeg frees comp_info when it finishes):
    bool multiScan = false;     // progressive or several sequential scans
    int rowsPerIMCURow = 0;     // rows of the file (at full size) in one iMCU row
    bool chromaContext = false; // fancy upsampling reads the chroma row below each iMCU row

    Decoder() { std::memset(&cinfo, 0, sizeof cinfo); }
    ~Decoder()
    {
        if (created)
            jpeg_destroy_decompress(&cinfo);
    }
};

// For a decoder that keeps cut files: records the end of the data and the point where
// the entropy data ran out, and passes over the warnings that follow from them (a
// restart marker that is really the EOI fed at the end: JWRN_MUST_RESYNC). True when
// the warning is handled.
bool NoteCut(j_common_ptr cinfo)
{
    if (!cinfo->is_decompressor || !cinfo->client_data)
        return false;
    j_decompress_ptr c = reinterpret_cast<j_decompress_ptr>(cinfo);
    Decoder& d = *static_cast<Decoder*>(cinfo->client_data);
    // A file that ends inside its headers is refused as before, whatever the caller.
    if (!d.keepPartial || !d.headerRead)
        return false;
    const int code = cinfo->err->msg_code;
    if (code == JWRN_JPEG_EOF) {
        if (!d.dataEnded)
            d.endScan = c->input_scan_number;
        d.dataEnded = true;
    } else if (code == JWRN_HIT_MARKER || (d.dataEnded && code == JWRN_MUST_RESYNC)) {
        if (d.cutScan == 0) {
            d.cutScan = std::max(1, c->input_scan_number);
            d.cutIMCURow = static_cast<int>(c->input_iMCU_row);
        }
    } else {
        return false;
    }
    cinfo->err->num_warnings++;
    return true;
}

IMAGE_MODE OutputMode(Decoder const& d)
{
    return d.cinfo.out_color_space == JCS_GRAYSCALE ? IM_GRAY : IM_RGB;
}

// The resolution of the decoded image in dots per inch (0: unknown).
double OutputDpi(Decoder const& d)
{
    jpeg_decompress_struct const& c = d.cinfo;
    double dpi = 0.0;
    if (c.saw_JFIF_marker && c.X_density > 0) {
        if (c.density_unit == 1)
            dpi = c.X_density;
        else if (c.density_unit == 2)
            dpi = c.X_density * 2.54;
    }
    return dpi / d.reduction; // the same picture in fewer pixels
}

// The strip that rows are decoded into. May throw std::bad_alloc.
void StartStrip(Decoder& d)
{
    d.strip.reset(new CPixMap(OutputMode(d), static_cast<int>(d.cinfo.output_width), kStripRows, true));
}

// The image and the strip. May throw std::bad_alloc.
void StartImage(Decoder& d)
{
    jpeg_decompress_struct& c = d.cinfo;
    d.image.reset(
        new CImage(OutputMode(d), static_cast<int>(c.output_width), static_cast<int>(c.output_height), OutputDpi(d)));
    StartStrip(d);
}

// Reads n bytes of the current marker from the source; false at a suspension, which
// the memory source never asks for (at the end of the data it reports JWRN_JPEG_EOF,
// and EmitMessage ends the decode).
bool ReadMarkerBytes(j_decompress_ptr c, unsigned char* out, size_t n)
{
    jpeg_source_mgr* src = c->src;
    while (n > 0) {
        if (src->bytes_in_buffer == 0 && !(*src->fill_input_buffer)(c))
            return false;
        const size_t take = std::min(n, src->bytes_in_buffer);
        std::memcpy(out, src->next_input_byte, take);
        src->next_input_byte += take;
        src->bytes_in_buffer -= take;
        out += take;
        n -= take;
    }
    return true;
}

// Keeps what the marker in d.marker (length bytes, code as read) holds, if it is the
// first of its kind. May throw std::bad_alloc.
void KeepMarker(Decoder& d, int code, size_t length)
{
    const unsigned char* m = d.marker.get();
    if (code == JPEG_COM) {
        if (d.wantComment && !d.sawComment) {
            d.sawComment = true;
            d.comment.assign(reinterpret_cast<const char*>(m), length);
        }
        return;
    }
    if (!d.wantMetadata)
        return;
    if (code == JPEG_APP0 + 1) {
        // "Exif\0" and one pad byte, which a few writers set to 0xFF.
        if (length >= sizeof kExifSignature && std::memcmp(m, kExifSignature, 5) == 0) {
            if (!d.sawExif) {
                d.sawExif = true;
                d.exif.assign(m + sizeof kExifSignature, m + length);
            }
        } else if (length >= kXmpSignatureBytes && std::memcmp(m, kXmpSignature, kXmpSignatureBytes) == 0) {
            if (!d.sawXmp) {
                d.sawXmp = true;
                d.xmp.assign(reinterpret_cast<const char*>(m) + kXmpSignatureBytes, length - kXmpSignatureBytes);
            }
        }
    } else if (code == JPEG_APP0 + 2 && length >= kIccHeaderBytes &&
               std::memcmp(m, kIccSignature, sizeof kIccSignature) == 0) {
        // As jpeg_read_icc_profile: every chunk names the same count, each sequence
        // number 1 to count once.
        const int seq = m[sizeof kIccSignature], count = m[sizeof kIccSignature + 1];
        if (d.iccBroken)
            return;
        if (count == 0 || seq == 0 || seq > count || (d.iccCount != 0 && count != d.iccCount) || d.iccSeen[seq]) {
            d.iccBroken = true; // the profile is lost: its chunks need not be kept
            for (std::vector<unsigned char>& chunk : d.iccChunks)
                std::vector<unsigned char>().swap(chunk);
            return;
        }
        d.iccCount = count;
        d.iccSeen[seq] = true;
        d.iccChunks[seq].assign(m + kIccHeaderBytes, m + length);
    }
}

// libjpeg's marker processor for COM, APP1 and APP2: reads the marker whole into
// d.marker and keeps it if it is metadata we want. Markers after the first scan's
// header are skipped unread.
boolean ReadMetadataMarker(j_decompress_ptr c)
{
    Decoder& d = *static_cast<Decoder*>(c->client_data);
    unsigned char lengthBytes[2];
    if (!ReadMarkerBytes(c, lengthBytes, 2))
        return FALSE;
    const long declared = (static_cast<long>(lengthBytes[0]) << 8 | lengthBytes[1]) - 2;
    if (declared <= 0) // an empty marker, or a bogus length that libjpeg skips the same way
        return TRUE;
    if (d.headerRead) {
        (*c->src->skip_input_data)(c, declared);
        return TRUE;
    }
    const size_t length = static_cast<size_t>(declared);
    if (!ReadMarkerBytes(c, d.marker.get(), length))
        return FALSE;
    bool outOfMemory = false;
    try {
        KeepMarker(d, c->unread_marker, length);
    } catch (std::bad_alloc const&) {
        outOfMemory = true;
    }
    if (outOfMemory) { // outside the handler: the jump must not skip the exception's end
        d.error = CImageError::IOERR_NO_MEMORY;
        d.why = Refusal::OutOfMemory;
        ErrorExit(reinterpret_cast<j_common_ptr>(c));
    }
    return TRUE;
}

// The ICC profile from its chunks, when every chunk 1 to count came once.
void AssembleIcc(Decoder& d, std::vector<unsigned char>& icc)
{
    icc.clear();
    if (d.iccBroken || d.iccCount == 0)
        return;
    size_t total = 0;
    for (int seq = 1; seq <= d.iccCount; ++seq) {
        if (!d.iccSeen[seq])
            return;
        total += d.iccChunks[seq].size();
    }
    icc.reserve(total);
    for (int seq = 1; seq <= d.iccCount; ++seq)
        icc.insert(icc.end(), d.iccChunks[seq].begin(), d.iccChunks[seq].end());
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

// Chooses the DCT scaling for the minimum size the caller asked for, once the header
// (and its EXIF orientation) is read. May throw std::bad_alloc.
void ChooseReduction(Decoder& d)
{
    jpeg_decompress_struct& c = d.cinfo;
    int needWidth = d.minWidth, needHeight = d.minHeight;
    if (load_reduction::OrientationTransposes(CExif::Orientation(d.exif)))
        std::swap(needWidth, needHeight);
    d.reduction = load_reduction::Choose(static_cast<int>(c.image_width), static_cast<int>(c.image_height), needWidth,
                                         needHeight);
    c.scale_num = 1;
    c.scale_denom = static_cast<unsigned>(d.reduction);
}

// What a longjmp out of libjpeg means, kept in d. Called first thing on the jump.
void NoteFailure(Decoder& d)
{
    // The memory manager reports a working set beyond max_memory_to_use as a missing
    // backing store (the coefficient buffers) or as out of memory.
    if (d.why == Refusal::Damaged &&
        (d.err.pub.msg_code == JERR_NO_BACKING_STORE || d.err.pub.msg_code == JERR_OUT_OF_MEMORY))
        d.why = Refusal::WorkingMemory;
    if (d.why == Refusal::Damaged)
        (*d.err.pub.format_message)(reinterpret_cast<j_common_ptr>(&d.cinfo), d.message);
}

// Reads the header, chooses the scaling and starts the decompressor: true when rows
// can be read, false with d.error and d.why set. Holds a setjmp.
bool StartDecoder(Decoder& d, const unsigned char* data, size_t size)
{
    if (setjmp(d.err.jump)) {
        NoteFailure(d);
        return false;
    }
    d.cinfo.err = &d.err.pub;
    d.created = true;
    jpeg_create_decompress(&d.cinfo);
    d.cinfo.client_data = &d;
    d.cinfo.mem->max_memory_to_use = jpeg_internal::kMaxWorkingMemory;
    jpeg_mem_src(&d.cinfo, data, static_cast<unsigned long>(size));
    if (d.wantComment || d.wantMetadata)
        jpeg_set_marker_processor(&d.cinfo, JPEG_COM, ReadMetadataMarker);
    if (d.wantMetadata) {
        jpeg_set_marker_processor(&d.cinfo, JPEG_APP0 + 1, ReadMetadataMarker);
        jpeg_set_marker_processor(&d.cinfo, JPEG_APP0 + 2, ReadMetadataMarker);
    }
    jpeg_read_header(&d.cinfo, TRUE);
    d.headerRead = true;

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
    if (d.minWidth > 0 || d.minHeight > 0)
        ChooseReduction(d); // may throw std::bad_alloc: no libjpeg frame lies in between
    jpeg_start_decompress(&c);
    d.multiScan = jpeg_has_multiple_scans(&c) != 0;
    d.rowsPerIMCURow = c.max_v_samp_factor * DCTSIZE;
    for (int i = 0; i < c.num_components; ++i)
        d.chromaContext =
            d.chromaContext || (c.do_fancy_upsampling && c.comp_info[i].v_samp_factor < c.max_v_samp_factor);
    if (c.output_components != (d.cmyk ? 4 : c.out_color_space == JCS_GRAYSCALE ? 1 : 3))
        return false;
    if (d.cmyk)
        d.cmykRows =
            (*c.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&c), JPOOL_IMAGE, c.output_width * 4, kStripRows);
    return true;
}

// Decodes the next count rows (1 to kStripRows, at most those left) into d.strip.
// Holds a setjmp.
bool ReadStrip(Decoder& d, int count)
{
    if (setjmp(d.err.jump)) {
        NoteFailure(d);
        return false;
    }
    JSAMPROW rows[kStripRows];
    for (int r = 0; r < count; ++r)
        rows[r] = d.cmyk ? d.cmykRows[r] : d.strip->plane[0].data + static_cast<long>(r) * d.strip->plane[0].rowStride;
    int done = 0;
    while (done < count) {
        const JDIMENSION n = jpeg_read_scanlines(&d.cinfo, rows + done, static_cast<JDIMENSION>(count - done));
        if (n == 0)
            return false; // the memory source never suspends; no progress means a broken stream
        done += static_cast<int>(n);
    }
    if (d.cmyk)
        CmykToRgb(d, count);
    d.strip->height = count;
    return true;
}

// Reads what follows the last row (the end of the scans). Holds a setjmp.
bool FinishDecoder(Decoder& d)
{
    if (setjmp(d.err.jump)) {
        NoteFailure(d);
        return false;
    }
    jpeg_finish_decompress(&d.cinfo);
    return true;
}

// Returns true with d.image filled, or false with d.error and d.why set. May throw
// std::bad_alloc.
bool RunDecoder(Decoder& d, const unsigned char* data, size_t size)
{
    if (!StartDecoder(d, data, size))
        return false;
    d.error = CImageError::IOERR_NO_MEMORY;
    d.why = Refusal::OutOfMemory;
    StartImage(d);
    d.error = CImageError::IOERR_BAD_FORMAT;
    d.why = Refusal::Damaged;
    jpeg_decompress_struct& c = d.cinfo;
    while (c.output_scanline < c.output_height) {
        const int top = static_cast<int>(c.output_scanline);
        const int count = static_cast<int>(std::min<JDIMENSION>(kStripRows, c.output_height - c.output_scanline));
        if (!ReadStrip(d, count))
            return false;
        d.image->SetBuf(0, top, *d.strip, MM_CLIP, 1);
    }
    return FinishDecoder(d);
}

// ---- encoding ----

struct Encoder {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    bool created = false;
    unsigned char* output = nullptr; // malloc'd by jpeg_mem_dest
    unsigned long outputSize = 0;

    Encoder() { std::memset(&cinfo, 0, sizeof cinfo); }
    ~Encoder()
    {
        if (created)
            jpeg_destroy_compress(&cinfo);
        std::free(output);
    }
};

// What the encoder writes besides the pixels.
struct EncodeSettings {
    int quality = 75;
    bool progressive = false;
    bool optimize = false;
    JpegWriteOptions::Subsampling subsampling = JpegWriteOptions::SUBSAMPLE_420;
    CImageMetadata const* metadata = nullptr; // checked to fit its markers
    const char* comment = nullptr;            // cut at kMaxComment
    size_t commentBytes = 0;
};

// One marker of a signature followed by a payload, that fit it together.
void WriteSignedMarker(jpeg_compress_struct& c, int code, const void* signature, size_t signatureBytes,
                       const unsigned char* payload, size_t payloadBytes)
{
    jpeg_write_m_header(&c, code, static_cast<unsigned>(signatureBytes + payloadBytes));
    const unsigned char* s = static_cast<const unsigned char*>(signature);
    for (size_t i = 0; i < signatureBytes; ++i)
        jpeg_write_m_byte(&c, s[i]);
    for (size_t i = 0; i < payloadBytes; ++i)
        jpeg_write_m_byte(&c, payload[i]);
}

void WriteMetadata(jpeg_compress_struct& c, CImageMetadata const& m)
{
    if (!m.exif.empty())
        WriteSignedMarker(c, JPEG_APP0 + 1, kExifSignature, sizeof kExifSignature, m.exif.data(), m.exif.size());
    if (!m.xmp.empty())
        WriteSignedMarker(c, JPEG_APP0 + 1, kXmpSignature, kXmpSignatureBytes,
                          reinterpret_cast<const unsigned char*>(m.xmp.data()), m.xmp.size());
    if (!m.icc.empty())
        jpeg_write_icc_profile(&c, m.icc.data(), static_cast<unsigned>(m.icc.size()));
}

// The encoder in three steps, each holding its own setjmp (libjpeg's errors jump back
// into the step that called it): StartEncoder writes the headers, the markers and the
// comment; WriteEncoderRows hands rows over (IM_GRAY and IM_RGB store rows are
// libjpeg's own layout; libjpeg only reads them); FinishEncoder ends the file in
// e.output. A whole image and rows handed over a few at a time give the same bytes:
// libjpeg's output does not depend on how the rows are cut.
bool StartEncoder(Encoder& e, int width, int height, IMAGE_MODE mode, double dpi, EncodeSettings const& settings)
{
    if (setjmp(e.err.jump))
        return false;
    e.cinfo.err = &e.err.pub;
    e.created = true;
    jpeg_create_compress(&e.cinfo);
    jpeg_compress_struct& c = e.cinfo;
    jpeg_mem_dest(&c, &e.output, &e.outputSize);
    const bool grey = mode == IM_GRAY;
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = grey ? 1 : 3;
    c.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, settings.quality, TRUE);
    if (settings.progressive)
        jpeg_simple_progression(&c);
    c.optimize_coding = settings.optimize ? TRUE : FALSE;
    if (!grey) {
        // Component 0 is luma: its sampling factors against the chroma's 1x1 say how
        // much the chroma is reduced (2x2: 4:2:0, 2x1: 4:2:2, 1x1: 4:4:4).
        c.comp_info[0].h_samp_factor = settings.subsampling == JpegWriteOptions::SUBSAMPLE_444 ? 1 : 2;
        c.comp_info[0].v_samp_factor = settings.subsampling == JpegWriteOptions::SUBSAMPLE_420 ? 2 : 1;
    }
    c.write_JFIF_header = TRUE;
    if (dpi > 0) {
        const long density = std::lround(std::min(dpi, 65535.0));
        c.density_unit = 1;
        c.X_density = c.Y_density = static_cast<UINT16>(density < 1 ? 1 : density);
    } else {
        c.density_unit = 0;
        c.X_density = c.Y_density = 1;
    }
    jpeg_start_compress(&c, TRUE);
    if (settings.metadata)
        WriteMetadata(c, *settings.metadata);
    if (settings.commentBytes > 0)
        jpeg_write_marker(&c, JPEG_COM, reinterpret_cast<const JOCTET*>(settings.comment),
                          static_cast<unsigned>(std::min(settings.commentBytes, kMaxComment)));
    return true;
}

bool WriteEncoderRows(Encoder& e, const unsigned char* const* rows, int count)
{
    if (setjmp(e.err.jump))
        return false;
    int done = 0;
    while (done < count) {
        const JDIMENSION n =
            jpeg_write_scanlines(&e.cinfo, const_cast<JSAMPARRAY>(rows + done), static_cast<JDIMENSION>(count - done));
        if (n == 0)
            return false;
        done += static_cast<int>(n);
    }
    return true;
}

bool FinishEncoder(Encoder& e)
{
    if (setjmp(e.err.jump))
        return false;
    jpeg_finish_compress(&e.cinfo);
    return true;
}

// The whole image, a strip of rows at a time.
bool RunEncoder(Encoder& e, CImage const& image, EncodeSettings const& settings)
{
    if (!StartEncoder(e, image.Width(), image.Height(), image.GetMode(), image.GetDpi(), settings))
        return false;
    const unsigned char* rows[kStripRows];
    for (int top = 0; top < image.Height(); top += kStripRows) {
        const int count = std::min(kStripRows, image.Height() - top);
        for (int r = 0; r < count; ++r)
            rows[r] = image.StoreRow(top + r);
        if (!WriteEncoderRows(e, rows, count))
            return false;
    }
    return FinishEncoder(e);
}

} // namespace

namespace {

// Decodes with the markers asked for; the metadata members of d hold them after.
CImage* Decode(Decoder& d, const unsigned char* data, size_t size, CImageError::IOError& error, Refusal& why)
{
    InstallErrorManager(d.err);
    bool ok;
    try {
        if (d.wantComment || d.wantMetadata)
            d.marker.reset(new unsigned char[jpeg_internal::kMaxMarkerBytes]);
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
    error = CImageError::IOERR_NONE;
    why = Refusal::None;
    return d.image.release();
}

// The rows of a cut file that are its own (see the top of the file), into partial
// (left 0/0 for a whole image). False when too little arrived to keep the image:
// d.message then says why.
bool CutRows(Decoder& d, CImageMetadata::PartialRows& partial)
{
    if (!d.dataEnded && d.cutScan == 0)
        return true;
    // In rows of the file, whatever the DCT scaling: the same cut gives the same count
    // for a reduced decode (whose own rows are that many, divided by the reduction).
    const int height = static_cast<int>(d.cinfo.image_height);
    const bool multiScan = d.multiScan;
    if (!multiScan && d.cutScan == 0)
        return true; // every block had its bits: only the end of the file is missing
    long rows = d.cutScan ? static_cast<long>(d.cutIMCURow) * d.rowsPerIMCURow : 0;
    if (!multiScan && d.chromaContext && rows > 0)
        --rows;
    if (rows >= height && !multiScan)
        return true;
    rows = std::min<long>(rows, height);
    // A scan that ended before its first row of blocks leaves nothing of the file's,
    // unless an earlier scan went through the whole image.
    const bool earlierScanWhole = multiScan && (d.cutScan ? d.cutScan > 1 : d.endScan >= 1);
    if (rows == 0 && !earlierScanWhole) {
        std::snprintf(d.message, sizeof d.message, "%s", "the data ends before the first row");
        return false;
    }
    partial.rowsDecoded = static_cast<int>(rows);
    partial.rowsDeclared = height;
    return true;
}

// The metadata the decoder kept, moved into the caller's. May throw std::bad_alloc.
void HandOverMetadata(Decoder& d, CImageMetadata& metadata)
{
    metadata.exif.swap(d.exif);
    metadata.xmp.swap(d.xmp);
    metadata.comment.swap(d.comment);
    AssembleIcc(d, metadata.icc);
}

std::string RefusalSentence(Refusal why, std::string const& message)
{
    switch (why) {
    case Refusal::None: return "";
    case Refusal::Damaged:
        return message.empty() ? "JPEG: the data is damaged" : "JPEG: the data is damaged (" + message + ")";
    case Refusal::PixelLimit: return "JPEG: the image is larger than the pixel limit allows";
    case Refusal::WorkingMemory: return "JPEG: decoding would need more working memory than allowed (256 MiB)";
    case Refusal::TooManyScans: return "JPEG: the file has more scans, or longer ones, than an image needs";
    case Refusal::OutOfMemory: return "JPEG: out of memory";
    }
    return "JPEG: refused";
}

// The reason of a failed read of the file itself.
std::string FileSentence(CImageError::IOError error)
{
    switch (error) {
    case CImageError::IOERR_NOT_FOUND: return "JPEG: the file does not exist";
    case CImageError::IOERR_BAD_PATH: return "JPEG: the folder does not exist";
    case CImageError::IOERR_BAD_FORMAT: return "JPEG: the file is larger than 1 GiB";
    case CImageError::IOERR_NO_MEMORY: return "JPEG: the file could not be read";
    default: return "JPEG: the file cannot be opened";
    }
}

std::string WriteSentence(CImageError::IOError error)
{
    return error == CImageError::IOERR_NO_MEMORY ? "JPEG: no room to write the file"
                                                 : "JPEG: the file cannot be created";
}

// Whether an image of this size and mode, with the settings' metadata, can be
// written; false with error (and reason) set.
bool CheckEncodable(int width, int height, IMAGE_MODE mode, EncodeSettings const& settings, CImageError::IOError& error,
                    std::string* reason)
{
    if (mode != IM_GRAY && mode != IM_RGB) {
        error = CImageError::IOERR_UNSUPPORTED_MODE;
        if (reason)
            *reason = "JPEG: only 8-bit grey and RGB images can be written";
        return false;
    }
    // JPEG holds 1 to 65500 pixels per side.
    if (width < 1 || height < 1 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) {
        error = CImageError::IOERR_UNSUPPORTED_MODE;
        if (reason)
            *reason = "JPEG: the image must be 1 to 65500 pixels wide and high";
        return false;
    }
    if (CImageMetadata const* m = settings.metadata) {
        const char* tooLarge = m->exif.size() > kMaxExifBytes ? "JPEG: the EXIF block is larger than one marker holds"
                               : m->xmp.size() > kMaxXmpBytes ? "JPEG: the XMP packet is larger than one marker holds"
                               : m->icc.size() > kMaxIccBytes ? "JPEG: the ICC profile is larger than 255 markers hold"
                                                              : nullptr;
        if (tooLarge) {
            error = CImageError::IOERR_UNSUPPORTED_MODE;
            if (reason)
                *reason = tooLarge;
            return false;
        }
    }
    return true;
}

// What Encode and CJpegRowWriter write besides the pixels, from their options.
EncodeSettings SettingsFor(JpegWriteOptions const& options, CImageMetadata const* metadata)
{
    EncodeSettings settings;
    settings.quality = std::min(100, std::max(1, options.quality));
    settings.progressive = options.progressive;
    settings.optimize = options.optimize;
    settings.subsampling = options.subsampling;
    settings.metadata = metadata;
    if (metadata) {
        settings.comment = metadata->comment.data();
        settings.commentBytes = metadata->comment.size();
    }
    return settings;
}

const char* const kEncodeFailed = "JPEG: encoding failed (out of memory)";

// libjpeg fails on valid input only when memory runs out.
bool EncodeFailure(CImageError::IOError& error, std::string* reason)
{
    error = CImageError::IOERR_NO_MEMORY;
    if (reason)
        *reason = kEncodeFailed;
    return false;
}

// The end of a step that went well: no error, no reason.
bool Succeeded(CImageError::IOError& error, std::string* reason)
{
    error = CImageError::IOERR_NONE;
    if (reason)
        reason->clear();
    return true;
}

// Encodes into e.output; false with error (and reason) set.
bool EncodeInto(Encoder& e, CImage const& image, EncodeSettings const& settings, CImageError::IOError& error,
                std::string* reason)
{
    if (!CheckEncodable(image.Width(), image.Height(), image.GetMode(), settings, error, reason))
        return false;
    InstallErrorManager(e.err);
    if (!RunEncoder(e, image, settings))
        return EncodeFailure(error, reason);
    return Succeeded(error, reason);
}

} // namespace

CImage* jpeg_internal::DecodeMemory(const unsigned char* data, size_t size, CImageError::IOError& error, CString* text,
                                    Refusal& why)
{
    Decoder d;
    d.wantComment = text != nullptr;
    CImage* image = Decode(d, data, size, error, why);
    if (image && text)
        *text = CString(d.comment.data(), static_cast<int>(d.comment.size()));
    return image;
}

CImage* jpeg_internal::DecodeMemory(const unsigned char* data, size_t size, CImageError::IOError& error,
                                    CImageMetadata* metadata, Refusal& why, std::string* message)
{
    return DecodeMemory(data, size, JpegReadOptions(), error, metadata, why, message);
}

CImage* jpeg_internal::DecodeMemory(const unsigned char* data, size_t size, JpegReadOptions const& options,
                                    CImageError::IOError& error, CImageMetadata* metadata, Refusal& why,
                                    std::string* message)
{
    Decoder d;
    d.minWidth = std::max(0, options.minWidth);
    d.minHeight = std::max(0, options.minHeight);
    // The EXIF block tells which way up the picture is, which a minimum size needs.
    const bool reducing = d.minWidth > 0 || d.minHeight > 0;
    d.wantComment = d.wantMetadata = metadata != nullptr || reducing;
    // Only a caller that can be told about a cut file gets one.
    d.keepPartial = metadata != nullptr;
    CImage* image = Decode(d, data, size, error, why);
    CImageMetadata::PartialRows partial;
    if (image && !CutRows(d, partial)) {
        delete image;
        image = nullptr;
        error = CImageError::IOERR_BAD_FORMAT;
        why = Refusal::Damaged;
    }
    if (message)
        *message = image ? std::string() : std::string(d.message);
    if (!image || !metadata)
        return image;
    try {
        HandOverMetadata(d, *metadata);
        metadata->partial = partial;
    } catch (std::bad_alloc const&) {
        delete image;
        error = CImageError::IOERR_NO_MEMORY;
        why = Refusal::OutOfMemory;
        return nullptr;
    }
    return image;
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
    EncodeSettings settings;
    settings.quality = quality < 1 || quality > 100 ? 75 : quality;
    settings.comment = text.GetString();
    settings.commentBytes = static_cast<size_t>(text.GetLength());
    Encoder e;
    try {
        if (!EncodeInto(e, image, settings, error, nullptr))
            return false;
    } catch (std::bad_alloc const&) {
        error = CImageError::IOERR_NO_MEMORY;
        return false;
    }
    return WriteWholeFile(path, e.output, e.outputSize, error);
}

CImage* CJpegIO::Decode(const unsigned char* data, size_t size, CImageError::IOError& error, CImageMetadata* metadata,
                        std::string* reason)
{
    return Decode(data, size, JpegReadOptions(), error, metadata, reason);
}

CImage* CJpegIO::Decode(const unsigned char* data, size_t size, JpegReadOptions const& options,
                        CImageError::IOError& error, CImageMetadata* metadata, std::string* reason)
{
    Refusal why;
    std::string message;
    CImage* image = jpeg_internal::DecodeMemory(data, size, options, error, metadata, why, &message);
    if (reason)
        *reason = RefusalSentence(why, message);
    return image;
}

CImage* CJpegIO::Load(CString const& path, CImageError::IOError& error, CImageMetadata* metadata, std::string* reason)
{
    return Load(path, JpegReadOptions(), error, metadata, reason);
}

CImage* CJpegIO::Load(CString const& path, JpegReadOptions const& options, CImageError::IOError& error,
                      CImageMetadata* metadata, std::string* reason)
{
    std::vector<unsigned char> bytes;
    if (!ReadWholeFile(path, bytes, kMaxFileBytes, error)) {
        if (reason)
            *reason = FileSentence(error);
        return nullptr;
    }
    return Decode(bytes.data(), bytes.size(), options, error, metadata, reason);
}

bool CJpegIO::Encode(CImage const& image, JpegWriteOptions const& options, CImageMetadata const* metadata,
                     std::vector<unsigned char>& out, CImageError::IOError& error, std::string* reason)
{
    const EncodeSettings settings = SettingsFor(options, metadata);
    Encoder e;
    try {
        if (!EncodeInto(e, image, settings, error, reason))
            return false;
        out.assign(e.output, e.output + e.outputSize);
    } catch (std::bad_alloc const&) {
        error = CImageError::IOERR_NO_MEMORY;
        if (reason)
            *reason = "JPEG: encoding failed (out of memory)";
        return false;
    }
    return true;
}

bool CJpegIO::Save(CString const& path, CImage const& image, JpegWriteOptions const& options,
                   CImageMetadata const* metadata, CImageError::IOError& error, std::string* reason)
{
    std::vector<unsigned char> bytes;
    if (!Encode(image, options, metadata, bytes, error, reason))
        return false;
    if (!WriteWholeFile(path, bytes.data(), bytes.size(), error)) {
        if (reason)
            *reason = WriteSentence(error);
        return false;
    }
    return true;
}

// ---- rows a strip at a time ----

struct CJpegRows::State {
    Decoder d;
    int rowsRead = 0;
    int stripRow = 0; // the next row of d.strip to hand out; d.strip->height when used up
};

CJpegRows::CJpegRows() = default;
CJpegRows::~CJpegRows() = default;

bool CJpegRows::Open(const unsigned char* data, size_t size, JpegReadOptions const& options,
                     CImageError::IOError& error, CImageMetadata* metadata, std::string* reason)
{
    state.reset();
    Refusal why = Refusal::OutOfMemory;
    error = CImageError::IOERR_NO_MEMORY;
    try {
        std::unique_ptr<State> s(new State);
        Decoder& d = s->d;
        d.minWidth = std::max(0, options.minWidth);
        d.minHeight = std::max(0, options.minHeight);
        d.wantComment = d.wantMetadata = metadata != nullptr || d.minWidth > 0 || d.minHeight > 0;
        InstallErrorManager(d.err);
        if (d.wantComment || d.wantMetadata)
            d.marker.reset(new unsigned char[jpeg_internal::kMaxMarkerBytes]);
        if (!StartDecoder(d, data, size)) {
            error = d.error;
            why = d.why;
        } else {
            StartStrip(d);
            d.strip->height = 0;
            if (metadata)
                HandOverMetadata(d, *metadata);
            d.marker.reset();
            state = std::move(s);
            error = CImageError::IOERR_NONE;
            why = Refusal::None;
        }
        if (reason)
            *reason = RefusalSentence(why, why == Refusal::Damaged ? std::string(d.message) : std::string());
    } catch (std::bad_alloc const&) {
        error = CImageError::IOERR_NO_MEMORY;
        if (reason)
            *reason = RefusalSentence(Refusal::OutOfMemory, std::string());
    }
    return state != nullptr;
}

int CJpegRows::Width() const
{
    return state ? static_cast<int>(state->d.cinfo.output_width) : 0;
}

int CJpegRows::Height() const
{
    return state ? static_cast<int>(state->d.cinfo.output_height) : 0;
}

IMAGE_MODE CJpegRows::Mode() const
{
    return state ? OutputMode(state->d) : IM_RGB;
}

double CJpegRows::Dpi() const
{
    return state ? OutputDpi(state->d) : 0.0;
}

int CJpegRows::RowsRead() const
{
    return state ? state->rowsRead : 0;
}

bool CJpegRows::Read(unsigned char* const* rows, int count, CImageError::IOError& error, std::string* reason)
{
    if (!state || count < 0 || count > Height() - state->rowsRead) {
        error = CImageError::IOERR_BAD_FORMAT;
        if (reason)
            *reason = "JPEG: rows asked for beyond the image";
        return false;
    }
    Decoder& d = state->d;
    const size_t rowBytes = static_cast<size_t>(Width()) * (OutputMode(d) == IM_GRAY ? 1 : 3);
    for (int r = 0; r < count; ++r) {
        if (state->stripRow == d.strip->height) {
            const int left = static_cast<int>(d.cinfo.output_height - d.cinfo.output_scanline);
            if (!ReadStrip(d, std::min(kStripRows, left))) {
                error = d.error;
                if (reason)
                    *reason = RefusalSentence(d.why, d.message);
                state.reset();
                return false;
            }
            state->stripRow = 0;
        }
        std::memcpy(rows[r], d.strip->plane[0].data + static_cast<long>(state->stripRow) * d.strip->plane[0].rowStride,
                    rowBytes);
        ++state->stripRow;
        ++state->rowsRead;
    }
    // After the last row, the end of the file as Decode reads it: what follows the
    // scans (a second SOI, say) fails here as it fails a whole decode.
    if (state->rowsRead == Height() && count > 0 && !FinishDecoder(d)) {
        error = d.error;
        if (reason)
            *reason = RefusalSentence(d.why, d.message);
        state.reset();
        return false;
    }
    return Succeeded(error, reason);
}

// ---- writing rows as they come ----

struct CJpegRowWriter::State {
    Encoder e;
    int height = 0;
    int rowsWritten = 0;
};

CJpegRowWriter::CJpegRowWriter() = default;
CJpegRowWriter::~CJpegRowWriter() = default;

bool CJpegRowWriter::Open(int width, int height, IMAGE_MODE mode, double dpi, JpegWriteOptions const& options,
                          CImageMetadata const* metadata, CImageError::IOError& error, std::string* reason)
{
    state.reset();
    const EncodeSettings settings = SettingsFor(options, metadata);
    if (!CheckEncodable(width, height, mode, settings, error, reason))
        return false;
    try {
        std::unique_ptr<State> s(new State);
        s->height = height;
        InstallErrorManager(s->e.err);
        if (!StartEncoder(s->e, width, height, mode, dpi, settings))
            return EncodeFailure(error, reason);
        state = std::move(s);
    } catch (std::bad_alloc const&) {
        return EncodeFailure(error, reason);
    }
    return Succeeded(error, reason);
}

int CJpegRowWriter::RowsWritten() const
{
    return state ? state->rowsWritten : 0;
}

bool CJpegRowWriter::Write(const unsigned char* const* rows, int count, CImageError::IOError& error,
                           std::string* reason)
{
    if (!state || count < 0 || count > state->height - state->rowsWritten) {
        error = CImageError::IOERR_UNSUPPORTED_MODE;
        if (reason)
            *reason = "JPEG: rows written beyond the image";
        return false;
    }
    if (!WriteEncoderRows(state->e, rows, count)) {
        state.reset();
        return EncodeFailure(error, reason);
    }
    state->rowsWritten += count;
    return Succeeded(error, reason);
}

bool CJpegRowWriter::Finish(std::vector<unsigned char>& out, CImageError::IOError& error, std::string* reason)
{
    if (!state || state->rowsWritten != state->height) {
        state.reset();
        error = CImageError::IOERR_UNSUPPORTED_MODE;
        if (reason)
            *reason = "JPEG: the file was finished before its last row";
        return false;
    }
    std::unique_ptr<State> s = std::move(state);
    if (!FinishEncoder(s->e))
        return EncodeFailure(error, reason);
    try {
        out.assign(s->e.output, s->e.output + s->e.outputSize);
    } catch (std::bad_alloc const&) {
        return EncodeFailure(error, reason);
    }
    return Succeeded(error, reason);
}
