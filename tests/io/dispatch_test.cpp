// Format dispatch: the path helpers, the extension table (case-blind, whole
// extensions only, dots in folder names), error codes, text hand-over and the
// ownership of loaded and converted images (checked by the sanitizers).
#include "io/IO.h"
#include "io/image_helpers.h"
#include "io/path_util.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Wraps the raw pointer that CIO::LoadImageA returns in an ImagePtr, so each test owns and frees
// every loaded image, and a failed load shows up as a null ImagePtr. The text pointer stays null
// unless a test wants the file's text handed over.
ImagePtr Load(std::string const& path, unsigned flags, CIO::IOError& error, CString* text = nullptr)
{
    return ImagePtr(CIO::LoadImageA(CString(path), flags, error, text));
}

// Every save goes through here with the same fixed 90 as the fourth argument, so only the path,
// flags and text vary between tests. Flags default to 0 and text to an empty CString.
bool Save(std::string const& path, CImage& image, CIO::IOError& error, unsigned flags = 0, CString text = CString())
{
    return CIO::SaveImage(CString(path), image, flags, 90, error, text);
}

} // namespace

// Only the last path component is split. The extension keeps its dot and the base name loses it.
// The folder keeps its trailing separator, and a drive colon counts as one. For example,
// "archive.tar.gz" gives ".gz" and "archive.tar", and "report." gives "." and "report".
TEST(PathHelpers, SplitTheFinalComponent)
{
    struct Case {
        const char* path;
        const char* ext;
        const char* base;
        const char* folder;
    } const cases[] = {
        {"C:\\pics\\photo.bmp", ".bmp", "photo", "C:\\pics\\"},
        {"C:\\img.old\\picture", "", "picture", "C:\\img.old\\"},
        {"/home/u/a.b/archive.tar.gz", ".gz", "archive.tar", "/home/u/a.b/"},
        {"photo", "", "photo", ""},
        {"out/report.", ".", "report", "out/"},
        {"C:name.Jpeg", ".Jpeg", "name", "C:"},
        {"", "", "", ""},
    };
    // Each expectation streams the path, so a failing case names its own input.
    for (auto const& c : cases) {
        EXPECT_EQ(iopath::PathExtension(c.path), c.ext) << c.path;
        EXPECT_EQ(iopath::PathBaseName(c.path), c.base) << c.path;
        EXPECT_EQ(iopath::PathFolder(c.path), c.folder) << c.path;
    }
}

// The table shows the extension match ignores case and uses the whole last extension. "a.tiff2"
// and "a.jpe" match nothing, "a.bmp.txt" is judged by ".txt", and a dot in a folder such as
// "dir.jpg/" does not count. GIF is open-only.
TEST(Dispatch, FileformatSupportedFollowsTheExtensionTable)
{
    struct Case {
        const char* name;
        bool open, save;
        // clang-format off
    } const cases[] = {
        {"a.bmp", true, true},   {"A.BMP", true, true},    {"a.jpg", true, true},     {"a.JPEG", true, true},
        {"a.gif", true, false},  {"anim.GIF", true, false}, {"a.tif", true, true},     {"a.Tiff", true, true},
        {"a.jpe", false, false}, {"a.png", false, false},  {"a", false, false},       {"a.bmp.txt", false, false},
        {"dir.jpg/a", false, false}, {"C:\\img.old\\picture", false, false}, {"a.tiff2", false, false},
    };
    // clang-format on
    for (auto const& c : cases) {
        // The second argument selects the column: true asks about opening, false about saving.
        EXPECT_EQ(CIO::FileformatSupported(c.name, true), c.open) << c.name;
        EXPECT_EQ(CIO::FileformatSupported(c.name, false), c.save) << c.name;
    }
}

