// CJpegIO: round trips in both modes it writes, quality, comment and density,
// CMYK files, refused modes, every truncation of a file, damaged and oversized
// headers, silence of libjpeg's messages, and the limits on hostile progressive files
// (pixel limit, working memory, number of scans).
#include "image/PixelLimit.h"
#include "io/image_helpers.h"
#include "jpeg/JpegIO.h"
#include "jpeg/jpeg_decode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <memory>

namespace {

// A smooth picture: JPEG keeps it within a few levels.
std::unique_ptr<CImage> Smooth(IMAGE_MODE mode, int w, int h)
{
    const int n = ModePlaneCount(mode);
    std::vector<unsigned char> px(static_cast<size_t>(w) * h * n);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < n; ++c) {
                const int t = (x * 2 + y + c * 40) % 256; // a triangle wave: no jumps
                px[(static_cast<size_t>(y) * w + x) * n + c] = static_cast<unsigned char>(60 + (t < 128 ? t : 255 - t));
            }
    return MakeImage(mode, w, h, px);
}

int MaxDifference(std::vector<unsigned char> const& a, std::vector<unsigned char> const& b)
{
    int worst = a.size() == b.size() ? 0 : 1000;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

// A small test encoder over libjpeg for what CJpegIO does not write: CMYK, dots per cm.
std::string EncodeWithLibjpeg(J_COLOR_SPACE space, int components, int w, int h, unsigned char const* pixel,
                              int densityUnit, int density)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = components;
    c.in_color_space = space;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 98, TRUE);
    c.density_unit = static_cast<UINT8>(densityUnit);
    c.X_density = c.Y_density = static_cast<UINT16>(density);
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(static_cast<size_t>(w) * components);
    for (int x = 0; x < w; ++x)
        std::copy(pixel, pixel + components, row.begin() + x * components);
    JSAMPROW r = row.data();
    for (int y = 0; y < h; ++y)
        jpeg_write_scanlines(&c, &r, 1);
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string bytes(reinterpret_cast<char*>(out), size);
    free(out);
    return bytes;
}

// A progressive file of a flat picture (mid grey, or mid grey with neutral chroma)
// with `scans` scans: first the DC scan of every component, then AC scans of one
// coefficient of one component each, by successive approximation (bits 10 and up
// first, then one bit at a time down to 0): 11 scans per coefficient, so up to
// 1 + 693 scans per component. Every scan covers every block of its component; a
// flat picture codes each AC scan as end-of-band runs of a few bytes.
std::string EncodeProgressive(int components, int w, int h, int scans)
{
    std::vector<jpeg_scan_info> script;
    for (int c = 0; c < components; ++c)
        script.push_back({1, {c, 0, 0, 0}, 0, 0, 0, 0});
    for (int c = 0; c < components; ++c)
        for (int k = 1; k < 64; ++k) {
            script.push_back({1, {c, 0, 0, 0}, k, k, 0, 10});
            for (int bit = 10; bit > 0; --bit)
                script.push_back({1, {c, 0, 0, 0}, k, k, bit, bit - 1});
        }
    if (static_cast<int>(script.size()) < scans)
        ADD_FAILURE() << "at most " << script.size() << " scans";
    script.resize(std::min<size_t>(script.size(), static_cast<size_t>(scans)));

    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = components;
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    for (int i = 0; i < c.num_components; ++i)
        c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1; // 4:4:4
    c.scan_info = script.data();
    c.num_scans = static_cast<int>(script.size());
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(static_cast<size_t>(w) * components, 128);
    JSAMPROW r = row.data();
    for (int y = 0; y < h; ++y)
        jpeg_write_scanlines(&c, &r, 1);
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string bytes(reinterpret_cast<char*>(out), size);
    free(out);
    return bytes;
}

// Rewrites the frame size of a file (SOF0 or SOF2: FF Cn, length, precision, height,
// width) without touching its scans.
std::string WithFrameSize(std::string bytes, unsigned w, unsigned h)
{
    size_t sof = bytes.find("\xFF\xC2");
    if (sof == std::string::npos)
        sof = bytes.find("\xFF\xC0");
    EXPECT_NE(sof, std::string::npos);
    if (sof == std::string::npos)
        return bytes;
    bytes[sof + 5] = static_cast<char>(h >> 8);
    bytes[sof + 6] = static_cast<char>(h);
    bytes[sof + 7] = static_cast<char>(w >> 8);
    bytes[sof + 8] = static_cast<char>(w);
    return bytes;
}

