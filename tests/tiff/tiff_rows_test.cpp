// CTiffRows and CTiffRowWriter: rows read in uneven chunks are CTiffIO::Decode's image
// byte for byte over the layouts it reads (strips and tiles, contiguous and planar,
// bilevel and 4-bit palette, 8/16-bit grey, RGB, palette, alpha, LZW and Deflate;
// files of libtiff, Pillow and our encoder), the renderer's kinds are refused for the
// whole-image path, the row writer's bytes are CTiffIO::Encode's, damaged files fail
// cleanly, and large files stream in little memory.
#include "tiff/TiffIO.h"
#include "tiff/TiffRowWriter.h"
#include "tiff/TiffRows.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>

namespace {

using Bytes = std::vector<unsigned char>;

// Copies the string ReadWhole returns into a byte vector, the pointer-and-size form that Decode,
// Open and Encode work with.
Bytes ReadBytes(std::filesystem::path const& path)
{
    const std::string s = ReadWhole(path);
    return Bytes(s.begin(), s.end());
}

// The chunk sizes rows are read or written in: 1, 7, then the rest.
std::vector<int> Chunks(int height)
{
    std::vector<int> chunks;
    int done = 0;
    // Each wanted size is clipped to the rows left, and nothing is added once all rows are used.
    // Height 21 gives 1, 7, 13; height 5 gives 1, 4; height 1 gives just 1; height 0 gives no
    // chunks.
    for (int want : {1, 7, height})
        if (done < height) {
            chunks.push_back(std::min(want, height - done));
            done += chunks.back();
        }
    return chunks;
}

// Reads every row in uneven chunks and compares them with the whole image; "" when
// they agree, else what differs.
std::string CompareRows(CTiffRows& rows, CImage const& image)
{
    // The header checks come first, so a size, mode or dpi mismatch is reported before any rows
    // are read.
    if (rows.Width() != image.Width() || rows.Height() != image.Height())
        return "size";
    if (rows.Mode() != image.GetMode())
        return "mode";
    if (rows.Dpi() != image.GetDpi())
        return "dpi";
    // The palette matters only for indexed modes, and all 256 entries are compared, not just those
    // the pixels use.
    if (ModeColorModel(rows.Mode()) == IM_INDEXED) {
        CLut const a = rows.Lut(), b = image.GetLut();
        for (unsigned i = 0; i < 256; ++i)
            if (a[i].red != b[i].red || a[i].green != b[i].green || a[i].blue != b[i].blue)
                return "palette entry " + std::to_string(i);
    }
    const size_t rowBytes = image.StoreRowBytes();
    // Every row buffer starts filled with 0xCD, so a row that Read never writes is unlikely to
    // match the decoded row.
    std::vector<Bytes> buffers(static_cast<size_t>(image.Height()), Bytes(rowBytes, 0xCD));
    int y = 0;
    // Each chunk hands Read a fresh array of pointers into the next count rows of the buffers,
    // starting at y.
    for (int count : Chunks(image.Height())) {
        std::vector<unsigned char*> out;
        for (int r = 0; r < count; ++r)
            out.push_back(buffers[static_cast<size_t>(y + r)].data());
        CImageError::IOError error = CImageError::IOERR_NONE;
        std::string reason;
        if (!rows.Read(out.data(), count, error, &reason))
            return "read at row " + std::to_string(y) + ": " + reason;
        y += count;
        // After every call, RowsRead must equal the total rows asked for so far. A reader that
        // skips or repeats rows fails here, not just in the byte comparison.
        if (rows.RowsRead() != y)
            return "RowsRead";
    }
    // Only StoreRowBytes bytes of each row are compared, the same length the buffers were given.
    for (int r = 0; r < image.Height(); ++r)
        if (std::memcmp(buffers[static_cast<size_t>(r)].data(), image.StoreRow(r), rowBytes) != 0)
            return "row " + std::to_string(r);
    return "";
}

// Returns the name of the first field that differs, checking icc, then exif, then xmp, then
// comment. Returns "" when all four agree.
std::string SameMetadata(CImageMetadata const& a, CImageMetadata const& b)
{
    if (a.icc != b.icc)
        return "icc";
    if (a.exif != b.exif)
        return "exif";
    if (a.xmp != b.xmp)
        return "xmp";
    if (a.comment != b.comment)
        return "comment";
    return "";
}

// Decodes the file whole and by rows, from memory and from disk; "" when they agree.
std::string RowsMatchDecode(std::filesystem::path const& path)
{
    const Bytes file = ReadBytes(path);
    CImageError::IOError error = CImageError::IOERR_NONE;
    std::string reason;
    CImageMetadata whole;
    // The whole-image decode is the reference. Its metadata is filled into whole for comparison
    // with what the row reader finds.
    ImagePtr image(CTiffIO::Decode(file.data(), file.size(), error, &whole, &reason));
    if (!image)
        return "Decode: " + reason;
    // Each pass uses a fresh CTiffRows, so the memory path and the file path are checked
    // independently against the same decoded image.
    for (bool fromFile : {false, true}) {
        CTiffRows rows;
        CImageMetadata found;
        const bool opened = fromFile ? rows.OpenFile(CString(path.c_str()), error, &found, &reason)
                                     : rows.Open(file.data(), file.size(), error, &found, &reason);
        if (!opened)
            return std::string(fromFile ? "OpenFile: " : "Open: ") + reason;
        // Both checks run and their messages are joined. The result is empty only when the
        // metadata and every row agree.
        const std::string differs = SameMetadata(found, whole) + CompareRows(rows, *image);
        if (!differs.empty())
            return std::string(fromFile ? "from the file: " : "from memory: ") + differs;
    }
    return "";
}

// A page written with libtiff from packed file rows (planes x height rows of
// TIFFScanlineSize bytes), as strips or square tiles.
struct Layout {
    const char* name;
    int width, height, bits, spp, photometric;
    // kLayouts initialises these fields by position, so their order here fixes what each entry's
    // trailing numbers mean.
    int compression = COMPRESSION_NONE;
    int planar = PLANARCONFIG_CONTIG;
    int tile = 0; // tile side, 0 for strips
    // With the default 5 rows a strip and height 21, a page has five strips, the last holding a
    // single row.
    int rowsPerStrip = 5;
    uint16_t extra = 0; // EXTRASAMPLE_* of one extra sample, when spp has one
    bool palette = false;
};

// Writes the tags, then fills strips or tiles from the same byte pattern. Returns false if the
// file can't be created or any write call reports an error.
bool WriteLayout(std::string const& path, Layout const& s)
{
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t)
        return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, s.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, s.spp);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(t, TIFFTAG_COMPRESSION, s.compression);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, s.planar);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 150.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 150.0f);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, "a layout of the row tests");
    // The extra-sample tag is written only when extra is nonzero, and it always describes one
    // sample.
    if (s.extra)
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &s.extra);
    // Each colormap channel has 256 entries of 16 bits. The three formulas differ so that channels
    // and entries can be told apart; entry 1 is r 257, g 65151, b 97.
    if (s.palette) {
        std::vector<uint16_t> r(256), g(256), b(256);
        for (int i = 0; i < 256; ++i) {
            r[i] = static_cast<uint16_t>(i * 257);
            g[i] = static_cast<uint16_t>((255 - i) * 256 + 0x7F);
            b[i] = static_cast<uint16_t>(i * 97 % 65536);
        }
        TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    // Separate planar configuration writes one plane per sample; contiguous data is one plane
    // holding all samples.
    const int planes = s.planar == PLANARCONFIG_SEPARATE ? s.spp : 1;
    // TIFFScanlineSize is read after the planar tag is set, so for separate planes it is one
    // sample's row. A 45-pixel bilevel row is 6 bytes; an 8-bit contiguous RGB row is 135 bytes.
    const size_t rowBytes = static_cast<size_t>(TIFFScanlineSize(t));
    // The pattern depends only on byte index, row and plane, so every plane and row differs. The
    // reader is checked against Decode, not against these values.
    auto fileRow = [&](int p, int y, unsigned char* out) {
        for (size_t i = 0; i < rowBytes; ++i)
            out[i] = static_cast<unsigned char>((i * 37 + static_cast<size_t>(y) * 11 + p * 101) ^ (i * y >> 3));
    };
    bool ok = true;
    Bytes row(rowBytes);
    // The tile sizes are set before TIFFTileRowSize and TIFFTileSize, which depend on them.
    if (s.tile) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, s.tile);
        TIFFSetField(t, TIFFTAG_TILELENGTH, s.tile);
        const size_t tileRow = static_cast<size_t>(TIFFTileRowSize(t));
        // This is bits per pixel within one plane: all samples when contiguous, one sample when
        // separate.
        const size_t pixelBits = static_cast<size_t>(s.bits) * (planes == 1 ? s.spp : 1);
        Bytes block(static_cast<size_t>(TIFFTileSize(t)));
        for (int p = 0; p < planes; ++p)
            for (int ty = 0; ty < s.height; ty += s.tile)
                for (int tx = 0; tx < s.width; tx += s.tile) {
                    // Tiles that run past the right or bottom edge keep this fill in their
                    // padding, so each run writes the same bytes.
                    std::fill(block.begin(), block.end(), 0xEE);
                    for (int y = ty; y < std::min(ty + s.tile, s.height); ++y) {
                        fileRow(p, y, row.data());
                        // This is the byte offset of the tile's first column in a packed file row.
                        // With 16 or 32 pixel tiles it is always whole; a bilevel tile at tx 32
                        // starts at byte 4.
                        const size_t from = tx * pixelBits / 8;
                        // A right-edge tile copies only the bytes left in the row. For 16-bit grey
                        // with 16-pixel tiles at tx 32, from is 64 and tileRow is 32, but rowBytes
                        // is 90, so n is 26.
                        const size_t n = std::min(tileRow, rowBytes - from);
                        std::memcpy(block.data() + (y - ty) * tileRow, row.data() + from, n);
                    }
                    // Because of the short-circuit, no further writes are attempted after a
                    // failure; the loops still run to the end.
                    ok = ok && TIFFWriteTile(t, block.data(), tx, ty, 0, static_cast<uint16_t>(p)) >= 0;
                }
    } else {
        // Planes are the outer loop, so each plane's scanlines are written completely and in row
        // order before the next plane starts.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, s.rowsPerStrip);
        for (int p = 0; p < planes; ++p)
            for (int y = 0; y < s.height; ++y) {
                fileRow(p, y, row.data());
                ok = ok && TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), static_cast<uint16_t>(p)) >= 0;
            }
    }
    // ok reflects only the write calls; the close, which writes out the directory, has no result
    // checked here.
    TIFFClose(t);
    return ok;
}

