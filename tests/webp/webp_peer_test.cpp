// CWebpIO against the peers (Debian python3-pil and imagemagick, both over the same
// libwebp): files Pillow and ImageMagick write load with the pixels they decode
// themselves (exactly: one decoder, one answer), and what we write they read back,
// lossless exactly, lossy at quality 90 above 35 dB against the source, with our
// ICC, EXIF and XMP chunks.
#include "webp/WebpIO.h"

#include "WebpTestUtil.h"

#include <gtest/gtest.h>

using namespace webptest;

namespace {

// Writes one file of each kind Pillow makes and, beside each, <file>.raw: the RGBA
// samples of its first frame as Pillow decodes them. meta.webp also gets the ICC
// profile, EXIF block and XMP packet Pillow reads from it, as meta.icc/.exif/.xmp.
const char* const kPillowWrites = R"PY(
import random, sys
from PIL import Image, ImageCms
out = sys.argv[1]
random.seed(7)
W, H = 37, 23
def noise(mode):
    im = Image.new(mode, (W, H))
    n = len(mode)
    im.putdata([tuple(random.choice((0, 255, random.randrange(256))) if n == 4 and k == 3 else random.randrange(256)
                      for k in range(n)) for _ in range(W * H)])
    return im
def smooth(mode):
    g = Image.linear_gradient('L').resize((W, H))
    bands = [g, g.transpose(Image.Transpose.FLIP_LEFT_RIGHT), g.rotate(90)]
    if mode == 'RGBA':
        bands.append(g.transpose(Image.Transpose.FLIP_TOP_BOTTOM).point(lambda v: 64 + v // 2))
    return Image.merge(mode, bands)
def save(name, im, **kw):
    im.save(out + '/' + name, **kw)
    back = Image.open(out + '/' + name)
    back.load()
    open(out + '/' + name + '.raw', 'wb').write(back.convert('RGBA').tobytes())
    return back
save('lossy.webp', smooth('RGB'), quality=80)
save('lossless.webp', noise('RGB'), lossless=True)
save('alpha-lossless.webp', noise('RGBA'), lossless=True, exact=True)
save('alpha-lossy.webp', smooth('RGBA'), quality=90)
frames = [Image.new('RGBA', (40, 30), (0, 0, 0, 0)) for _ in range(3)]
frames[0].paste((200, 30, 40, 255), (10, 8, 30, 20))
frames[1].paste((20, 200, 40, 255), (0, 0, 40, 30))
frames[2].paste((20, 30, 200, 128), (4, 4, 36, 26))
frames[0].save(out + '/animated.webp', save_all=True, append_images=frames[1:], duration=100, lossless=True)
back = Image.open(out + '/animated.webp')
open(out + '/animated.webp.raw', 'wb').write(back.convert('RGBA').tobytes())
exif = Image.Exif()
exif[271] = 'Tessera'
icc = ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB')).tobytes()
xmp = b'<x:xmpmeta xmlns:x="adobe:ns:meta/"/>'
back = save('meta.webp', smooth('RGB'), lossless=True, icc_profile=icc, exif=exif.tobytes(), xmp=xmp)
for key, ext in (('icc_profile', 'icc'), ('exif', 'exif'), ('xmp', 'xmp')):
    open(out + '/meta.' + ext, 'wb').write(back.info[key])
)PY";

// Reads each file named on the command line and writes <file>.pillow.raw (RGBA
// samples), .icc, .exif and .xmp (the chunks, empty when absent) and .make (EXIF Make).
const char* const kPillowReads = R"PY(
import sys
from PIL import Image
for name in sys.argv[1:]:
    im = Image.open(name)
    im.load()
    open(name + '.pillow.raw', 'wb').write(im.convert('RGBA').tobytes())
    for key, ext in (('icc_profile', 'icc'), ('exif', 'exif'), ('xmp', 'xmp')):
        open(name + '.pillow.' + ext, 'wb').write(im.info.get(key) or b'')
    open(name + '.pillow.make', 'w').write(str(im.getexif().get(271, '')))
)PY";

// Pillow must report animated WebP support and ImageMagick must list a WEBP format; the && skips
// the ImageMagick query when Pillow already fails.
bool HavePeers()
{
    return Shell(Python() + " -c 'from PIL import features; assert features.check(\"webp_anim\")'") &&
           Shell("convert -list format | grep -q WEBP");
}

// The error starts as IOERR_NOT_FOUND, and a failed load is recorded with the reader's reason but
// is not fatal here: null comes back, so callers assert on it themselves.
ImagePtr LoadOrDie(std::string const& file, CImageMetadata* metadata = nullptr)
{
    CImageError::IOError error = CImageError::IOERR_NOT_FOUND;
    std::string reason;
    ImagePtr image(CWebpIO::Load(CString(file), error, metadata, &reason));
    EXPECT_NE(image, nullptr) << file << ": " << reason;
    return image;
}

Bytes ReadBytes(std::string const& file)
{
    return ToBytes(ReadWhole(file));
}

// The samples of a peer's RGBA dump with alpha dropped, or ours as RGB.
Bytes Rgb(Bytes const& rgba)
{
    // Keeps the first three bytes of every whole group of four; a trailing partial group is
    // dropped, so 10 bytes give 6.
    Bytes out;
    for (size_t i = 0; i + 4 <= rgba.size(); i += 4)
        out.insert(out.end(), rgba.begin() + i, rgba.begin() + i + 3);
    return out;
}

// One peer-written file: the mode our loader must report and the frame count its metadata must
// give.
struct PeerFile {
    const char* file;
    IMAGE_MODE mode;
    int frames;
};

// Our decode, expanded to RGBA by AsRgba, must equal the peer's dump byte for byte; for
// animated.webp the dump holds only the first frame, while frameCount must still be 3.
void ExpectPeerPixels(TempFolder const& dir, PeerFile const& c)
{
    SCOPED_TRACE(c.file);
    CImageMetadata metadata;
    ImagePtr image = LoadOrDie(dir / c.file, &metadata);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetMode(), c.mode);
    EXPECT_EQ(metadata.frameCount, c.frames);
    EXPECT_EQ(AsRgba(*image), ReadBytes(dir / (std::string(c.file) + ".raw")));
}