// A progressive grey file without a DC scan: `copies` copies of the first AC scan
// (coefficients 1 to 63) of a flat w x h picture, each a few end-of-band runs.
std::string AcScansWithoutDc(int w, int h, int copies)
{
    const std::string full = EncodeProgressive(1, w, h, 2); // DC scan, then AC 1..63
    // Markers never occur inside entropy-coded data (FF is stuffed as FF 00), so the
    // two scans start at their huffman tables (FF C4) and the file ends with FF D9.
    const size_t dc = full.find("\xFF\xC4");
    const size_t ac = full.find("\xFF\xC4", dc + 2);
    const size_t eoi = full.rfind("\xFF\xD9");
    EXPECT_TRUE(dc != std::string::npos && ac != std::string::npos && eoi != std::string::npos);
    std::string bytes = full.substr(0, dc);
    for (int i = 0; i < copies; ++i)
        bytes += full.substr(ac, eoi - ac);
    return bytes + "\xFF\xD9";
}

struct Decoded {
    ImagePtr image;
    CImageError::IOError error = CImageError::IOERR_NONE;
    jpeg_internal::Refusal why = jpeg_internal::Refusal::None;
};

Decoded Decode(std::string const& bytes)
{
    Decoded d;
    d.image.reset(jpeg_internal::DecodeMemory(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                              d.error, nullptr, d.why));
    return d;
}

// The crafted files of the limits below, also committed as regression inputs of the
// jpeg_load fuzz target and as its seeds (recipes beside them): set
// TESSERA_WRITE_JPEG_FIXTURES to a folder to write them there.
struct CraftedFile {
    const char* name;
    std::string (*make)();
};
const CraftedFile kCrafted[] = {
    // 16384 x 16384 4:4:4 colour, within the pixel limit: 1.5 GiB of coefficients.
    {"progressive-frame-beyond-working-memory.jpg",
     [] { return WithFrameSize(EncodeProgressive(3, 16, 16, 3), 16384, 16384); }},
    // 150 scans of an 8 x 8 grey picture.
    {"progressive-150-scans.jpg", [] { return EncodeProgressive(1, 8, 8, 150); }},
    // 60138 x 60138, beyond the pixel limit.
    {"progressive-frame-beyond-pixel-limit.jpg",
     [] { return WithFrameSize(EncodeProgressive(1, 8, 8, 2), 60138, 60138); }},
    // 8192 x 8192 grey, 20 AC scans of every block and no DC scan: 128 MiB of
    // coefficients walked 20 times by a 3 KB file.
    {"progressive-ac-before-dc.jpg", [] { return AcScansWithoutDc(8192, 8192, 20); }},
};

// Seeds of the jpeg_load fuzz target at the edges of the limits: each header is a
// few pixels from a limit, and its data ends after the first blocks.
struct EdgeFile {
    const char* name;
    std::string (*make)();
    jpeg_internal::Refusal why;
};
std::string FlatBaselineGrey()
{
    const unsigned char grey[1] = {128};
    return EncodeWithLibjpeg(JCS_GRAYSCALE, 1, 8, 8, grey, 0, 1);
}
const EdgeFile kEdges[] = {
    // 16384 x 16384 = 2^28 pixels, the default pixel limit.
    {"baseline-grey-at-pixel-limit.jpg", [] { return WithFrameSize(FlatBaselineGrey(), 16384, 16384); },
     jpeg_internal::Refusal::Damaged},
    {"baseline-grey-beyond-pixel-limit.jpg", [] { return WithFrameSize(FlatBaselineGrey(), 16384, 16385); },
     jpeg_internal::Refusal::PixelLimit},
    // 1440 x 1440 blocks of 128 bytes: 253 MiB, within the working memory with
    // libjpeg's other buffers; 1448 x 1448 blocks are not.
    {"progressive-grey-at-working-memory.jpg",
     [] { return WithFrameSize(EncodeProgressive(1, 8, 8, 2), 11520, 11520); }, jpeg_internal::Refusal::Damaged},
    {"progressive-grey-beyond-working-memory.jpg",
     [] { return WithFrameSize(EncodeProgressive(1, 8, 8, 2), 11584, 11584); }, jpeg_internal::Refusal::WorkingMemory},
};

} // namespace

TEST(JpegRegress, HeadersAtTheEdgesOfTheLimits)
{
    const char* folder = std::getenv("TESSERA_WRITE_JPEG_FIXTURES");
    for (EdgeFile const& e : kEdges) {
        const std::string bytes = e.make();
        if (folder)
            WriteFile(std::string(folder) + "/" + e.name, bytes);
        Decoded d = Decode(bytes);
        EXPECT_EQ(d.image, nullptr) << e.name;
        EXPECT_EQ(d.error, CImageError::IOERR_BAD_FORMAT) << e.name;
        EXPECT_EQ(d.why, e.why) << e.name;
    }
}