// Strip pages are 21 rows high, so the last 5-row strip is partial. Tile pages are 37 rows high
// with 45-pixel widths, so the right and bottom tiles are cut. Width 45 also ends bilevel, 2-bit
// and 4-bit rows mid-byte.
const Layout kLayouts[] = {
    {"bilevel strips", 45, 21, 1, 1, PHOTOMETRIC_MINISBLACK},
    {"bilevel min-is-white deflate", 45, 21, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_ADOBE_DEFLATE},
    {"bilevel tiles", 45, 37, 1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, PLANARCONFIG_CONTIG, 16},
    {"4-bit palette", 45, 21, 4, 1, PHOTOMETRIC_PALETTE, COMPRESSION_LZW, PLANARCONFIG_CONTIG, 0, 5, 0, true},
    {"2-bit grey tiles", 45, 37, 2, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, PLANARCONFIG_CONTIG, 32},
    {"grey LZW", 45, 21, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW},
    {"grey min-is-white", 45, 21, 8, 1, PHOTOMETRIC_MINISWHITE},
    {"grey16 deflate tiles", 45, 37, 16, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE, PLANARCONFIG_CONTIG, 16},
    {"grey + alpha", 45, 21, 8, 2, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, PLANARCONFIG_CONTIG, 0, 5,
     EXTRASAMPLE_UNASSALPHA},
    {"palette tiles", 45, 37, 8, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, PLANARCONFIG_CONTIG, 16, 5, 0, true},
    {"rgb", 45, 21, 8, 3, PHOTOMETRIC_RGB},
    {"rgb planar strips", 45, 21, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, PLANARCONFIG_SEPARATE},
    {"rgb planar tiles", 45, 37, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, PLANARCONFIG_SEPARATE, 16},
    {"rgba associated", 45, 21, 8, 4, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, PLANARCONFIG_CONTIG, 0, 5,
     EXTRASAMPLE_ASSOCALPHA},
    {"rgba16 tiles", 45, 37, 16, 4, PHOTOMETRIC_RGB, COMPRESSION_LZW, PLANARCONFIG_CONTIG, 16, 5,
     EXTRASAMPLE_UNASSALPHA},
    {"rgb + dropped extra, planar", 45, 21, 8, 4, PHOTOMETRIC_RGB, COMPRESSION_NONE, PLANARCONFIG_SEPARATE, 0, 3,
     EXTRASAMPLE_UNSPECIFIED},
    {"one strip", 45, 21, 16, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, PLANARCONFIG_CONTIG, 0, 21},
};

