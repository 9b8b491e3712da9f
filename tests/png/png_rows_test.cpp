// CPngRows and CPngRowWriter: rows read in uneven chunks are CPngIO::Decode's image
// byte for byte (files of Pillow, ImageMagick and our encoder, every colour type and
// depth), Adam7 files are refused for the whole-image path, the row writer's bytes are
// CPngIO::Encode's, damaged files fail cleanly, and a large file streams in little
// memory.
#include "png/PngIO.h"
#include "png/PngRowWriter.h"
#include "png/PngRows.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes ReadBytes(std::filesystem::path const& path)
{
    const std::string s = ReadWhole(path);
    return Bytes(s.begin(), s.end());
}

// The chunk sizes rows are read or written in: 1, 7, then the rest.
std::vector<int> Chunks(int height)
{
    // Each wanted size is cut to what is left and skipped once the rows run out. For a height of
    // 23 the chunks are 1, 7 and 15; for 5 they are 1 and 4; for 1 just 1; for 0 none. The sizes
    // always add up to the height.
    std::vector<int> chunks;
    for (int want : {1, 7, height}) {
        // Sums the rows already covered, recomputed for each wanted size.
        const int done = [&] {
            int n = 0;
            for (int c : chunks)
                n += c;
            return n;
        }();
        if (done < height)
            chunks.push_back(std::min(want, height - done));
    }
    return chunks;
}

// Reads every row in uneven chunks and compares them with the whole image; "" when
// they agree, else what differs.
std::string CompareRows(CPngRows& rows, CImage const& image)
{
    // Size, mode and dpi are checked before any row is read, because the buffers below are sized
    // from the image and would not fit a reader of another shape.
    if (rows.Width() != image.Width() || rows.Height() != image.Height())
        return "size";
    if (rows.Mode() != image.GetMode())
        return "mode";
    if (rows.Dpi() != image.GetDpi())
        return "dpi";
    // Only indexed images carry a palette to compare. The counts must agree first so the loop
    // stays inside both palettes, and entries are matched on red, green and blue only.
    if (ModeColorModel(rows.Mode()) == IM_INDEXED) {
        CLut const a = rows.Lut(), b = image.GetLut();
        if (a.GetColors() != b.GetColors())
            return "palette size";
        for (int i = 0; i < a.GetColors(); ++i)
            if (a[i].red != b[i].red || a[i].green != b[i].green || a[i].blue != b[i].blue)
                return "palette entry " + std::to_string(i);
    }
    const size_t rowBytes = image.StoreRowBytes();
    // One buffer per row, filled with 0xCD rather than zero: a row that Read never writes then
    // matches only when the image's own row is all 0xCD.
    std::vector<Bytes> buffers(static_cast<size_t>(image.Height()), Bytes(rowBytes, 0xCD));
    int y = 0;
    // Each call gets pointers to the next count buffers in order, and RowsRead must equal the
    // running total after it, so a reader that skips or repeats rows is caught at the chunk where
    // that happened.
    for (int count : Chunks(image.Height())) {
        std::vector<unsigned char*> out;
        for (int r = 0; r < count; ++r)
            out.push_back(buffers[static_cast<size_t>(y + r)].data());
        CImageError::IOError error = CImageError::IOERR_NONE;
        std::string reason;
        // The reader's reason is returned prefixed with the first row of the failed chunk.
        if (!rows.Read(out.data(), count, error, &reason))
            return "read at row " + std::to_string(y) + ": " + reason;
        y += count;
        if (rows.RowsRead() != y)
            return "RowsRead";
    }
    // Rows are compared only after all are read, over the image's StoreRowBytes, so the reader
    // must fill the same stored layout that Decode gives.
    for (int r = 0; r < image.Height(); ++r)
        if (std::memcmp(buffers[static_cast<size_t>(r)].data(), image.StoreRow(r), rowBytes) != 0)
            return "row " + std::to_string(r);
    return "";
}

