// Writing BMP files: headers, rows, RLE8 runs, round trips, failures and atomic saves.
#include "BmpBuilder.h"

#include "bmp/rle.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace bmptest;

namespace {

// Saves through the path overload into a fresh temporary folder and returns the whole file. The
// error starts as IOERR_BAD_PATH, so the check below proves that Save overwrote it with IOERR_NONE
// rather than leaving the passed-in value.
Bytes SaveBytes(CImage& image, bool rle)
{
    TempFolder dir;
    CImageError::IOError error = CImageError::IOERR_BAD_PATH;
    EXPECT_TRUE(CBmpIO::Save(CString((dir / "out.bmp").c_str()), image, rle, error));
    EXPECT_EQ(error, CImageError::IOERR_NONE);
    return ReadFile(dir / "out.bmp");
}

// The pixel data of a saved one-row 8-bit image.
Bytes Rle8Of(Bytes const& row)
{
    CLut lut;
    lut[255] = LutColor{1, 2, 3};
    ImagePtr image = MakeImage(IM_INDEXED, static_cast<int>(row.size()), 1, row);
    image->SetLut(lut);
    Bytes file = SaveBytes(*image, true);
    // The slice starts at the pixel-data offset stored at byte 10, so the result holds only the
    // RLE8 stream, whatever the size of the colour table before it.
    return Bytes(file.begin() + Get32(file, 10), file.end());
}

} // namespace

// The expected size is 14-byte file header + 40-byte info header + 256 four-byte table entries + 2
// rows padded to 4 bytes: 14 + 40 + 1024 + 8 = 1086, with pixels starting at 14 + 40 + 1024 =
// 1078.
TEST(BmpWrite, GreyImageHeaderAndSizes)
{
    ImagePtr image = MakeImage(IM_GRAY, 2, 2, {1, 2, 3, 4});
    Bytes file = SaveBytes(*image, false);
    ASSERT_EQ(file.size(), 1086u);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(Get32(file, 2), 1086u);
    EXPECT_EQ(Get32(file, 10), 1078u);
    EXPECT_EQ(Get32(file, 14), 40u);
    EXPECT_EQ(Get16(file, 26), 1);
    EXPECT_EQ(Get16(file, 28), 8);
    // Compression 0 means uncompressed, and the image size at 34 is 8, two padded 4-byte rows; 256
    // colours are used and 0 are marked important.
    EXPECT_EQ(Get32(file, 30), 0u);
    EXPECT_EQ(Get32(file, 34), 8u);
    EXPECT_EQ(Get32(file, 46), 256u);
    EXPECT_EQ(Get32(file, 50), 0u);
    // A grey image gets an identity table stored blue, green, red, reserved, so entry 200 starts
    // with 200 and ends with 0.
    EXPECT_EQ(file[54 + 4 * 200], 200);
    EXPECT_EQ(file[54 + 4 * 200 + 3], 0);
    // Bottom row first, padded to 4 bytes.
    EXPECT_EQ(Bytes(file.begin() + 1078, file.end()), (Bytes{3, 4, 0, 0, 1, 2, 0, 0}));
}

TEST(BmpWrite, RgbRowsAreBlueGreenRedPadded)
{
    // One pixel wide and two rows high: each 3-byte row pads to 4, rows go bottom first, and each
    // pixel is written blue, green, red, so the lower pixel (4,5,6) leads as 6,5,4.
    ImagePtr image = MakeImage(IM_RGB, 1, 2, {1, 2, 3, 4, 5, 6});
    // Both flag values are run because a 24-bit save ignores the RLE request and keeps compression
    // 0.
    for (bool rle : {false, true}) {
        Bytes file = SaveBytes(*image, rle);
        EXPECT_EQ(Get16(file, 28), 24);
        EXPECT_EQ(Get32(file, 30), 0u) << "RGB is never compressed";
        EXPECT_EQ(Get32(file, 46), 0u);
        // With no colour table, the pixels follow the 54 header bytes directly.
        EXPECT_EQ(Get32(file, 10), 54u);
        EXPECT_EQ(Bytes(file.begin() + 54, file.end()), (Bytes{6, 5, 4, 0, 3, 2, 1, 0}));
    }
}