// A mode the row writer is tested in, with the label shown in the trace.
struct ModeCase {
    const char* name;
    IMAGE_MODE mode;
};

const ModeCase kModes[] = {
    {"grey", IM_GRAY},
    {"grey16", IM_GRAY16},
    {"grey-alpha", IM_GRAY | IM_ALPHA},
    {"rgb", IM_RGB},
    {"rgb16", IM_RGB16},
    {"rgba", IM_RGB | IM_ALPHA},
    {"rgba16", IM_RGB16 | IM_ALPHA},
    {"palette", IM_INDEXED},
    {"palette-alpha", IM_INDEXED | IM_ALPHA},
};

// The ICC profile is 200 bytes of value 9 and exif stays empty, so SameMetadata also checks that
// an empty exif comes back empty.
CImageMetadata SampleMetadata()
{
    CImageMetadata m;
    m.icc.assign(200, 9);
    m.xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
    m.comment = "written by rows";
    return m;
}

// The image written by rows in uneven chunks: into memory, or with fd >= 0 into that
// file (out then holds the file's bytes read back).
bool WriteByRows(CImage const& image, TiffWriteOptions const& options, CImageMetadata const* metadata, Bytes& out,
                 CImageError::IOError& error, std::string& reason, int fd = -1)
{
    // The image's palette is handed to the writer before Open, for every mode, not only indexed
    // ones.
    CTiffRowWriter writer;
    writer.SetLut(image.GetLut());
    // A descriptor of zero or more selects the file-writing path; the default of -1 writes into
    // memory.
    if (!(fd >= 0 ? writer.OpenFile(fd, image.Width(), image.Height(), image.GetMode(), image.GetDpi(), options,
                                    metadata, error, &reason)
                  : writer.Open(image.Width(), image.Height(), image.GetMode(), image.GetDpi(), options, metadata,
                                error, &reason)))
        return false;
    int y = 0;
    // Rows go in the same 1, 7, rest chunks the reader uses, as pointers straight into the image's
    // stored rows.
    for (int count : Chunks(image.Height())) {
        std::vector<const unsigned char*> rows;
        for (int r = 0; r < count; ++r)
            rows.push_back(image.StoreRow(y + r));
        if (!writer.Write(rows.data(), count, error, &reason))
            return false;
        y += count;
    }
    // When writing to a file, whatever Finish leaves in out is replaced below by the file's own
    // bytes.
    if (!writer.Finish(out, error, &reason))
        return false;
    if (fd >= 0) {
        // Seeking to the end gives the file size. pread then reads from offset 0, and the helper
        // succeeds only if every byte came back.
        out.resize(static_cast<size_t>(lseek(fd, 0, SEEK_END)));
        return pread(fd, out.data(), out.size(), 0) == static_cast<ssize_t>(out.size());
    }
    return true;
}