TEST(JpegRegress, CraftedFilesAreRefusedForTheirOwnReason)
{
    using jpeg_internal::Refusal;
    const Refusal expected[] = {Refusal::WorkingMemory, Refusal::TooManyScans, Refusal::PixelLimit, Refusal::Damaged};
    const char* folder = std::getenv("TESSERA_WRITE_JPEG_FIXTURES");
    for (size_t i = 0; i < std::size(kCrafted); ++i) {
        const std::string bytes = kCrafted[i].make();
        if (folder)
            WriteFile(std::string(folder) + "/" + kCrafted[i].name, bytes);
        EXPECT_LT(bytes.size(), 8000u) << kCrafted[i].name;
        Decoded d = Decode(bytes);
        EXPECT_EQ(d.image, nullptr) << kCrafted[i].name;
        EXPECT_EQ(d.error, CImageError::IOERR_BAD_FORMAT) << kCrafted[i].name;
        EXPECT_EQ(d.why, expected[i]) << kCrafted[i].name;
    }
}

// Progressive files at the edges of the scan limits: those within decode to their
// flat grey, one scan more is refused before that scan is read.
TEST(JpegRegress, ScanCountAndScanWorkAreBounded)
{
    using jpeg_internal::Refusal;
    const int maxScans = jpeg_internal::kMaxScans;
    struct {
        int components, w, h, scans;
        Refusal why;
    } cases[] = {
        {3, 16, 16, 3, Refusal::None}, // DC scans only
        {1, 8, 8, maxScans, Refusal::None},
        {1, 8, 8, maxScans + 1, Refusal::TooManyScans},
        {3, 64, 48, maxScans, Refusal::None},
        // 3 x 65536 blocks, each scan 65536: the floor of 2^22 blocks allows 64 scans.
        {3, 2048, 2048, 64, Refusal::None},
        {3, 2048, 2048, 65, Refusal::TooManyScans},
        // 262144 blocks: 16 scans of every block, not 17.
        {1, 4096, 4096, 16, Refusal::None},
        {1, 4096, 4096, 17, Refusal::TooManyScans},
    };
    for (auto const& c : cases) {
        Decoded d = Decode(EncodeProgressive(c.components, c.w, c.h, c.scans));
        SCOPED_TRACE(testing::Message() << c.components << " x " << c.w << "x" << c.h << ", " << c.scans << " scans");
        EXPECT_EQ(d.why, c.why);
        if (c.why != Refusal::None) {
            EXPECT_EQ(d.image, nullptr);
            EXPECT_EQ(d.error, CImageError::IOERR_BAD_FORMAT);
            continue;
        }
        ASSERT_NE(d.image, nullptr);
        EXPECT_EQ(d.image->Width(), c.w);
        EXPECT_EQ(d.image->Height(), c.h);
        EXPECT_EQ(d.image->GetMode(), c.components == 1 ? IM_GRAY : IM_RGB);
        EXPECT_NEAR(d.image->StoreRow(c.h - 1)[0], 128, 1);
    }
}

// The frame size is compared with the process-wide limit before anything is
// allocated; a baseline file is held to it as a progressive one is.
TEST(JpegRegress, FrameBeyondALoweredPixelLimitIsRefused)
{
    auto image = Smooth(IM_RGB, 100, 60);
    TempFolder dir;
    CImageError::IOError error;
    ASSERT_TRUE(CJpegIO::Save(CString(dir / "a.jpg"), *image, 80, error, CString()));
    const std::string bytes = ReadFile(dir / "a.jpg");
    CPixelLimit::Set(100 * 60 - 1);
    Decoded refused = Decode(bytes);
    CPixelLimit::Set(100 * 60);
    Decoded allowed = Decode(bytes);
    CPixelLimit::Set(0);
    EXPECT_EQ(refused.image, nullptr);
    EXPECT_EQ(refused.error, CImageError::IOERR_BAD_FORMAT);
    EXPECT_EQ(refused.why, jpeg_internal::Refusal::PixelLimit);
    EXPECT_NE(allowed.image, nullptr);
}