// Names the first of the five fields that differs, or returns "" when all agree; frameCount is
// compared as well.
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
    if (a.frameCount != b.frameCount)
        return "frame count";
    return "";
}

struct ModeCase {
    const char* name;
    IMAGE_MODE mode;
    // Zero for modes without a palette; MakeImage returns early on zero.
    int colours; // palette entries
};

// kModes[6] is the 8-bit RGBA case that the prefix test takes by index, so reordering this table
// changes what that test covers.
const ModeCase kModes[] = {
    {"grey", IM_GRAY, 0},
    {"grey16", IM_GRAY16, 0},
    {"grey-alpha", IM_GRAY | IM_ALPHA, 0},
    {"grey16-alpha", IM_GRAY16 | IM_ALPHA, 0},
    {"rgb", IM_RGB, 0},
    {"rgb16", IM_RGB16, 0},
    {"rgba", IM_RGB | IM_ALPHA, 0},
    {"rgba16", IM_RGB16 | IM_ALPHA, 0},
    {"palette2", IM_INDEXED, 2},
    {"palette11", IM_INDEXED, 11},
    {"palette256", IM_INDEXED, 256},
    {"palette-alpha7", IM_INDEXED | IM_ALPHA, 7},
};

// Noise with a ramp; palette images use their colours' indices, with one alpha per
// index when they have alpha.
ImagePtr MakeImage(ModeCase const& c, int width, int height)
{
    ImagePtr image = NoiseImage(c.mode, width, height, 5);
    // A non-zero dpi, so the dpi check in CompareRows has a stored resolution to compare.
    image->SetDpi(300);
    if (!c.colours)
        return image;
    // A fixed seed gives the same palette on every run and every call.
    std::mt19937 rnd(3);
    CLut lut;
    for (int i = 0; i < c.colours; ++i)
        lut[i] = LutColor{static_cast<unsigned char>(rnd()), static_cast<unsigned char>(rnd()),
                          static_cast<unsigned char>(rnd())};
    lut.SetColors(c.colours);
    image->SetLut(lut);
    // A palette pixel has one plane, or two with alpha (alpha first, index last), so step - 1
    // addresses the index in both cases.
    const int step = image->GetPlanes();
    for (int y = 0; y < height; ++y) {
        unsigned char* row = image->StoreRow(y);
        for (int x = 0; x < width; ++x) {
            // The noise byte is folded into a valid index: for a noise byte of 200 at x = 4 with
            // 11 colours, (1400 + 4) % 11 = 7.
            const unsigned index = (row[x * step + step - 1] * 7u + x) % static_cast<unsigned>(c.colours);
            row[x * step + step - 1] = static_cast<unsigned char>(index);
            // Alpha depends on the index alone, so all pixels of one entry share one alpha: index
            // 7 gets 210, and indices divisible by 3 are opaque.
            if (step == 2)
                row[x * step] = static_cast<unsigned char>(index % 3 == 0 ? 255 : index * 30);
        }
    }
    return image;
}

CImageMetadata SampleMetadata()
{
    CImageMetadata m;
    // Every field is given a non-empty value, so SameMetadata has exif, icc, xmp and comment to
    // compare after the round trip.
    m.exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0};
    m.icc.assign(300, 7);
    m.xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
    m.comment = "written by rows";
    return m;
}