// ru_maxrss is the process's peak resident size since it started, in kilobytes on Linux.
// Differences between two calls show only growth of that peak.
long PeakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

// Each layout is written to its own file in the temporary folder, and both Open paths are compared
// with Decode on it.
TEST(TiffRows, LibtiffLayoutsReadInUnevenChunksAreTheDecodedImage)
{
    TempFolder dir;
    for (Layout const& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        const std::string path = dir / (std::string(layout.name) + ".tif");
        ASSERT_TRUE(WriteLayout(path, layout));
        EXPECT_EQ(RowsMatchDecode(path), "");
    }
}

// The script writes seven files through Pillow and ImageMagick adds one tiled copy, which is why
// eight .tif files are expected. make.py itself is skipped by the extension check.
TEST(TiffRows, PillowAndImageMagickFilesReadAsDecoded)
{
    TempFolder dir;
    // An executable python3 at the fixed path is used if present; otherwise the name is left for
    // the shell to find on PATH.
    const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    const std::string script =
        "from PIL import Image\n"
        "import random, sys\n"
        "r = random.Random(5); out = sys.argv[1]\n"
        "def img(mode, bands):\n"
        "    im = Image.new(mode, (53, 29))\n"
        "    im.putdata([tuple(r.randrange(256) for _ in range(bands)) if bands > 1 else r.randrange(256) for _ in "
        "range(53 * 29)])\n"
        "    return im\n"
        "img('L', 1).save(out + '/pil-grey-lzw.tif', compression='tiff_lzw')\n"
        "img('RGB', 3).save(out + '/pil-rgb-deflate.tif', compression='tiff_adobe_deflate')\n"
        "img('RGBA', 4).save(out + '/pil-rgba.tif')\n"
        "img('LA', 2).save(out + '/pil-la.tif', compression='tiff_lzw')\n"
        "img('L', 1).point(lambda v: 255 * (v > 128)).convert('1').save(out + '/pil-bilevel-g4.tif', "
        "compression='group4')\n"
        "p = img('L', 1).convert('P'); p.save(out + '/pil-palette.tif')\n"
        "img('I;16', 1).save(out + '/pil-grey16.tif')\n";
    {
        // The temporary stream is destroyed at the end of its statement, so the script is written
        // out before python runs it.
        std::ofstream(dir / "make.py") << script;
    }
    // Both paths are wrapped in single quotes, so a folder name with spaces still reaches the
    // script as one argument.
    ASSERT_EQ(std::system((std::string(python) + " '" + (dir / "make.py") + "' '" + dir.path.string() + "'").c_str()),
              0)
        << "Pillow is required";
    ASSERT_EQ(std::system(("convert '" + (dir / "pil-rgb-deflate.tif") +
                           "' -define tiff:tile-geometry=16x16 -compress zip '" + (dir / "im-rgb-tiles.tif") + "'")
                              .c_str()),
              0)
        << "ImageMagick is required";
    int files = 0;
    for (std::string const& name : dir.Entries()) {
        if (name.size() < 4 || name.substr(name.size() - 4) != ".tif")
            continue;
        SCOPED_TRACE(name);
        EXPECT_EQ(RowsMatchDecode(dir / name), "");
        ++files;
    }
    // Seven Pillow files plus the one ImageMagick file make eight.
    EXPECT_EQ(files, 8);
}