// SetUp fails rather than skips when a peer is missing; each test gets its own fixture object and
// so its own TempFolder.
class WebpPeer : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(HavePeers()) << "Pillow with WebP (python3-pil) and ImageMagick's WebP delegate are needed";
    }
    TempFolder dir;
};

} // namespace

TEST_F(WebpPeer, PillowFilesLoadWithPillowsPixelsAndMetadata)
{
    dir.Write("writes.py", std::string(kPillowWrites));
    // writes.py takes the folder as its only argument and writes every file and dump into it, so
    // all later reads look in dir.
    ASSERT_TRUE(Shell(Python() + " " + (dir / "writes.py") + " " + dir.path.string()));
    const PeerFile cases[] = {
        {"lossy.webp", IM_RGB, 1},
        {"lossless.webp", IM_RGB, 1},
        {"alpha-lossless.webp", IM_RGB | IM_ALPHA, 1},
        {"alpha-lossy.webp", IM_RGB | IM_ALPHA, 1},
        {"animated.webp", IM_RGB | IM_ALPHA, 3},
        {"meta.webp", IM_RGB, 1},
    };
    for (auto const& c : cases)
        ExpectPeerPixels(dir, c);

    CImageMetadata metadata;
    ImagePtr image = LoadOrDie(dir / "meta.webp", &metadata);
    EXPECT_EQ(metadata.icc, ReadBytes(dir / "meta.icc"));
    EXPECT_EQ(metadata.exif, ReadBytes(dir / "meta.exif"));
    // The EXIF block must begin directly with the big-endian TIFF mark; a block of 4 bytes or
    // fewer compares an empty string and so fails.
    EXPECT_EQ(metadata.exif.size() > 4 ? std::string(metadata.exif.begin(), metadata.exif.begin() + 2) : "", "MM");
    EXPECT_EQ(ToBytes(metadata.xmp), ReadBytes(dir / "meta.xmp"));
}