TEST(BmpWrite, IndexedTableIsTheImagesColourCount)
{
    ImagePtr image = MakeImage(IM_INDEXED, 3, 1, {0, 1, 2});
    CLut lut;
    for (int i = 0; i < 16; ++i)
        lut[i] = LutColor{static_cast<uint8_t>(i), 100, 200};
    image->SetLut(lut);
    Bytes file = SaveBytes(*image, false);
    // Only 16 entries are set, so 16 are written: data offset 54 + 16 × 4 = 118, colours used 16.
    EXPECT_EQ(Get32(file, 10), 118u);
    EXPECT_EQ(Get32(file, 46), 16u);
    EXPECT_EQ(file[54 + 4 * 15 + 2], 15); // red of entry 15
    EXPECT_EQ(file[54 + 4 * 15], 200);    // blue
}

TEST(BmpWrite, IndexedImageWithAnEmptyTableWritesTheWholeTable)
{
    // A table that counts no entries: a count of 0 in the file would mean 256 entries
    // to a reader, which would then take the pixels for the table. The stored entries
    // (all black here) are written whole, so the file reads back as the image shows.
    ImagePtr image = MakeImage(IM_INDEXED, 3, 1, {0, 1, 2});
    // Precondition: MakeImage gives an indexed image a table that counts zero colours.
    ASSERT_EQ(image->GetLut().GetColors(), 0);
    for (bool rle : {false, true}) {
        Bytes file = SaveBytes(*image, rle);
        // All 256 entries are written, 54 + 1024, and the count field says 256 rather than 0.
        EXPECT_EQ(Get32(file, 10), 54u + 1024u);
        EXPECT_EQ(Get32(file, 46), 256u);
        CImageError::IOError error = CImageError::IOERR_NOT_FOUND;
        ImagePtr back = LoadBytes(file, error);
        ASSERT_TRUE(back) << rle;
        EXPECT_EQ(error, CImageError::IOERR_NONE);
        EXPECT_EQ(back->GetMode(), IM_GRAY); // 256 black entries: a grey table
        EXPECT_EQ(Pixels(*back), (Bytes{0, 0, 0}));
    }
}

TEST(BmpWrite, ResolutionInPixelsPerMetre)
{
    // DPI becomes pixels per metre by dividing by 0.0254 and dropping the fraction: 96 gives
    // 3779.5 → 3779, 72 gives 2834.6 → 2834, and 96.01200000000001 just reaches 3780. Values past
    // the signed 32-bit range clamp to 0x7FFFFFFF or 0x80000000, and NaN writes 0.
    const struct {
        double dpi;
        uint32_t ppm;
    } cases[] = {{96, 3779},          {72, 2834},           {0, 0},           {96.01200000000001, 3780},
                 {1e300, 0x7FFFFFFF}, {-1e300, 0x80000000}, {std::nan(""), 0}};
    for (auto c : cases) {
        ImagePtr image = MakeImage(IM_RGB, 1, 1, {0, 0, 0}, c.dpi);
        Bytes file = SaveBytes(*image, false);
        // The horizontal field at 38 and the vertical field at 42 get the same value.
        EXPECT_EQ(Get32(file, 38), c.ppm) << c.dpi;
        EXPECT_EQ(Get32(file, 42), c.ppm) << c.dpi;
    }
}

TEST(BmpWrite, EveryResolutionFromZeroTo40000RoundTrips)
{
    // Through the stream overloads, one 1 x 1 bitmap rewritten in place.
    TempFolder dir;
    BmpBuilder b;
    // Without the file header the builder emits the info header onward, as the stream overloads
    // read and write it, so the horizontal resolution sits at 38 − 14 = 24.
    b.fileHeader = false;
    b.Rows({{0, 0, 0}});
    CFile file;
    ASSERT_TRUE(file.Open((dir / "d").c_str(), CFile::modeCreate | CFile::modeReadWrite));
    // Every integer ppm from 0 to 40000 must survive ppm → dpi → ppm unchanged.
    for (int32_t ppm = 0; ppm <= 40000; ++ppm) {
        b.ppm = ppm;
        Bytes dib = b.Build();
        // The same file is rewritten on each pass. The bitmap's length does not depend on ppm, so
        // each write covers the previous one exactly.
        file.SeekToBegin();
        file.Write(dib.data(), static_cast<UINT>(dib.size()));
        file.SeekToBegin();
        CImageError::IOError error = CImageError::IOERR_NOT_FOUND;
        ImagePtr image(CBmpIO::Load(file, error));
        ASSERT_TRUE(image) << ppm;
        file.SeekToBegin();
        ASSERT_TRUE(CBmpIO::Save(file, *image, false, error));
        unsigned char field[4];
        file.Seek(24, CFile::begin);
        ASSERT_EQ(file.Read(field, 4), 4u);
        ASSERT_EQ(Get32(Bytes(field, field + 4), 0), static_cast<uint32_t>(ppm));
    }
}