// Every mode in kModes is tried with each of three compressions: 27 images.
TEST(TiffRows, OurFilesRoundTripByRowsAndTheRowWriterWritesEncodesBytes)
{
    const CImageMetadata metadata = SampleMetadata();
    for (ModeCase const& c : kModes)
        for (auto compression :
             {TiffWriteOptions::COMPRESS_NONE, TiffWriteOptions::COMPRESS_LZW, TiffWriteOptions::COMPRESS_DEFLATE}) {
            SCOPED_TRACE(std::string(c.name) + " compression " + std::to_string(compression));
            // Tall enough for several strips of 256 KiB.
            ImagePtr image = NoiseImage(c.mode, 301, 700, 9);
            image->SetDpi(200);
            // The palette is set on every image, including non-indexed ones. Entry i is (i, i*3
            // truncated to a byte, 255-i).
            CLut lut;
            for (unsigned i = 0; i < 256; ++i)
                lut[i] = LutColor{static_cast<unsigned char>(i), static_cast<unsigned char>(i * 3),
                                  static_cast<unsigned char>(255 - i)};
            image->SetLut(lut);
            TiffWriteOptions options;
            options.compression = compression;
            CImageError::IOError error = CImageError::IOERR_NONE;
            std::string reason;
            Bytes whole, streamed;
            ASSERT_TRUE(CTiffIO::Encode(*image, options, &metadata, whole, error, &reason)) << reason;
            ASSERT_TRUE(WriteByRows(*image, options, &metadata, streamed, error, reason)) << reason;
            // The memory path of the row writer must produce exactly the bytes of a whole-image
            // Encode with the same options and metadata.
            EXPECT_TRUE(streamed == whole) << streamed.size() << " bytes against " << whole.size();
            // The same bytes written in place into a file, as a large output is.
            std::unique_ptr<FILE, int (*)(FILE*)> file(std::tmpfile(), fclose);
            ASSERT_TRUE(file);
            Bytes inFile;
            ASSERT_TRUE(WriteByRows(*image, options, &metadata, inFile, error, reason, fileno(file.get()))) << reason;
            EXPECT_TRUE(inFile == whole) << inFile.size() << " bytes against " << whole.size();

            // The rows of the encoded bytes are checked against their own decode, and the metadata
            // against what was written.
            ImagePtr decoded(CTiffIO::Decode(whole.data(), whole.size(), error, nullptr, &reason));
            ASSERT_NE(decoded, nullptr) << reason;
            CTiffRows rows;
            CImageMetadata found;
            ASSERT_TRUE(rows.Open(whole.data(), whole.size(), error, &found, &reason)) << reason;
            EXPECT_EQ(SameMetadata(found, metadata), "");
            EXPECT_EQ(CompareRows(rows, *decoded), "");
        }
}