// Writes the image with CPngRowWriter in uneven chunks: into memory, or with fd >= 0
// into that file (out then holds the file's bytes read back).
bool WriteByRows(CImage const& image, PngWriteOptions const& options, CImageMetadata const* metadata, Bytes& out,
                 CImageError::IOError& error, std::string& reason, int fd = -1)
{
    CPngRowWriter writer;
    // The palette is given before Open, because the writer checks each written index against it,
    // as the misuse test shows with an index past three colours.
    writer.SetLut(image.GetLut());
    // Both paths take the same size, mode, dpi, options and metadata, so their bytes can be
    // compared with each other and with Encode's.
    if (!(fd >= 0 ? writer.OpenFile(fd, image.Width(), image.Height(), image.GetMode(), image.GetDpi(), options,
                                    metadata, error, &reason)
                  : writer.Open(image.Width(), image.Height(), image.GetMode(), image.GetDpi(), options, metadata,
                                error, &reason)))
        return false;
    int y = 0;
    for (int count : Chunks(image.Height())) {
        std::vector<const unsigned char*> rows;
        for (int r = 0; r < count; ++r)
            rows.push_back(image.StoreRow(y + r));
        if (!writer.Write(rows.data(), count, error, &reason))
            return false;
        y += count;
    }
    // Finish must follow the last row. With a file, the bytes it leaves in out are replaced below
    // by what the file holds.
    if (!writer.Finish(out, error, &reason))
        return false;
    if (fd >= 0) {
        // The end offset is the file's size; pread then reads from offset 0, and a short read
        // fails the call. The descriptor stays open, because its owner closes it.
        out.resize(static_cast<size_t>(lseek(fd, 0, SEEK_END)));
        return pread(fd, out.data(), out.size(), 0) == static_cast<ssize_t>(out.size());
    }
    return true;
}

// This path is pasted between single quotes into a shell command below, so it must contain no
// single quote.
const char kPeersScript[] = PNG_PEERS_SCRIPT;

} // namespace

TEST(PngRows, PeerFilesReadInUnevenChunksAreTheDecodedImage)
{
    TempFolder dir;
    // Uses the system interpreter when it is executable, and otherwise whatever python3 the PATH
    // finds.
    const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    const std::string make =
        std::string(python) + " '" + kPeersScript + "' make '" + dir.path.string() + "' >/dev/null 2>&1";
    // The script's output is discarded; only its exit status tells whether the peer files were
    // made.
    ASSERT_EQ(std::system(make.c_str()), 0) << "Pillow and ImageMagick are required";
    std::ifstream manifest(dir / "manifest");
    std::string name;
    int colourType, depth, interlace, streamed = 0, refused = 0;
    // Each manifest line gives a file name, its colour type, bit depth and interlace flag.
    while (manifest >> name >> colourType >> depth >> interlace) {
        SCOPED_TRACE(name);
        const Bytes file = ReadBytes(dir / name);
        CImageError::IOError error = CImageError::IOERR_NONE;
        std::string reason;
        CImageMetadata whole;
        // The whole-image decode is the reference for both the pixels and the metadata that the
        // rows must report.
        ImagePtr image(CPngIO::Decode(file.data(), file.size(), error, &whole, &reason));
        ASSERT_NE(image, nullptr) << reason;
        // Each file is opened twice, once from memory and once from its path, and both must behave
        // alike.
        for (bool fromFile : {false, true}) {
            CPngRows rows;
            CImageMetadata found;
            const bool opened = fromFile ? rows.OpenFile(CString((dir / name).c_str()), error, &found, &reason)
                                         : rows.Open(file.data(), file.size(), error, &found, &reason);
            // Adam7 files must refuse to open with this exact error and reason, and Interlaced
            // must still report true after the refusal.
            if (interlace) {
                EXPECT_FALSE(opened);
                EXPECT_TRUE(rows.Interlaced());
                EXPECT_EQ(error, CImageError::IOERR_UNSUPPORTED_MODE);
                EXPECT_EQ(reason, "PNG: interlaced files are not read by rows");
                ++refused;
                continue;
            }
            ASSERT_TRUE(opened) << reason;
            EXPECT_FALSE(rows.Interlaced());
            EXPECT_EQ(SameMetadata(found, whole), "");
            EXPECT_EQ(CompareRows(rows, *image), "");
            ++streamed;
        }
    }
    // Each file counts once per source, so these bounds need at least 20 plain and 5 interlaced
    // files in the manifest.
    EXPECT_GE(streamed, 40);
    EXPECT_GE(refused, 10);
}