TEST(BmpWrite, FindRunSplitsRowsAsDocumented)
{
    // Each case is the first run FindRun takes from the row. No literal shorter than 3 is
    // returned, because RLE8 codes 0,1 and 0,2 are escapes. So {1,2} and {1,2,2} start with a
    // repeat of 1, and in "abeef" the literal takes three bytes, running into the e pair.
    const struct {
        Bytes row;
        bool repeat;
        int length;
    } cases[] = {
        {{5}, true, 1},
        {{1, 2}, true, 1},
        {{1, 2, 2}, true, 1},
        {{5, 5, 5, 5, 7}, true, 4},
        {{1, 2, 3, 4}, false, 4},
        {{1, 2, 3}, false, 3},
        {{'a', 'b', 'e', 'e', 'f'}, false, 3},
    };
    for (auto const& c : cases) {
        bmp::Run run = bmp::FindRun(c.row.data(), static_cast<int>(c.row.size()));
        EXPECT_EQ(run.repeat, c.repeat) << c.row.size();
        EXPECT_EQ(run.length, c.length) << c.row.size();
    }
    Bytes same(300, 9);
    // The one-byte count caps runs at 255, whether repeated or literal; a shorter row ends the run
    // at its own length, here 45.
    EXPECT_EQ(bmp::FindRun(same.data(), 300).length, 255);
    EXPECT_EQ(bmp::FindRun(same.data(), 45).length, 45);
    Bytes ramp(300);
    for (int i = 0; i < 300; ++i)
        ramp[i] = static_cast<uint8_t>(i);
    bmp::Run run = bmp::FindRun(ramp.data(), 300);
    EXPECT_FALSE(run.repeat);
    EXPECT_EQ(run.length, 255);
}

TEST(BmpWrite, Rle8RowEncodings)
{
    const struct {
        Bytes row;
        Bytes data;
    } cases[] = {
        {{5, 5, 5, 5, 7}, {4, 5, 1, 7, 0, 0, 0, 1}},
        {{1, 2, 3, 4}, {0, 4, 1, 2, 3, 4, 0, 0, 0, 1}},
        {{1, 2, 3}, {0, 3, 1, 2, 3, 0, 0, 0, 0, 1}},
        {{1, 2, 2}, {1, 1, 2, 2, 0, 0, 0, 1}},
        {{1, 2}, {1, 1, 1, 2, 0, 0, 0, 1}},
        {{'a', 'b', 'e', 'e', 'f'}, {0, 3, 'a', 'b', 'e', 0, 1, 'e', 1, 'f', 0, 0, 0, 1}},
    };
    for (auto const& c : cases)
        EXPECT_EQ(Rle8Of(c.row), c.data);
    Bytes data = Rle8Of(Bytes(300, 4));
    // 300 equal bytes split at the 255 cap into 255 + 45.
    EXPECT_EQ(data, (Bytes{255, 4, 45, 4, 0, 0, 0, 1}));
}

TEST(BmpWrite, Rle8FileHeaderCountsTheEncodedBytes)
{
    ImagePtr image = MakeImage(IM_GRAY, 4, 1, {7, 7, 7, 7});
    Bytes file = SaveBytes(*image, true);
    // Compression 1 is RLE8, which is also used for 8-bit grey.
    EXPECT_EQ(Get32(file, 30), 1u);
    EXPECT_EQ(Get32(file, 34), 4u) << "image size is the uncompressed size";
    // The file-size field counts the encoded bytes, 1078 + 6, not the uncompressed size.
    EXPECT_EQ(Get32(file, 2), file.size());
    EXPECT_EQ(Bytes(file.begin() + 1078, file.end()), (Bytes{4, 7, 0, 0, 0, 1}));
}