// A four-sample separated file must be refused by the row reader. ReadWhole then reports the
// whole-image path, with an unsupported-mode error and this exact reason, and Load reads the same
// file.
TEST(TiffRows, RendererKindsAreLeftToTheWholeImagePath)
{
    TempFolder dir;
    const std::string path = dir / "cmyk.tif";
    ASSERT_TRUE(WriteLayout(path, {"cmyk", 20, 10, 8, 4, PHOTOMETRIC_SEPARATED}));
    CImageError::IOError error = CImageError::IOERR_NONE;
    std::string reason;
    CTiffRows rows;
    EXPECT_FALSE(rows.OpenFile(CString(path.c_str()), error, nullptr, &reason));
    EXPECT_TRUE(rows.ReadWhole());
    EXPECT_EQ(error, CImageError::IOERR_UNSUPPORTED_MODE);
    EXPECT_EQ(reason, "TIFF: this kind of samples is read whole (through libtiff's RGBA renderer)");
    ImagePtr whole(CTiffIO::Load(CString(path.c_str()), error, nullptr, &reason));
    EXPECT_NE(whole, nullptr) << reason;
}

// The image is 301 RGB pixels wide, 903 bytes a row, so a 256 KiB strip holds 290 rows (262144 /
// 903 is about 290.3).
TEST(TiffRows, DamagedAndCutFilesFailCleanly)
{
    ImagePtr image = NoiseImage(IM_RGB, 301, 700, 4);
    CImageError::IOError error = CImageError::IOERR_NONE;
    std::string reason;
    Bytes file;
    ASSERT_TRUE(CTiffIO::Encode(*image, TiffWriteOptions{}, nullptr, file, error, &reason)) << reason;
    Bytes row(image->StoreRowBytes());
    unsigned char* out = row.data();
    // Every 97th prefix (the directory comes last, so most fail on Open) and a strip
    // whose deflate data is overwritten: the rows above it are read, then Read fails.
    Bytes damaged = file;
    // 400 bytes from offset 300000 are overwritten; the comment above places them in a strip's
    // deflate data.
    std::fill(damaged.begin() + 300000, damaged.begin() + 300400, 0xA5);
    std::vector<Bytes> files;
    // The prefixes are 0, 97, 194 and so on, up to but never including the full file, so every cut
    // file is shorter than the original.
    for (size_t size = 0; size < file.size(); size += 97)
        files.emplace_back(file.begin(), file.begin() + static_cast<long>(size));
    files.push_back(damaged);
    for (Bytes const& f : files) {
        SCOPED_TRACE(f.size());
        CTiffRows rows;
        bool ok = rows.Open(f.data(), f.size(), error, nullptr, &reason);
        int read = 0;
        // Rows are read one at a time until a call fails or every row has been read.
        while (ok && rows.RowsRead() < rows.Height()) {
            ok = rows.Read(&out, 1, error, &reason);
            // read counts only successful calls, for the check on the damaged file below.
            read += ok;
            // Rows are handed out as they decode: those of a damaged strip may come out
            // wrong before its checksum fails. The first strip (290 rows) is intact.
            if (ok && rows.RowsRead() <= 290)
                ASSERT_EQ(std::memcmp(out, image->StoreRow(rows.RowsRead() - 1), row.size()), 0);
        }
        // Every cut file and the damaged one must fail somewhere, either in Open or in a later
        // Read, with a bad-format error and a reason starting "TIFF: ".
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT);
        EXPECT_EQ(reason.rfind("TIFF: ", 0), 0u) << reason;
        EXPECT_FALSE(rows.Read(&out, 1, error, &reason)); // and stays stopped
        // The damaged file is the last entry, found by address. It must deliver at least the
        // intact first strip before failing.
        if (&f == &files.back())
            EXPECT_GE(read, 290);
    }
}