TEST_F(WebpPeer, MagickFilesLoadWithMagicksPixels)
{
    // Each command makes its picture and gets the output path appended; rose: is ImageMagick's
    // built-in picture, and CopyOpacity turns the white-to-black gradient into the alpha of the
    // red-to-blue one.
    const struct {
        PeerFile file;
        const char* make;
    } cases[] = {
        {{"lossy.webp", IM_RGB, 1}, "convert rose: -quality 90"},
        {{"lossless.webp", IM_RGB, 1}, "convert rose: -define webp:lossless=true"},
        {{"alpha-lossless.webp", IM_RGB | IM_ALPHA, 1},
         "convert -size 32x24 gradient:red-blue \\( -size 32x24 gradient:white-black \\) -alpha off "
         "-compose CopyOpacity -composite -define webp:lossless=true"},
        {{"alpha-lossy.webp", IM_RGB | IM_ALPHA, 1},
         "convert -size 32x24 gradient:red-blue \\( -size 32x24 gradient:white-black \\) -alpha off "
         "-compose CopyOpacity -composite -quality 85"},
    };
    for (auto const& c : cases) {
        const std::string file = dir / c.file.file;
        ASSERT_TRUE(Shell(std::string(c.make) + " " + file)) << c.make;
        // ImageMagick's own decode, dumped as 8-bit RGBA, becomes the .raw that ExpectPeerPixels
        // compares against.
        ASSERT_TRUE(Shell("convert " + file + " -depth 8 rgba:" + file + ".raw"));
        ExpectPeerPixels(dir, c.file);
    }
}

TEST_F(WebpPeer, PeersReadOurLosslessFilesExactly)
{
    const IMAGE_MODE modes[] = {IM_RGB, IM_RGB | IM_ALPHA, IM_GRAY, IM_GRAY | IM_ALPHA};
    std::string names;
    // All four files are written first so that one reads.py run, given every name, dumps them all.
    for (IMAGE_MODE mode : modes) {
        // The name comes from the mode's numeric value, so the second loop rebuilds the same path.
        const std::string file = dir / ("mode" + std::to_string(static_cast<unsigned>(mode)) + ".webp");
        WebpWriteOptions options;
        options.lossless = true;
        CImageError::IOError error;
        std::string reason;
        ASSERT_TRUE(CWebpIO::Save(CString(file), *Noise(mode, 37, 23), options, nullptr, error, &reason)) << reason;
        names += " " + file;
    }
    dir.Write("reads.py", std::string(kPillowReads));
    ASSERT_TRUE(Shell(Python() + " " + (dir / "reads.py") + names));
    for (IMAGE_MODE mode : modes) {
        SCOPED_TRACE(mode);
        const std::string file = dir / ("mode" + std::to_string(static_cast<unsigned>(mode)) + ".webp");
        ASSERT_TRUE(Shell("convert " + file + " -depth 8 rgba:" + file + ".magick.raw"));
        // Fully transparent pixels keep their colour too.
        const Bytes source = AsRgba(*Noise(mode, 37, 23));
        // Noise is deterministic for its default seed 7, so the regenerated samples are the ones
        // saved; AsRgba expands grey to RGB as the peers' RGBA conversion does.
        EXPECT_EQ(ReadBytes(file + ".pillow.raw"), source);
        EXPECT_EQ(ReadBytes(file + ".magick.raw"), source);
    }
}