TEST(JpegRoundTrip, GreyAndRgbKeepPixelsDpiAndComment)
{
    TempFolder dir;
    for (IMAGE_MODE mode : {IM_GRAY, IM_RGB}) {
        auto image = Smooth(mode, 301, 67);
        image->SetDpi(300);
        CImageError::IOError error = CImageError::IOERR_BAD_PATH;
        ASSERT_TRUE(CJpegIO::Save(CString(dir / "a.jpg"), *image, 95, error, CString("made by a test")));
        EXPECT_EQ(error, CImageError::IOERR_NONE);
        CString text;
        ImagePtr back(CJpegIO::Load(CString(dir / "a.jpg"), error, &text));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(error, CImageError::IOERR_NONE);
        EXPECT_EQ(back->GetMode(), mode);
        EXPECT_EQ(back->Width(), 301);
        EXPECT_EQ(back->Height(), 67);
        EXPECT_EQ(back->GetDpi(), 300.0);
        EXPECT_EQ(text, "made by a test");
        EXPECT_LE(MaxDifference(Pixels(*back), Pixels(*image)), 6);
        // A null text pointer is fine; an empty text writes no comment.
        ImagePtr again(CJpegIO::Load(CString(dir / "a.jpg"), error, nullptr));
        EXPECT_NE(again, nullptr);
        image->SetDpi(0);
        ASSERT_TRUE(CJpegIO::Save(CString(dir / "b.jpg"), *image, 95, error, CString()));
        text = "stale";
        ImagePtr plain(CJpegIO::Load(CString(dir / "b.jpg"), error, &text));
        ASSERT_NE(plain, nullptr);
        EXPECT_EQ(text, "");
        EXPECT_EQ(plain->GetDpi(), 0.0);
    }
}

TEST(JpegSave, QualityOutOfRangeMeansSeventyFive)
{
    TempFolder dir;
    auto image = RandomImage(IM_RGB, 64, 64, 3);
    CImageError::IOError error;
    ASSERT_TRUE(CJpegIO::Save(CString(dir / "q75.jpg"), *image, 75, error, CString()));
    const std::string reference = ReadFile(dir / "q75.jpg");
    for (int q : {0, -5, 101, 1000}) {
        ASSERT_TRUE(CJpegIO::Save(CString(dir / "q.jpg"), *image, q, error, CString()));
        EXPECT_EQ(ReadFile(dir / "q.jpg"), reference) << q;
    }
    ASSERT_TRUE(CJpegIO::Save(CString(dir / "q1.jpg"), *image, 1, error, CString()));
    ASSERT_TRUE(CJpegIO::Save(CString(dir / "q100.jpg"), *image, 100, error, CString()));
    EXPECT_LT(ReadFile(dir / "q1.jpg").size(), reference.size());
    EXPECT_GT(ReadFile(dir / "q100.jpg").size(), reference.size());
}

TEST(JpegSave, OtherModesAreRefusedAndNothingIsWritten)
{
    TempFolder dir;
    const IMAGE_MODE modes[] = {IM_INDEXED,         IM_HLS,           IM_HSV, IM_GRAY16, IM_RGB16, IM_YCC,
                                IM_GRAY | IM_ALPHA, IM_RGB | IM_ALPHA};
    for (IMAGE_MODE mode : modes) {
        CImage image(mode, 4, 4, 72);
        CImageError::IOError error = CImageError::IOERR_NONE;
        EXPECT_FALSE(CJpegIO::Save(CString(dir / "x.jpg"), image, 75, error, CString()));
        EXPECT_EQ(error, CImageError::IOERR_UNSUPPORTED_MODE) << mode;
    }
    CImage empty(IM_RGB, 0, 0, 72);
    CImageError::IOError error = CImageError::IOERR_NONE;
    EXPECT_FALSE(CJpegIO::Save(CString(dir / "x.jpg"), empty, 75, error, CString()));
    EXPECT_TRUE(dir.Entries().empty());
}

TEST(JpegSave, UnwritableTargetGivesCreateFailed)
{
    TempFolder dir;
    auto image = RandomImage(IM_GRAY, 4, 4, 1);
    CImageError::IOError error = CImageError::IOERR_NONE;
    EXPECT_FALSE(CJpegIO::Save(CString(dir / "missing/x.jpg"), *image, 75, error, CString()));
    EXPECT_EQ(error, CImageError::IOERR_CREATE_FAILED);
    std::filesystem::create_directory(dir / "folder.jpg");
    EXPECT_FALSE(CJpegIO::Save(CString(dir / "folder.jpg"), *image, 75, error, CString()));
    EXPECT_EQ(error, CImageError::IOERR_CREATE_FAILED);
}