TEST(TiffRows, OpenFileFailsAsLoadDoes)
{
    TempFolder dir;
    // Three failures: a missing file, a file in a missing folder, and the folder itself given as a
    // file.
    const std::filesystem::path paths[] = {dir / "missing.tif", dir.path / "no-folder" / "a.tif", dir.path};
    for (std::filesystem::path const& path : paths) {
        SCOPED_TRACE(path.string());
        CImageError::IOError loadError = CImageError::IOERR_NONE, rowsError = CImageError::IOERR_NONE;
        std::string loadReason, rowsReason;
        ImagePtr image(CTiffIO::Load(CString(path.c_str()), loadError, nullptr, &loadReason));
        EXPECT_EQ(image, nullptr);
        CTiffRows rows;
        EXPECT_FALSE(rows.OpenFile(CString(path.c_str()), rowsError, nullptr, &rowsReason));
        // The row reader must report the same error code and the same reason text as Load for each
        // path.
        EXPECT_EQ(rowsError, loadError);
        EXPECT_EQ(rowsReason, loadReason);
    }
}

// An 8000 x 8000 grey file (64 MB of pixels) written and read by rows, and a 16384 x
// 16384 bilevel file (805 MB as the RGB image Decode makes) read by rows: the process's
// peak resident size grows by far less than either image. ru_maxrss is a high-water
// mark, so this bounds the growth loosely (an earlier peak hides some). AddressSanitizer
// holds freed blocks in quarantine (up to 256 MB), so libtiff's per-strip buffers add
// up there: under it only the bilevel bound is asserted (measured: 75 MB, against
// 3.3 MB with ASAN_OPTIONS=quarantine_size_mb=0).
TEST(TiffRows, LargeFilesStreamInLittleMemory)
{
    TempFolder dir;
    // Growth is measured from the peak reached before this test, so memory used by earlier tests
    // is not counted against it.
    const long before = PeakKiB();
    const int side = 8000;
    // Values repeat every 32 rows and alternate by column, so the file compresses well. The
    // largest value is 7999 / 32 + 1 = 250, which fits in a byte.
    auto pixel = [](int x, int y) { return static_cast<unsigned char>(y / 32 + (x & 1)); };
    {
        CImageError::IOError error = CImageError::IOERR_NONE;
        std::string reason;
        CTiffRowWriter writer;
        ASSERT_TRUE(writer.Open(side, side, IM_GRAY, 0, TiffWriteOptions{}, nullptr, error, &reason)) << reason;
        Bytes row(side);
        const unsigned char* in = row.data();
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x)
                row[static_cast<size_t>(x)] = pixel(x, y);
            // One row at a time through a single pointer, so the writer never holds more than this
            // row from the caller.
            ASSERT_TRUE(writer.Write(&in, 1, error, &reason)) << reason;
        }
        Bytes file;
        ASSERT_TRUE(writer.Finish(file, error, &reason)) << reason;
        // With rows this repetitive, the encoded 64 MB image must stay under 1 MiB.
        EXPECT_LT(file.size(), size_t{1} << 20);
        std::ofstream(dir / "grey.tif", std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    {
        CImageError::IOError error = CImageError::IOERR_NONE;
        std::string reason;
        CTiffRows rows;
        ASSERT_TRUE(rows.OpenFile(CString((dir / "grey.tif").c_str()), error, nullptr, &reason)) << reason;
        Bytes row(side);
        unsigned char* out = row.data();
        int wrong = 0;
        for (int y = 0; y < side; ++y) {
            ASSERT_TRUE(rows.Read(&out, 1, error, &reason)) << reason;
            // Every 97th column is checked, enough to catch a shifted or wrong row without
            // comparing all 64 million pixels.
            for (int x = 0; x < side; x += 97)
                wrong += row[static_cast<size_t>(x)] != pixel(x, y);
        }
        EXPECT_EQ(wrong, 0);
    }
    const long greyKiB = PeakKiB() - before;

    // Bilevel, Deflate, 64 rows a strip, written with libtiff a row at a time.
    const int big = 16384;
    {
        TIFF* t = TIFFOpen((dir / "bilevel.tif").c_str(), "w");
        ASSERT_NE(t, nullptr);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, big);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, big);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 64);
        Bytes row(big / 8);
        for (int y = 0; y < big; ++y) {
            // Bit 6 of y flips every 64 rows, matching the strip height, so whole strips alternate
            // between 0xF0 and 0x0F bytes.
            std::fill(row.begin(), row.end(), static_cast<unsigned char>(y & 64 ? 0xF0 : 0x0F));
            ASSERT_GE(TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0), 0);
        }
        TIFFClose(t);
    }
    {
        CImageError::IOError error = CImageError::IOERR_NONE;
        std::string reason;
        CTiffRows rows;
        ASSERT_TRUE(rows.OpenFile(CString((dir / "bilevel.tif").c_str()), error, nullptr, &reason)) << reason;
        // The bilevel file is read as RGB, so each row comes out as 3 bytes a pixel.
        EXPECT_EQ(rows.Mode(), IM_RGB);
        Bytes row(size_t{big} * 3);
        unsigned char* out = row.data();
        int wrong = 0;
        for (int y = 0; y < big; ++y) {
            ASSERT_TRUE(rows.Read(&out, 1, error, &reason)) << reason;
            // Min-is-white: a set bit is black.
            wrong += row[0] != (y & 64 ? 0 : 255) || row[3 * 4] != (y & 64 ? 255 : 0);
        }
        EXPECT_EQ(wrong, 0);
    }
    // This growth covers both phases, since the peak only rises.
    const long allKiB = PeakKiB() - before;
    RecordProperty("grey_peak_growth_kib", static_cast<int>(greyKiB));
    RecordProperty("bilevel_peak_growth_kib", static_cast<int>(allKiB));
    std::printf("8000 x 8000 grey TIFF written and read by rows: peak grew %ld KiB; with the 16384 x 16384 bilevel "
                "read: %ld KiB\n",
                greyKiB, allKiB);
#if defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer the bound is a quarter of the RGB image: 16384 × 16384 × 3 / 4 bytes,
    // which is 196608 KiB.
    EXPECT_LT(allKiB, long{big} * big * 3 / 4 / 1024);
#else
    // Without it, both growths must stay under a quarter of the 64 MB grey image, 15625 KiB. The
    // bilevel read is held to that same bound, far below its 805 MB RGB size.
    EXPECT_LT(greyKiB, long{side} * side / 4 / 1024);
    EXPECT_LT(allKiB, long{side} * side / 4 / 1024);
#endif
}