TEST_F(WebpPeer, PeersReadOurLossyPhotoAbove35dB)
{
    const int width = 640, height = 480;
    // A blurred plasma fractal serves as the photo, written as raw 8-bit RGB, so the file must
    // hold 640 * 480 * 3 = 921600 bytes.
    ASSERT_TRUE(Shell("convert -seed 7 -size 640x480 plasma:fractal -blur 0x1 -depth 8 rgb:" + (dir / "photo.rgb")));
    const Bytes samples = ReadBytes(dir / "photo.rgb");
    ASSERT_EQ(samples.size(), size_t{width} * height * 3);
    ImagePtr photo = FromSamples(IM_RGB, width, height, samples);
    const std::string file = dir / "photo.webp";
    CImageError::IOError error;
    std::string reason;
    ASSERT_TRUE(CWebpIO::Save(CString(file), *photo, WebpWriteOptions(), nullptr, error, &reason)) << reason;
    dir.Write("reads.py", std::string(kPillowReads));
    ASSERT_TRUE(Shell(Python() + " " + (dir / "reads.py") + " " + file));
    ASSERT_TRUE(Shell("convert " + file + " -depth 8 rgba:" + file + ".magick.raw"));
    ImagePtr ours = LoadOrDie(file);
    ASSERT_NE(ours, nullptr);
    EXPECT_EQ(ours->GetMode(), IM_RGB);
    // Both peer dumps are RGBA; dropping alpha leaves them in the same RGB layout as the source
    // samples and our IM_RGB decode.
    const Bytes pillow = Rgb(ReadBytes(file + ".pillow.raw")), magick = Rgb(ReadBytes(file + ".magick.raw"));
    ASSERT_EQ(pillow.size(), samples.size());
    ASSERT_EQ(magick.size(), samples.size());
    // Only Pillow's decode is measured against the source: 35 dB over these samples means a mean
    // squared error below 255 * 255 / 10^3.5, about 20.6.
    const double psnr = Psnr(pillow, samples);
    EXPECT_GT(psnr, 35.0);
    // The measured value goes into the test report as a property, so the margin above 35 dB stays
    // visible.
    RecordProperty("psnr_db", std::to_string(psnr));
    // The two peers and our loader must then agree byte for byte on the same file.
    EXPECT_EQ(magick, pillow);
    EXPECT_EQ(Samples(*ours), pillow);
}

TEST_F(WebpPeer, PeersSeeOurMetadata)
{
    // Pillow builds the sRGB profile here, and the assertion below keeps an empty file from making
    // the ICC comparisons pass on nothing.
    ASSERT_TRUE(Shell(Python() + " -c \"from PIL import ImageCms; open('" + (dir / "srgb.icc") +
                      "', 'wb').write(ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB')).tobytes())\""));
    CImageMetadata metadata;
    metadata.icc = ReadBytes(dir / "srgb.icc");
    metadata.exif = TinyExif();
    metadata.xmp = XmpPacket();
    ASSERT_FALSE(metadata.icc.empty());
    std::string names;
    for (bool lossless : {false, true}) {
        const std::string file = dir / (lossless ? "lossless.webp" : "lossy.webp");
        WebpWriteOptions options;
        options.lossless = lossless;
        CImageError::IOError error;
        std::string reason;
        // The same metadata goes into a lossy and a lossless file of an alpha image, so both write
        // paths must carry the chunks.
        ASSERT_TRUE(CWebpIO::Save(CString(file), *Noise(IM_RGB | IM_ALPHA, 16, 16), options, &metadata, error, &reason))
            << reason;
        names += " " + file;
    }
    dir.Write("reads.py", std::string(kPillowReads));
    ASSERT_TRUE(Shell(Python() + " " + (dir / "reads.py") + names));
    for (const char* name : {"lossy.webp", "lossless.webp"}) {
        SCOPED_TRACE(name);
        const std::string file = dir / name;
        EXPECT_EQ(ReadBytes(file + ".pillow.icc"), metadata.icc);
        EXPECT_EQ(ReadBytes(file + ".pillow.exif"), metadata.exif);
        // The .make dump is Pillow's reading of EXIF tag 271, which TinyExif sets to Tessera.
        EXPECT_EQ(ReadWhole(file + ".pillow.make"), "Tessera");
        EXPECT_EQ(ReadWhole(file + ".pillow.xmp"), metadata.xmp);
        // ImageMagick 6 reads the ICC and EXIF chunks as profiles (its XMP check
        // rejects any XMP chunk of a WebP file, ours and Pillow's alike).
        ASSERT_TRUE(Shell("convert " + file + " icc:" + file + ".magick.icc"));
        ASSERT_TRUE(Shell("convert " + file + " exif:" + file + ".magick.exif"));
        EXPECT_EQ(ReadBytes(file + ".magick.icc"), metadata.icc);
        EXPECT_EQ(ReadBytes(file + ".magick.exif"), metadata.exif);
    }
}