TEST(PngRows, OurFilesRoundTripByRowsAndTheRowWriterWritesEncodesBytes)
{
    // Three option sets: the defaults, level 6 and level 0.
    PngWriteOptions levelSix, stored;
    levelSix.compressionLevel = 6;
    stored.compressionLevel = 0;
    const CImageMetadata metadata = SampleMetadata();
    for (ModeCase const& c : kModes)
        for (PngWriteOptions const& options : {PngWriteOptions{}, levelSix, stored}) {
            SCOPED_TRACE(std::string(c.name) + " level " + std::to_string(options.compressionLevel));
            // With 23 rows the chunks are 1, 7 and 15, so the writer sees a one-row write, a
            // middle-sized one and a final one.
            ImagePtr image = MakeImage(c, 37, 23);
            CImageError::IOError error = CImageError::IOERR_NONE;
            std::string reason;
            Bytes whole;
            // Encode must accept every mode here, palette with alpha included. Its bytes are the
            // reference for both writer paths and the input to the reader.
            ASSERT_TRUE(CPngIO::Encode(*image, options, &metadata, whole, error, &reason)) << reason;

            Bytes streamed;
            const bool written = WriteByRows(*image, options, &metadata, streamed, error, reason);
            // Encode accepted this mode above, but the row writer refuses it with this error.
            if (c.mode == (IM_INDEXED | IM_ALPHA)) {
                EXPECT_FALSE(written); // tRNS needs every pixel: encoded whole
                EXPECT_EQ(error, CImageError::IOERR_UNSUPPORTED_MODE);
            } else {
                ASSERT_TRUE(written) << reason;
                // The row writer must reproduce Encode's bytes exactly: headers, metadata chunks
                // and compressed data alike.
                EXPECT_TRUE(streamed == whole) << streamed.size() << " bytes against " << whole.size();
                // The same bytes written into a file as they are made, as a large output is.
                std::unique_ptr<FILE, int (*)(FILE*)> file(std::tmpfile(), fclose);
                ASSERT_TRUE(file);
                Bytes inFile;
                ASSERT_TRUE(WriteByRows(*image, options, &metadata, inFile, error, reason, fileno(file.get())))
                    << reason;
                EXPECT_TRUE(inFile == whole) << inFile.size() << " bytes against " << whole.size();
            }

            // Decoding runs for every mode, palette with alpha included, since the reader is
            // tested on Encode's bytes rather than the writer's.
            ImagePtr decoded(CPngIO::Decode(whole.data(), whole.size(), error, nullptr, &reason));
            ASSERT_NE(decoded, nullptr) << reason;
            CPngRows rows;
            CImageMetadata found;
            ASSERT_TRUE(rows.Open(whole.data(), whole.size(), error, &found, &reason)) << reason;
            // The reader must return the sample metadata written into the file, not only the
            // pixels.
            EXPECT_EQ(SameMetadata(found, metadata), "");
            EXPECT_EQ(CompareRows(rows, *decoded), "");
        }
}