TEST(Dispatch, JpegAndTiffNamesLoadWhateverTheCase)
{
    TempFolder dir;
    auto image = RandomImage(IM_RGB, 40, 30, 3);
    for (const char* name : {"PHOTO.JPG", "photo.Jpeg", "photo.jpeg", "scan.TIF", "scan.tiff"}) {
        // The error starts at a value other than IOERR_NONE, so the next check proves that Save
        // wrote IOERR_NONE rather than leaving the variable untouched.
        CIO::IOError error = CIO::IOERR_BAD_PATH;
        ASSERT_TRUE(Save(dir / name, *image, error)) << name;
        EXPECT_EQ(error, CIO::IOERR_NONE);
        ImagePtr back = Load(dir / name, 0, error);
        ASSERT_NE(back, nullptr) << name;
        EXPECT_EQ(error, CIO::IOERR_NONE);
        EXPECT_EQ(back->GetMode(), IM_RGB);
        EXPECT_EQ(back->Width(), 40);
    }
    // The same JPEG bytes under .jpe: no reader, file untouched.
    std::filesystem::copy_file(dir / "photo.jpeg", dir / "photo.jpe");
    // The error starts at IOERR_NONE, so IOERR_OPEN_FAILED can only come from the load. The bytes
    // are valid JPEG, but ".jpe" has no reader, so dispatch fails before reading them.
    CIO::IOError error = CIO::IOERR_NONE;
    EXPECT_EQ(Load(dir / "photo.jpe", 0, error), nullptr);
    EXPECT_EQ(error, CIO::IOERR_OPEN_FAILED);
}

TEST(Dispatch, DotsInFolderNamesDoNotMakeAnExtension)
{
    TempFolder dir;
    // The folder itself is named "img.jpg", while the file inside has no extension. Only the
    // folder part carries the image-like suffix.
    std::filesystem::create_directory(dir / "img.jpg");
    const std::string path = dir / "img.jpg/picture";
    WriteFile(path, "not an image");
    auto image = RandomImage(IM_RGB, 4, 4, 1);
    CIO::IOError error = CIO::IOERR_NONE;
    // Loading the extensionless file fails with IOERR_OPEN_FAILED, the same code as an unknown
    // extension, and its contents are never judged.
    EXPECT_EQ(Load(path, 0, error), nullptr);
    EXPECT_EQ(error, CIO::IOERR_OPEN_FAILED);
    const std::string fresh = dir / "img.jpg/fresh";
    // Saving to an extensionless name is refused with IOERR_UNSUPPORTED_MODE, and the exists check
    // below shows no file was created.
    EXPECT_FALSE(Save(fresh, *image, error));
    EXPECT_EQ(error, CIO::IOERR_UNSUPPORTED_MODE);
    EXPECT_FALSE(std::filesystem::exists(fresh));
}

TEST(Dispatch, GifCannotBeSavedAndNothingIsCreated)
{
    TempFolder dir;
    auto image = RandomImage(IM_INDEXED, 4, 4, 1);
    CIO::IOError error = CIO::IOERR_NONE;
    EXPECT_FALSE(Save(dir / "anim.gif", *image, error));
    EXPECT_EQ(error, CIO::IOERR_UNSUPPORTED_MODE);
    // An empty folder shows the refused GIF save left no partial or temporary file behind.
    EXPECT_TRUE(dir.Entries().empty());
}

TEST(Dispatch, MissingFilesAndFoldersGiveTheirCodes)
{
    TempFolder dir;
    // Both the JPEG and the TIFF reader are checked. A missing file in an existing folder gives
    // IOERR_NOT_FOUND, and a missing folder gives IOERR_BAD_PATH.
    for (const char* name : {"none.jpg", "none.tif"}) {
        CIO::IOError error = CIO::IOERR_NONE;
        EXPECT_EQ(Load(dir / name, 0, error), nullptr);
        EXPECT_EQ(error, CIO::IOERR_NOT_FOUND) << name;
        EXPECT_EQ(Load(dir / (std::string("missing/") + name), 0, error), nullptr);
        EXPECT_EQ(error, CIO::IOERR_BAD_PATH) << name;
    }
}