TEST(BmpWrite, RoundTripsEveryWritableMode)
{
    const struct {
        IMAGE_MODE mode;
        int width, height;
        bool runs; // content with long runs rather than noise
    } cases[] = {
        {IM_GRAY, 1, 1, false},    {IM_GRAY, 7, 3, false},      {IM_GRAY, 300, 301, true},
        {IM_INDEXED, 5, 2, false}, {IM_INDEXED, 33, 300, true}, {IM_INDEXED, 260, 9, false},
        {IM_RGB, 1, 1, false},     {IM_RGB, 13, 257, false},    {IM_RGB, 5, 3, true},
    };
    for (auto const& c : cases) {
        // Widths 260 and 300 pass the 255 run cap and heights 257 and 301 pass 255 rows; the seed
        // comes from the size, so each case differs but repeats across runs.
        const size_t samples = static_cast<size_t>(c.width) * c.height * ModePlaneCount(c.mode);
        Bytes px = RandomBytes(samples, static_cast<uint32_t>(c.width * 31 + c.height));
        if (c.runs) {
            for (size_t i = 0; i < samples; ++i)
                px[i] = static_cast<uint8_t>(px[i] < 200 ? (i / 97) % 256 : px[i]);
        }
        ImagePtr image = MakeImage(c.mode, c.width, c.height, px, 300);
        CLut lut;
        for (int i = 0; i < 256; ++i)
            lut[i] = LutColor{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), 7};
        image->SetLut(lut);
        for (bool rle : {false, true}) {
            CImageError::IOError error = CImageError::IOERR_NOT_FOUND;
            ImagePtr back = LoadBytes(SaveBytes(*image, rle), error);
            ASSERT_TRUE(back) << c.mode << " " << c.width << "x" << c.height << " rle " << rle;
            EXPECT_EQ(back->GetMode(), c.mode);
            EXPECT_EQ(back->Width(), c.width);
            EXPECT_EQ(back->Height(), c.height);
            // 300 dpi is stored as 300 / 0.0254 = 11811.02 → 11811 ppm, which reads back as 11811
            // × 0.0254 = 299.9994, inside the 0.03 tolerance.
            EXPECT_NEAR(back->GetDpi(), 300, 0.03);
            EXPECT_EQ(Pixels(*back), px) << c.mode << " " << c.width << "x" << c.height << " rle " << rle;
        }
    }
}

TEST(BmpWrite, BlackAndWhiteIndexedImageReadsBackAsWritten)
{
    // A black-then-white table is no negative: index 0 reads black.
    ImagePtr image = MakeImage(IM_INDEXED, 4, 1, {0, 1, 1, 0});
    CLut lut;
    lut[0] = LutColor{0, 0, 0};
    lut[1] = LutColor{255, 255, 255};
    image->SetLut(lut);
    for (bool rle : {false, true}) {
        CImageError::IOError error;
        ImagePtr back = LoadBytes(SaveBytes(*image, rle), error);
        ASSERT_TRUE(back);
        // As in the next test, a table whose entries are all grey reads back in grey mode, each
        // pixel holding its entry's value.
        EXPECT_EQ(back->GetMode(), IM_GRAY);
        EXPECT_EQ(Pixels(*back), (Bytes{0, 255, 255, 0})) << rle;
    }
}

TEST(BmpWrite, IndexedImageWithGreyTableReadsBackGrey)
{
    ImagePtr image = MakeImage(IM_INDEXED, 3, 1, {0, 1, 2});
    CLut lut;
    lut[0] = LutColor{10, 10, 10};
    lut[1] = LutColor{20, 20, 20};
    lut[2] = LutColor{30, 30, 30};
    image->SetLut(lut);
    CImageError::IOError error;
    ImagePtr back = LoadBytes(SaveBytes(*image, false), error);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetMode(), IM_GRAY);
    EXPECT_EQ(Pixels(*back), (Bytes{10, 20, 30}));
}