TEST(PngRowWriter, RefusesWhatEncodeRefusesAndMisuse)
{
    CImageError::IOError error = CImageError::IOERR_NONE;
    std::string reason;
    const PngWriteOptions options;
    struct Refusal {
        const char* name;
        int width, height;
        IMAGE_MODE mode;
        CImageError::IOError code;
    };
    // Each case must fail at Open, before any row is written, with its own error code and a
    // non-empty reason.
    const Refusal refusals[] = {
        {"HSV", 4, 4, IM_HSV, CImageError::IOERR_UNSUPPORTED_MODE},
        {"no pixels", 0, 4, IM_GRAY, CImageError::IOERR_BAD_FORMAT},
        {"palette with alpha", 4, 4, IM_INDEXED | IM_ALPHA, CImageError::IOERR_UNSUPPORTED_MODE},
    };
    for (Refusal const& r : refusals) {
        SCOPED_TRACE(r.name);
        CPngRowWriter writer;
        EXPECT_FALSE(writer.Open(r.width, r.height, r.mode, 0, options, nullptr, error, &reason));
        EXPECT_EQ(error, r.code);
        EXPECT_FALSE(reason.empty());
    }

    // An index beyond the palette given, too many rows, a file finished early.
    const unsigned char row[4] = {0, 1, 2, 3};
    const unsigned char* rows[2] = {row, row};
    CLut lut;
    // Three colours make only indices 0 to 2 valid, so the row's fourth pixel, index 3, lies past
    // them.
    lut.SetColors(3);
    CPngRowWriter palette;
    palette.SetLut(lut);
    ASSERT_TRUE(palette.Open(4, 1, IM_INDEXED, 0, options, nullptr, error, &reason)) << reason;
    EXPECT_FALSE(palette.Write(rows, 1, error, &reason));
    EXPECT_EQ(reason, "PNG: a pixel's index lies beyond the palette given to the writer");

    CPngRowWriter grey;
    ASSERT_TRUE(grey.Open(4, 1, IM_GRAY, 0, options, nullptr, error, &reason)) << reason;
    // Two rows sent to a writer opened for one are refused, and Finish after that refusal fails as
    // well.
    EXPECT_FALSE(grey.Write(rows, 2, error, &reason));
    Bytes out;
    EXPECT_FALSE(grey.Finish(out, error, &reason));

    CPngRowWriter early;
    // Two rows are declared and one is written, so Finish refuses with its own reason.
    ASSERT_TRUE(early.Open(4, 2, IM_GRAY, 0, options, nullptr, error, &reason)) << reason;
    ASSERT_TRUE(early.Write(rows, 1, error, &reason));
    EXPECT_FALSE(early.Finish(out, error, &reason));
    EXPECT_EQ(reason, "PNG: the file was finished before its last row");
}

TEST(PngRows, EveryPrefixOfAFileFailsCleanly)
{
    ImagePtr image = MakeImage(kModes[6], 37, 23); // RGBA: rows converted
    const CImageMetadata metadata = SampleMetadata();
    CImageError::IOError error = CImageError::IOERR_NONE;
    std::string reason;
    Bytes file;
    ASSERT_TRUE(CPngIO::Encode(*image, PngWriteOptions{}, &metadata, file, error, &reason)) << reason;
    // One row buffer, the size of the image's stored row, serves every Read.
    Bytes row(image->StoreRowBytes());
    unsigned char* out = row.data();
    // Every proper prefix is tried, from the empty file to all but the last byte.
    for (size_t size = 0; size < file.size(); ++size) {
        SCOPED_TRACE(size);
        // A copy of the prefix alone, so a read past it is a sanitizer error. Rows fail
        // where CPngIO::Decode fails.
        const Bytes prefix(file.begin(), file.begin() + static_cast<long>(size));
        CPngRows rows;
        bool ok = rows.Open(prefix.data(), prefix.size(), error, nullptr, &reason);
        // Rows are read one at a time until the last row or the first failure.
        while (ok && rows.RowsRead() < rows.Height())
            ok = rows.Read(&out, 1, error, &reason);
        // libspng does not read the CRC of the empty IEND chunk: a file cut there is
        // whole for Decode, and for the rows.
        CImageError::IOError decodeError = CImageError::IOERR_NONE;
        ImagePtr cut(CPngIO::Decode(prefix.data(), prefix.size(), decodeError, nullptr, nullptr));
        // The reader and Decode must agree on each prefix: both succeed or both fail.
        EXPECT_EQ(ok, cut != nullptr);
        if (ok)
            continue;
        // A failure must be reported as a format error with a reason beginning "PNG: ".
        EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT);
        EXPECT_EQ(reason.rfind("PNG: ", 0), 0u) << reason;
        EXPECT_FALSE(rows.Read(&out, 1, error, &reason)); // and stays stopped
    }
}