TEST(JpegLoad, CmykAndDotsPerCentimetre)
{
    TempFolder dir;
    // Adobe CMYK (libjpeg writes the Adobe marker): stored values are inverted inks.
    const unsigned char cmyk[4] = {255, 0, 255, 200};
    WriteFile(dir / "cmyk.jpg", EncodeWithLibjpeg(JCS_CMYK, 4, 24, 16, cmyk, 0, 1));
    CImageError::IOError error;
    ImagePtr image(CJpegIO::Load(CString(dir / "cmyk.jpg"), error, nullptr));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetMode(), IM_RGB);
    const auto px = Pixels(*image);
    EXPECT_NEAR(px[0], 200, 2);
    EXPECT_NEAR(px[1], 0, 2);
    EXPECT_NEAR(px[2], 200, 2);

    const unsigned char grey[1] = {77};
    WriteFile(dir / "grey.jpg", EncodeWithLibjpeg(JCS_GRAYSCALE, 1, 9, 9, grey, 2, 100));
    image.reset(CJpegIO::Load(CString(dir / "grey.jpg"), error, nullptr));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetMode(), IM_GRAY);
    EXPECT_DOUBLE_EQ(image->GetDpi(), 254.0); // 100 dots per cm
    EXPECT_NEAR(Pixels(*image)[40], 77, 1);
    WriteFile(dir / "aspect.jpg", EncodeWithLibjpeg(JCS_GRAYSCALE, 1, 9, 9, grey, 0, 1));
    image.reset(CJpegIO::Load(CString(dir / "aspect.jpg"), error, nullptr));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetDpi(), 0.0); // aspect ratio only
}

TEST(JpegLoad, EveryTruncationIsBadFormat)
{
    TempFolder dir;
    auto image = Smooth(IM_RGB, 40, 24);
    CImageError::IOError error;
    ASSERT_TRUE(CJpegIO::Save(CString(dir / "full.jpg"), *image, 80, error, CString("c")));
    const std::string full = ReadFile(dir / "full.jpg");
    for (size_t n = 0; n < full.size(); ++n) {
        WriteFile(dir / "cut.jpg", full.substr(0, n));
        error = CImageError::IOERR_NONE;
        ImagePtr cut(CJpegIO::Load(CString(dir / "cut.jpg"), error, nullptr));
        EXPECT_EQ(cut, nullptr) << n;
        EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT) << n;
    }
}

TEST(JpegLoad, DamagedDataNeverCrashesAndPrintsNothing)
{
    TempFolder dir;
    auto image = Smooth(IM_RGB, 64, 48);
    CImageError::IOError error;
    ASSERT_TRUE(CJpegIO::Save(CString(dir / "full.jpg"), *image, 80, error, CString()));
    const std::string full = ReadFile(dir / "full.jpg");
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    for (size_t i = 2; i < full.size(); i += 7) {
        std::string bad = full;
        bad[i] = static_cast<char>(bad[i] ^ 0x5A);
        WriteFile(dir / "bad.jpg", bad);
        ImagePtr loaded(CJpegIO::Load(CString(dir / "bad.jpg"), error, nullptr));
        if (!loaded)
            EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT);
        else
            EXPECT_EQ(error, CImageError::IOERR_NONE);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(JpegLoad, OversizedFrameIsRefusedBeforeDecoding)
{
    TempFolder dir;
    auto image = Smooth(IM_GRAY, 16, 16);
    CImageError::IOError error;
    ASSERT_TRUE(CJpegIO::Save(CString(dir / "small.jpg"), *image, 80, error, CString()));
    std::string bytes = ReadFile(dir / "small.jpg");
    // SOF0: FF C0, length, precision, height (2 bytes), width (2 bytes).
    const size_t sof = bytes.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    for (int i = 0; i < 4; ++i)
        bytes[sof + 5 + i] = static_cast<char>(0xEA); // 60138 x 60138
    WriteFile(dir / "huge.jpg", bytes);
    ImagePtr huge(CJpegIO::Load(CString(dir / "huge.jpg"), error, nullptr));
    EXPECT_EQ(huge, nullptr);
    EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT);
}

TEST(JpegLoad, MissingAndNonJpegFiles)
{
    TempFolder dir;
    CImageError::IOError error;
    EXPECT_EQ(CJpegIO::Load(CString(dir / "none.jpg"), error, nullptr), nullptr);
    EXPECT_EQ(error, CImageError::IOERR_NOT_FOUND);
    WriteFile(dir / "text.jpg", "plain text, not a JPEG file");
    EXPECT_EQ(CJpegIO::Load(CString(dir / "text.jpg"), error, nullptr), nullptr);
    EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT);
    std::filesystem::create_directory(dir / "d.jpg");
    EXPECT_EQ(CJpegIO::Load(CString(dir / "d.jpg"), error, nullptr), nullptr);
    EXPECT_EQ(error, CImageError::IOERR_OPEN_FAILED);
}