// ---- failures and atomic saves ----

TEST(BmpWrite, RefusedModesLeaveNoFileAndKeepAnExistingOne)
{
    // Each of these modes is refused before anything is written. No file appears, an existing
    // target keeps its bytes, and no temporary is left beside it.
    for (IMAGE_MODE mode : {IM_GRAY16, IM_HLS, IM_RGB | IM_ALPHA, IM_GRAY | IM_ALPHA, IM_RGB16}) {
        CImage image(mode, 2, 2, 0);
        TempFolder dir;
        CImageError::IOError error = CImageError::IOERR_NONE;
        EXPECT_FALSE(CBmpIO::Save(CString((dir / "new.bmp").c_str()), image, false, error));
        EXPECT_EQ(error, CImageError::IOERR_UNSUPPORTED_MODE);
        EXPECT_TRUE(dir.Entries().empty());

        const Bytes old = {'o', 'l', 'd'};
        WriteFile(dir / "old.bmp", old);
        EXPECT_FALSE(CBmpIO::Save(CString((dir / "old.bmp").c_str()), image, true, error));
        EXPECT_EQ(error, CImageError::IOERR_UNSUPPORTED_MODE);
        EXPECT_EQ(ReadFile(dir / "old.bmp"), old);
        // Only old.bmp remains, so the refused save left no temporary name in the folder.
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"old.bmp"});

        // The stream overload writes nothing.
        CFile file;
        ASSERT_TRUE(file.Open((dir / "s").c_str(), CFile::modeCreate | CFile::modeReadWrite));
        EXPECT_FALSE(CBmpIO::Save(file, image, false, error));
        // The stream was opened empty, so a length of 0 shows that the mode check comes before the
        // first write.
        EXPECT_EQ(file.GetLength(), 0u);
    }
}