TEST(PngRows, OpenFileFailsAsLoadDoes)
{
    TempFolder dir;
    // A missing file, a file in a missing folder, and a folder in place of a file.
    const std::filesystem::path paths[] = {dir / "missing.png", dir.path / "no-folder" / "a.png", dir.path};
    for (std::filesystem::path const& path : paths) {
        SCOPED_TRACE(path.string());
        CImageError::IOError loadError = CImageError::IOERR_NONE, rowsError = CImageError::IOERR_NONE;
        std::string loadReason, rowsReason;
        ImagePtr image(CPngIO::Load(CString(path.c_str()), loadError, nullptr, &loadReason));
        EXPECT_EQ(image, nullptr);
        CPngRows rows;
        EXPECT_FALSE(rows.OpenFile(CString(path.c_str()), rowsError, nullptr, &rowsReason));
        // Opening rows from a path must fail with exactly the error and reason that Load gives.
        EXPECT_EQ(rowsError, loadError);
        EXPECT_EQ(rowsReason, loadReason);
    }
}

// An 8000 x 8000 grey file (64 MB of pixels) written and read one row at a time: the
// process's peak resident size grows by far less than the image. ru_maxrss is a
// high-water mark, so this bounds the growth loosely (an earlier peak hides some).
TEST(PngRows, LargeFileStreamsInLittleMemory)
{
    // 8000 x 8000 one-byte pixels make 64,000,000 bytes. The pixel pattern below keeps 32 rows per
    // band and alternates columns by one; the top band is 7999 / 32 + 1 = 250, which still fits a
    // byte.
    const int side = 8000;
    // Horizontal bands: a file of a few hundred KB, so what the process holds beyond it
    // is the codec's working memory (the compressed bytes of a noisy picture would
    // count against the bound).
    auto pixel = [](int x, int y) { return static_cast<unsigned char>(y / 32 + (x & 1)); };
    // Peak size is sampled before the folder, the writer or the file exist, so all of their memory
    // counts as growth.
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    TempFolder dir;
    const std::filesystem::path path = dir / "large.png";
    {
        CImageError::IOError error = CImageError::IOERR_NONE;
        std::string reason;
        // The writer and its encoded bytes live only in this block and are freed before reading
        // starts.
        CPngRowWriter writer;
        ASSERT_TRUE(writer.Open(side, side, IM_GRAY, 0, PngWriteOptions{}, nullptr, error, &reason)) << reason;
        Bytes row(side);
        const unsigned char* in = row.data();
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x)
                row[static_cast<size_t>(x)] = pixel(x, y);
            ASSERT_TRUE(writer.Write(&in, 1, error, &reason)) << reason;
        }
        Bytes file;
        ASSERT_TRUE(writer.Finish(file, error, &reason)) << reason;
        // Under 1 MiB, which keeps the file small next to the bound checked at the end.
        EXPECT_LT(file.size(), size_t{1} << 20);

        // The temporary stream is closed, and so flushed, at the end of this statement, before
        // OpenFile reads the path.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    CImageError::IOError error = CImageError::IOERR_NONE;
    std::string reason;
    CPngRows rows;
    ASSERT_TRUE(rows.OpenFile(CString(path.c_str()), error, nullptr, &reason)) << reason;
    Bytes row(side);
    unsigned char* out = row.data();
    int wrong = 0;
    for (int y = 0; y < side; ++y) {
        ASSERT_TRUE(rows.Read(&out, 1, error, &reason)) << reason;
        // Every 97th column is checked: 83 samples per row, and the odd step lands on both even
        // and odd columns of the pattern.
        for (int x = 0; x < side; x += 97)
            wrong += row[static_cast<size_t>(x)] != pixel(x, y);
    }
    EXPECT_EQ(wrong, 0);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // ru_maxrss counts KiB on Linux, so this difference is the growth of the peak in KiB.
    const long grownKiB = after.ru_maxrss - before.ru_maxrss;
    // RecordProperty stores the figure in the test's XML report.
    RecordProperty("peak_growth_kib", static_cast<int>(grownKiB));
    std::printf("8000 x 8000 grey PNG written and read by rows: peak grew %ld KiB\n", grownKiB);
    // The bound is a quarter of the pixel bytes: 8000 x 8000 / 4 / 1024 = 15625 KiB.
    EXPECT_LT(grownKiB, long{side} * side / 4 / 1024);
}