TEST(Dispatch, LoadConvertsUnderTheFlagsAndHandsTextOver)
{
    TempFolder dir;
    auto grey = RandomImage(IM_GRAY16 | IM_ALPHA, 300, 20, 9);
    CIO::IOError error = CIO::IOERR_NONE;
    // Grey with alpha at 16 bits, plus a description, is saved as TIFF so the later loads have
    // both a mode to convert and a text to hand over.
    ASSERT_TRUE(Save(dir / "g.tif", *grey, error, 0, CString("a description")));

    // The text is preset to "stale" to prove that Load overwrites it rather than appending or
    // leaving it.
    CString text("stale");
    ImagePtr same = Load(dir / "g.tif", IOF_BMP_RLE, error, &text);
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(same->GetMode(), IM_GRAY16 | IM_ALPHA); // IOF_BMP_RLE changes nothing
    EXPECT_EQ(text, "a description");
    // Equal pixel buffers show the TIFF round trip is exact at 16 bits with alpha.
    EXPECT_TRUE(Pixels(*same) == Pixels(*grey));

    // IOF_TO_RGB widens the grey channel to RGB and keeps the alpha channel.
    ImagePtr rgb = Load(dir / "g.tif", IOF_TO_RGB, error);
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(error, CIO::IOERR_NONE);
    EXPECT_EQ(rgb->GetMode(), IM_RGB | IM_ALPHA);
    // Under IOF_HUE_TO_RGB the test expects plain IM_GRAY, with neither the alpha nor the 16-bit
    // depth.
    ImagePtr narrowed = Load(dir / "g.tif", IOF_HUE_TO_RGB, error);
    ASSERT_NE(narrowed, nullptr);
    EXPECT_EQ(narrowed->GetMode(), IM_GRAY);

    // Already RGB: the reader's image comes back unconverted.
    auto colour = RandomImage(IM_RGB, 8, 8, 2);
    ASSERT_TRUE(Save(dir / "c.tif", *colour, error));
    ImagePtr back = Load(dir / "c.tif", IOF_TO_RGB, error);
    ASSERT_NE(back, nullptr);
    // Equal pixel buffers show no conversion step touched an image that was already RGB.
    EXPECT_TRUE(Pixels(*back) == Pixels(*colour));
}

TEST(Dispatch, FailedSaveLeavesTheExistingFileAsItWas)
{
    TempFolder dir;
    const std::string path = dir / "keep.jpg";
    // The file is given known bytes first, so the comparison after the refused save can show they
    // are unchanged.
    WriteFile(path, "previous content");
    auto wide = RandomImage(IM_RGB16, 4, 4, 1);
    CIO::IOError error = CIO::IOERR_NONE;
    // A JPEG save of a 16-bit RGB image is refused with IOERR_UNSUPPORTED_MODE.
    EXPECT_FALSE(Save(path, *wide, error));
    EXPECT_EQ(error, CIO::IOERR_UNSUPPORTED_MODE);
    EXPECT_EQ(ReadFile(path), "previous content");
    // The folder holds exactly one entry, so no temporary or renamed file is left beside the
    // original.
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"keep.jpg"});
}

TEST(Dispatch, BmpLoadsThroughTheBmpReaderAndRefusesUnwritableModes)
{
    TempFolder dir;
    auto image = RandomImage(IM_RGB, 33, 17, 4);
    CIO::IOError error = CIO::IOERR_NONE;
    // The upper-case ".BMP" is enough to select the BMP writer and reader, and the pixel
    // comparison below shows the round trip is exact for RGB.
    ASSERT_TRUE(Save(dir / "p.BMP", *image, error));
    ImagePtr back = Load(dir / "p.BMP", 0, error);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetMode(), IM_RGB);
    EXPECT_TRUE(Pixels(*back) == Pixels(*image));

    auto hls = RandomImage(IM_HLS, 4, 4, 1);
    // The BMP writer refuses an HLS image with IOERR_UNSUPPORTED_MODE.
    EXPECT_FALSE(Save(dir / "h.bmp", *hls, error));
    EXPECT_EQ(error, CIO::IOERR_UNSUPPORTED_MODE);
}

TEST(Dispatch, LoadDibReadsAnInfoHeaderAtTheFilePosition)
{
    TempFolder dir;
    auto image = RandomImage(IM_INDEXED, 9, 5, 4);
    CLut lut;
    // The palette is a ramp from blue to red, so every index maps to a distinct colour when it is
    // expanded.
    for (unsigned i = 0; i < 256; ++i)
        lut[i] = LutColor{static_cast<unsigned char>(i), 0, static_cast<unsigned char>(255 - i)};
    image->SetLut(lut);
    CIO::IOError error = CIO::IOERR_NONE;
    ASSERT_TRUE(Save(dir / "d.bmp", *image, error));
    CFile file;
    ASSERT_TRUE(file.Open((dir / "d.bmp").c_str(), CFile::modeRead));
    // LoadDIB starts reading at the file's current position, so the file must be positioned at the
    // info header before the call.
    file.Seek(14, CFile::begin); // past the file header
    // IOF_TO_RGB expands the indexed pixels through the palette, which is why the mode checked
    // below is IM_RGB.
    ImagePtr dib(CIO::LoadDIB(file, IOF_TO_RGB, error));
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(error, CIO::IOERR_NONE);
    EXPECT_EQ(dib->GetMode(), IM_RGB);
    // LoadDIB leaves the CFile open, and closing it stays the caller's job.
    EXPECT_TRUE(file.IsOpen());
}