TEST(BmpWrite, SaveReplacesAnExistingFileWhole)
{
    TempFolder dir;
    WriteFile(dir / "a.bmp", Bytes(5000, 0xAB));
    // These permission bits must survive the save, so the replacement has to take the target's
    // mode.
    chmod((dir / "a.bmp").c_str(), 0640);
    ImagePtr image = MakeImage(IM_GRAY, 1, 1, {9});
    CImageError::IOError error;
    ASSERT_TRUE(CBmpIO::Save(CString((dir / "a.bmp").c_str()), *image, false, error));
    // The expected size is 14 + 40 + 1024 + 4 (one pixel padded to 4), so none of the 5000 old
    // bytes remain as a tail.
    EXPECT_EQ(ReadFile(dir / "a.bmp").size(), 1082u);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"a.bmp"});
    struct stat st;
    ASSERT_EQ(stat((dir / "a.bmp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(BmpWrite, CreateFailuresGiveCreateFailed)
{
    TempFolder dir;
    ImagePtr image = MakeImage(IM_GRAY, 1, 1, {9});
    CImageError::IOError error = CImageError::IOERR_NONE;
    // A missing parent folder and a path naming the folder itself both fail at creation.
    EXPECT_FALSE(CBmpIO::Save(CString((dir / "no/such/folder.bmp").c_str()), *image, false, error));
    EXPECT_EQ(error, CImageError::IOERR_CREATE_FAILED);
    EXPECT_FALSE(CBmpIO::Save(CString(dir.path.c_str()), *image, false, error));
    EXPECT_EQ(error, CImageError::IOERR_CREATE_FAILED);
}

namespace {

// A file object whose writes throw `cause` once `budget` bytes have been written.
class FailingWriteFile : public CFile {
public:
    FailingWriteFile(UINT budget, int cause) : budget_(budget), cause_(cause) {}
    // The budget counts across calls. A write that fits is subtracted and passed on to CFile, so a
    // write that uses the budget up exactly still succeeds, and the next nonempty write throws.
    void Write(const void* buffer, UINT count) override
    {
        if (count > budget_)
            throw CFileException(cause_);
        budget_ -= count;
        CFile::Write(buffer, count);
    }

private:
    UINT budget_;
    int cause_;
};

// The codes the writer gives for a failed write: a full disk is IOERR_NO_MEMORY, any
// other failure IOERR_CREATE_FAILED.
CImageError::IOError CodeOfCause(int cause)
{
    return cause == CFileException::diskFull ? CImageError::IOERR_NO_MEMORY : CImageError::IOERR_CREATE_FAILED;
}

} // namespace

TEST(BmpWrite, EveryWriteFailureOfTheStreamOverloadIsAnError)
{
    // 4 x 300 grey: info header (40 bytes), table (1024), then pixels.
    TempFolder dir;
    ImagePtr image = MakeImage(IM_GRAY, 4, 300, RandomBytes(4 * 300, 5));
    const struct {
        const char* what;
        UINT budget;
    } stages[] = {{"info header", 10}, {"colour table", 40 + 100}, {"pixels", 40 + 1024 + 100}};
    for (auto const& stage : stages) {
        for (int cause : {int(CFileException::diskFull), int(CFileException::generic), int(CFileException::hardIO)}) {
            for (bool rle : {false, true}) {
                FailingWriteFile file(stage.budget, cause);
                ASSERT_TRUE(file.Open((dir / "s").c_str(), CFile::modeCreate | CFile::modeReadWrite));
                CImageError::IOError error = CImageError::IOERR_NONE;
                EXPECT_FALSE(CBmpIO::Save(file, *image, rle, error)) << stage.what << " " << cause << " " << rle;
                EXPECT_EQ(error, CodeOfCause(cause)) << stage.what << " " << cause << " " << rle;
            }
        }
    }

    // A real full device: every write fails with ENOSPC.
    CFile full;
    // This part is skipped where /dev/full cannot be opened. Its ENOSPC must give the same code as
    // the diskFull cause.
    if (full.Open("/dev/full", CFile::modeWrite)) {
        CImageError::IOError error = CImageError::IOERR_NONE;
        EXPECT_FALSE(CBmpIO::Save(full, *image, false, error));
        EXPECT_EQ(error, CImageError::IOERR_NO_MEMORY);
    }
}

TEST(BmpWrite, FailedWritesKeepTheOldFileAndLeaveNoTemporary)
{
    // Each save runs in a child whose file size limit (RLIMIT_FSIZE, SIGXFSZ ignored)
    // makes a write fail with EFBIG part way: in the info header, the colour table or
    // the pixels. The child reports Save's result as its exit status.
    ImagePtr image = MakeImage(IM_GRAY, 4, 300, RandomBytes(4 * 300, 6));
    // The child's exit status carries the error code, so the expectation is EFBIG taken through
    // the same errno-to-cause mapping and CodeOfCause.
    const CImageError::IOError expected = CodeOfCause(CFileException::CauseFromErrno(EFBIG));
    const Bytes old = RandomBytes(3000, 7);
    // With the 14-byte file header, limit 20 falls in bytes 14–54 (info header), 200 in 54–1078
    // (table), and 2000 after 1078 (pixels).
    for (rlim_t limit : {20, 200, 2000}) {
        for (bool rle : {false, true}) {
            TempFolder dir;
            const std::string target = dir / "old.bmp";
            WriteFile(target, old);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of killing
                // the child.
                signal(SIGXFSZ, SIG_IGN);
                const struct rlimit small = {limit, limit};
                if (setrlimit(RLIMIT_FSIZE, &small) != 0)
                    _exit(100);
                CImageError::IOError error = CImageError::IOERR_NONE;
                const bool saved = CBmpIO::Save(CString(target.c_str()), *image, rle, error);
                // _exit skips atexit handlers and stdio flushes inherited from the test process.
                // Status 100 marks a setrlimit failure and 101 a save that succeeded.
                _exit(saved ? 101 : static_cast<int>(error));
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status)) << limit << " " << rle;
            EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(expected)) << limit << " " << rle;
            // The old bytes are intact and old.bmp is the only entry, so the failed write touched
            // neither the target nor left a temporary behind.
            EXPECT_EQ(ReadFile(target), old) << limit << " " << rle;
            EXPECT_EQ(dir.Entries(), std::vector<std::string>{"old.bmp"}) << limit << " " << rle;
        }
    }
}
