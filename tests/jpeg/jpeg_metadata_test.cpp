// CJpegIO's extended entries: every metadata kind through Encode and Decode, the ICC
// profile across chunks, refusals with their reason, files tagged by exiftool and
// ImageMagick, what exiftool and ImageMagick read from what we write, and the bound
// on the metadata markers a hostile file may carry.
#include "TestFiles.h"
#include "io/image_helpers.h"
#include "jpeg/JpegIO.h"
#include "jpeg/jpeg_decode.h"
#include "jpeg/metadata_peers.h"

#include "image/PixelLimit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Each byte is 40 + column + row + 30 × plane, where i / n is the pixel index. For RGB at 40 × 24,
// pixel (3,2) plane 1 is 40 + 3 + 2 + 30 = 75, and the largest value, 40 + 39 + 23 + 60 = 162,
// fits in a byte.
ImagePtr Gradient(IMAGE_MODE mode, int w, int h)
{
    const int n = BytesPerPixel(mode);
    std::vector<unsigned char> px(static_cast<size_t>(w) * h * n);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = static_cast<unsigned char>(40 + (i / n % w) + (i / n / w) + 30 * (i % n));
    return MakeImage(mode, w, h, px);
}

// A failed encode is recorded as a non-fatal failure along with its reason, and whatever out holds
// is still returned.
Bytes Encoded(CImage const& image, CImageMetadata const* metadata, JpegWriteOptions options = {})
{
    Bytes out;
    CImageError::IOError error;
    std::string reason;
    EXPECT_TRUE(CJpegIO::Encode(image, options, metadata, out, error, &reason)) << reason;
    return out;
}

// A marker segment: code, big-endian length, payload.
Bytes Marker(int code, Bytes const& payload)
{
    // The length field counts its own two bytes plus the payload. A 100-byte payload therefore
    // gets 0x00 0x66.
    Bytes m{0xFF, static_cast<unsigned char>(code), static_cast<unsigned char>((payload.size() + 2) >> 8),
            static_cast<unsigned char>((payload.size() + 2) & 0xFF)};
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}

Bytes WithPrefix(std::string const& prefix, Bytes const& payload)
{
    Bytes b(prefix.begin(), prefix.end());
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

Bytes IccChunk(int seq, int count, Bytes const& part)
{
    // The 12-byte string includes the terminating zero after "ICC_PROFILE". It is followed by the
    // sequence number, the chunk count and the data.
    Bytes b = WithPrefix(std::string("ICC_PROFILE", 12), {});
    b.push_back(static_cast<unsigned char>(seq));
    b.push_back(static_cast<unsigned char>(count));
    b.insert(b.end(), part.begin(), part.end());
    return Marker(0xE2, b);
}

// A JPEG without metadata with the given segments put right after SOI.
Bytes WithMarkersAfterSoi(std::vector<Bytes> const& segments)
{
    ImagePtr image = Gradient(IM_GRAY, 16, 8);
    Bytes file = Encoded(*image, nullptr);
    // Keeping the two SOI bytes first places the given segments ahead of everything the encoder
    // wrote, including its APP0.
    Bytes out(file.begin(), file.begin() + 2);
    for (Bytes const& s : segments)
        out.insert(out.end(), s.begin(), s.end());
    out.insert(out.end(), file.begin() + 2, file.end());
    return out;
}

// The segments before the first scan: marker code and the first bytes of each.
std::vector<std::pair<int, std::string>> Segments(Bytes const& file)
{
    std::vector<std::pair<int, std::string>> segments;
    // The walk starts just past SOI. It stops at SOS (0xDA), at a byte other than 0xFF, or when
    // fewer than four bytes remain.
    size_t at = 2;
    while (at + 4 <= file.size() && file[at] == 0xFF && file[at + 1] != 0xDA) {
        const size_t length = static_cast<size_t>(file[at + 2]) << 8 | file[at + 3];
        // Up to four payload bytes are kept, clipped to both the segment and the file. These tag
        // each segment as "JFIF", "Exif", "http" or "ICC_".
        const size_t head = std::min<size_t>(4, std::min(length - 2, file.size() - at - 4));
        segments.emplace_back(file[at + 1], std::string(file.begin() + static_cast<long>(at) + 4,
                                                        file.begin() + static_cast<long>(at + 4 + head)));
        // Each step skips the two marker bytes plus the length, which already counts the length
        // field.
        at += 2 + length;
    }
    return segments;
}

bool HasSegment(Bytes const& file, int code)
{
    for (auto const& s : Segments(file))
        if (s.first == code)
            return true;
    return false;
}

CImageMetadata FullMetadata(size_t iccBytes)
{
    CImageMetadata m;
    // The EXIF block starts with a little-endian TIFF header and its offset, followed by 300
    // random bytes. The "Exif\0\0" identifier is not part of the field, as the test of repeated
    // kinds shows.
    m.exif = WithPrefix(std::string("II*\0\x08\0\0\0", 8), RandomBytes(300, 1));
    m.xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF/></x:xmpmeta>";
    m.icc = RandomBytes(iccBytes, 2);
    // The comment is 21 bytes with an embedded zero, so a round trip must keep its full length and
    // not stop at the zero.
    m.comment = std::string("a comment\0with a zero", 21);
    return m;
}

} // namespace

TEST(JpegMetadata, EveryKindRoundTripsThroughEncodeAndDecode)
{
    struct Case {
        IMAGE_MODE mode;
        bool progressive;
        // The profile sizes fall in one chunk (588 and 65519), two chunks (65520) and four chunks
        // (3 × 65519 + 7).
        size_t iccBytes; // 65519 bytes fill one APP2 chunk
    } const cases[] = {
        {IM_RGB, false, 588}, {IM_GRAY, false, 65519}, {IM_RGB, true, 65520}, {IM_GRAY, true, 3 * 65519 + 7}};
    for (Case const& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "mode " << c.mode << " progressive " << c.progressive << " icc " << c.iccBytes);
        ImagePtr image = Gradient(c.mode, 40, 24);
        const CImageMetadata m = FullMetadata(c.iccBytes);
        JpegWriteOptions options;
        options.progressive = c.progressive;
        const Bytes file = Encoded(*image, &m, options);
        // SOF2 must appear exactly when progressive output was asked for.
        EXPECT_EQ(HasSegment(file, 0xC2), c.progressive); // SOF2: progressive DCT

        CImageMetadata back;
        // Both the transparent index and the "stale" reason are preset. Decode must clear the
        // reason and leave the index alone.
        back.transparentIndex = 5; // not a JPEG matter: left as it was
        CImageError::IOError error;
        std::string reason = "stale";
        ImagePtr decoded(CJpegIO::Decode(file.data(), file.size(), error, &back, &reason));
        ASSERT_TRUE(decoded) << reason;
        EXPECT_EQ(error, CImageError::IOERR_NONE);
        EXPECT_EQ(reason, "");
        EXPECT_EQ(decoded->GetMode(), c.mode);
        EXPECT_EQ(back.exif, m.exif);
        EXPECT_EQ(back.xmp, m.xmp);
        EXPECT_EQ(back.icc, m.icc);
        EXPECT_EQ(back.comment, m.comment);
        EXPECT_EQ(back.transparentIndex, 5);
    }
}

TEST(JpegEncode, QualityOutsideOneToHundredIsClamped)
{
    ImagePtr image = Gradient(IM_RGB, 24, 16);
    auto withQuality = [&](int quality) {
        JpegWriteOptions options;
        options.quality = quality;
        return Encoded(*image, nullptr, options);
    };
    // Quality is clamped into 1 to 100, so out-of-range values give byte-identical files to the
    // nearest bound.
    EXPECT_EQ(withQuality(0), withQuality(1));
    EXPECT_EQ(withQuality(-5), withQuality(1));
    EXPECT_EQ(withQuality(1000), withQuality(100));
    EXPECT_NE(withQuality(1), withQuality(100));
    // Leaving quality unset gives the same bytes as quality 90.
    EXPECT_EQ(withQuality(90), Encoded(*image, nullptr)); // the default
}

TEST(JpegMetadata, WithoutMetadataNoMarkerIsWrittenAndNoneIsRead)
{
    ImagePtr image = Gradient(IM_RGB, 20, 10);
    const CImageMetadata empty;
    // A null pointer and a metadata object with nothing in it must both produce no APP1, APP2 or
    // COM marker.
    for (CImageMetadata const* m : {static_cast<CImageMetadata const*>(nullptr), &empty}) {
        const Bytes file = Encoded(*image, m);
        EXPECT_FALSE(HasSegment(file, 0xE1));
        EXPECT_FALSE(HasSegment(file, 0xE2));
        EXPECT_FALSE(HasSegment(file, 0xFE));
        // The metadata is pre-filled, so a false HoldsMetadata after decoding shows that Decode
        // clears fields a file does not carry.
        CImageMetadata back = FullMetadata(10);
        CImageError::IOError error;
        ImagePtr decoded(CJpegIO::Decode(file.data(), file.size(), error, &back, nullptr));
        ASSERT_TRUE(decoded);
        EXPECT_FALSE(back.HoldsMetadata());
    }
}

TEST(JpegMetadata, WrittenInTheUsualOrderAfterTheJfifHeader)
{
    ImagePtr image = Gradient(IM_RGB, 8, 8);
    const CImageMetadata m = FullMetadata(100);
    const Bytes file = Encoded(*image, &m);
    // SOI, APP0 JFIF, then APP1 EXIF, APP1 XMP, APP2 ICC, COM: walk the segments.
    std::vector<std::string> order;
    // APP0 to APP2 are labelled by their number followed by their first four payload bytes. XMP's
    // identifier begins with "http", hence "1http".
    for (auto const& s : Segments(file)) {
        if (s.first >= 0xE0 && s.first <= 0xE2)
            order.push_back(std::to_string(s.first - 0xE0) + s.second);
        else if (s.first == 0xFE)
            order.push_back("COM");
    }
    const std::vector<std::string> expected{"0JFIF", "1Exif", "1http", "2ICC_", "COM"};
    EXPECT_EQ(order, expected);
}

TEST(JpegMetadata, IccChunksAreAssembledInSequenceOrderOrDropped)
{
    // The three chunks have different lengths, so a wrong order or a lost chunk changes the
    // assembled bytes.
    const Bytes a = RandomBytes(70, 3), b = RandomBytes(50, 4), c = RandomBytes(30, 5);
    Bytes abc = a;
    abc.insert(abc.end(), b.begin(), b.end());
    abc.insert(abc.end(), c.begin(), c.end());
    struct Case {
        const char* name;
        std::vector<Bytes> segments;
        Bytes icc;
    } const cases[] = {
        {"in order", {IccChunk(1, 3, a), IccChunk(2, 3, b), IccChunk(3, 3, c)}, abc},
        {"out of order", {IccChunk(3, 3, c), IccChunk(1, 3, a), IccChunk(2, 3, b)}, abc},
        {"with other APP2 between",
         {IccChunk(1, 3, a), Marker(0xE2, RandomBytes(40, 6)), IccChunk(2, 3, b), IccChunk(3, 3, c)},
         abc},
        {"a chunk missing", {IccChunk(1, 3, a), IccChunk(3, 3, c)}, {}},
        {"a chunk twice", {IccChunk(1, 2, a), IccChunk(1, 2, a), IccChunk(2, 2, b)}, {}},
        {"counts disagree", {IccChunk(1, 2, a), IccChunk(2, 3, b)}, {}},
        {"sequence zero", {IccChunk(0, 1, a)}, {}},
        {"sequence beyond count", {IccChunk(2, 1, a)}, {}},
        {"header cut short", {Marker(0xE2, WithPrefix(std::string("ICC_PROFILE", 12), {1}))}, {}},
    };
    for (Case const& k : cases) {
        SCOPED_TRACE(k.name);
        // The chunks come before the encoder's own segments. A profile that is dropped must leave
        // Decode still succeeding, with an empty icc.
        const Bytes file = WithMarkersAfterSoi(k.segments);
        CImageMetadata back;
        CImageError::IOError error;
        std::string reason;
        ImagePtr decoded(CJpegIO::Decode(file.data(), file.size(), error, &back, &reason));
        ASSERT_TRUE(decoded) << reason; // a bad profile never costs the pixels
        EXPECT_EQ(back.icc, k.icc);
    }
}

TEST(JpegMetadata, OnlyTheFirstOfEachKindIsKept)
{
    // Each kind appears twice. The later copies, the XMP extension packet and the empty APP1 and
    // COM markers must all leave the first values in place.
    const Bytes file = WithMarkersAfterSoi({
        Marker(0xE1, WithPrefix(std::string("Exif\0\0", 6), {'M', 'M', 0, '*', 1})),
        Marker(0xE1, WithPrefix(std::string("http://ns.adobe.com/xap/1.0/", 29), {'x', '1'})),
        Marker(0xFE, {'o', 'n', 'e'}),
        Marker(0xE1, WithPrefix(std::string("Exif\0\0", 6), {'M', 'M', 0, '*', 2})),
        Marker(0xE1, WithPrefix(std::string("http://ns.adobe.com/xap/1.0/", 29), {'x', '2'})),
        Marker(0xFE, {'t', 'w', 'o'}),
        Marker(0xE1, WithPrefix(std::string("http://ns.adobe.com/xmp/extension/", 35), {'e'})),
        Marker(0xFE, {}), // empty markers are legal
        Marker(0xE1, {}),
    });
    CImageMetadata back;
    CImageError::IOError error;
    ImagePtr decoded(CJpegIO::Decode(file.data(), file.size(), error, &back, nullptr));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(back.exif, (Bytes{'M', 'M', 0, '*', 1}));
    EXPECT_EQ(back.xmp, "x1");
    EXPECT_EQ(back.comment, "one");
    // The specified entry still gives the first comment.
    CString text;
    jpeg_internal::Refusal why;
    // This entry returns only the comment, as a CString, and must also pick the first one.
    ImagePtr legacy(jpeg_internal::DecodeMemory(file.data(), file.size(), error, &text, why));
    ASSERT_TRUE(legacy);
    EXPECT_EQ(std::string(text.GetString()), "one");
}

// A file of a thousand metadata markers of 65533 bytes each (64 MB) keeps one of
// each kind and one ICC chunk per sequence number: kMaxKeptMarkerBytes in all. The
// memory this costs is measured, not asserted here.
TEST(JpegRegress, ManyLargeMetadataMarkersKeepOnlyTheFirstOfEachKind)
{
    // The payload is kMaxMarkerBytes less 40, so each prefix plus payload still fits in one
    // marker.
    const Bytes big = RandomBytes(jpeg_internal::kMaxMarkerBytes - 40, 7);
    std::vector<Bytes> segments;
    // 250 rounds of four segments each make the thousand markers.
    for (int i = 0; i < 250; ++i) {
        segments.push_back(Marker(0xE1, WithPrefix(std::string("Exif\0\0", 6), big)));
        segments.push_back(Marker(0xE1, WithPrefix(std::string("http://ns.adobe.com/xap/1.0/", 29), big)));
        segments.push_back(Marker(0xFE, big));
        // Sequence numbers 1 and 2 alternate, so each repeats; as with "a chunk twice", a repeated
        // chunk drops the profile entirely.
        segments.push_back(IccChunk(1 + i % 2, 2, big)); // each sequence number 125 times: dropped
    }
    const Bytes file = WithMarkersAfterSoi(segments);
    CImageMetadata back;
    CImageError::IOError error;
    std::string reason;
    ImagePtr decoded(CJpegIO::Decode(file.data(), file.size(), error, &back, &reason));
    ASSERT_TRUE(decoded) << reason;
    EXPECT_EQ(back.exif, big);
    EXPECT_EQ(back.xmp, std::string(big.begin(), big.end()));
    EXPECT_EQ(back.comment, std::string(big.begin(), big.end()));
    EXPECT_TRUE(back.icc.empty());
    // This check runs at compile time and bounds the constant, not the memory used at run time.
    static_assert(jpeg_internal::kMaxKeptMarkerBytes < (17u << 20), "the kept metadata stays near 16 MiB");
}

// libjpeg's jpeg_save_markers appends each saved marker by walking the list of those
// before it: 100000 empty COM markers (a 400 KB file) took two minutes to read for
// the first comment. Our marker processor keeps the first and skips the rest.
TEST(JpegRegress, ThousandsOfCommentMarkersAreReadInOnePass)
{
    const std::vector<Bytes> segments(200000, Marker(0xFE, {}));
    // The one comment with text comes first, followed by 200000 empty COM markers.
    std::vector<Bytes> withText{Marker(0xFE, {'f', 'i', 'r', 's', 't'})};
    withText.insert(withText.end(), segments.begin(), segments.end());
    const Bytes file = WithMarkersAfterSoi(withText);
    CString text;
    CImageError::IOError error;
    jpeg_internal::Refusal why;
    ImagePtr legacy(jpeg_internal::DecodeMemory(file.data(), file.size(), error, &text, why));
    ASSERT_TRUE(legacy);
    EXPECT_EQ(std::string(text.GetString()), "first");
    CImageMetadata back;
    ImagePtr decoded(CJpegIO::Decode(file.data(), file.size(), error, &back, nullptr));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(back.comment, "first");
}

TEST(JpegMetadata, RefusalsCarryTheirReason)
{
    const ImagePtr rgb = Gradient(IM_RGB, 16, 16);
    const Bytes good = Encoded(*rgb, nullptr);
    // Decoding.
    struct DecodeCase {
        const char* name;
        Bytes file;
        CImageError::IOError error;
        const char* says;
    } const decodes[] = {
        {"cut short", Bytes(good.begin(), good.end() - 40), CImageError::IOERR_BAD_FORMAT,
         "JPEG: the data is damaged (Premature end of JPEG file)"},
        {"not a JPEG", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0}, CImageError::IOERR_BAD_FORMAT,
         "JPEG: the data is damaged (Not a JPEG file: starts with 0x47 0x49)"},
        {"empty", Bytes{}, CImageError::IOERR_BAD_FORMAT, "JPEG: the data is damaged"},
    };
    for (DecodeCase const& c : decodes) {
        SCOPED_TRACE(c.name);
        CImageMetadata back;
        CImageError::IOError error = CImageError::IOERR_NONE;
        std::string reason;
        EXPECT_EQ(CJpegIO::Decode(c.file.data(), c.file.size(), error, &back, &reason), nullptr);
        EXPECT_EQ(error, c.error);
        // rfind(says, 0) == 0 means the reason starts with says; further detail may follow it.
        EXPECT_EQ(reason.rfind(c.says, 0), 0u) << reason;
    }
    {
        // 255 is one below the 16 × 16 = 256 pixels. The limit is reset before the checks.
        CPixelLimit::Set(255);
        CImageError::IOError error;
        std::string reason;
        EXPECT_EQ(CJpegIO::Decode(good.data(), good.size(), error, nullptr, &reason), nullptr);
        CPixelLimit::Set(0);
        EXPECT_EQ(error, CImageError::IOERR_BAD_FORMAT);
        EXPECT_EQ(reason, "JPEG: the image is larger than the pixel limit allows");
    }
    // Encoding: modes JPEG does not hold, and metadata larger than its markers.
    CImageMetadata exif, xmp, icc;
    // A marker payload holds at most 65533 bytes. After "Exif\0\0" that leaves 65527 for EXIF;
    // after the 29-byte XMP identifier, 65504; after the 14-byte ICC header, 65519 per chunk, over
    // at most 255 chunks. Each size here is one byte too many.
    exif.exif.assign(65528, 'e');
    xmp.xmp.assign(65505, 'x');
    icc.icc.assign(255 * 65519 + 1, 'i');
    const ImagePtr rgba = Gradient(IM_RGB | IM_ALPHA, 4, 4), rgb16 = Gradient(IM_RGB16, 4, 4);
    struct EncodeCase {
        const char* name;
        CImage const* image;
        CImageMetadata const* metadata;
        const char* says;
    } const encodes[] = {
        {"alpha", rgba.get(), nullptr, "JPEG: only 8-bit grey and RGB images can be written"},
        {"16-bit", rgb16.get(), nullptr, "JPEG: only 8-bit grey and RGB images can be written"},
        {"EXIF over one marker", rgb.get(), &exif, "JPEG: the EXIF block is larger than one marker holds"},
        {"XMP over one marker", rgb.get(), &xmp, "JPEG: the XMP packet is larger than one marker holds"},
        {"ICC over 255 markers", rgb.get(), &icc, "JPEG: the ICC profile is larger than 255 markers hold"},
    };
    for (EncodeCase const& c : encodes) {
        SCOPED_TRACE(c.name);
        Bytes out;
        CImageError::IOError error = CImageError::IOERR_NONE;
        std::string reason;
        EXPECT_FALSE(CJpegIO::Encode(*c.image, JpegWriteOptions(), c.metadata, out, error, &reason));
        EXPECT_EQ(error, CImageError::IOERR_UNSUPPORTED_MODE);
        EXPECT_EQ(reason, c.says);
    }
    // Just inside the limits.
    exif.exif.pop_back();
    xmp.xmp.pop_back();
    icc.icc.pop_back();
    for (CImageMetadata const* m : {&exif, &xmp, &icc}) {
        const Bytes file = Encoded(*rgb, m);
        CImageMetadata back;
        CImageError::IOError error;
        ImagePtr decoded(CJpegIO::Decode(file.data(), file.size(), error, &back, nullptr));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(back.exif, m->exif);
        EXPECT_EQ(back.xmp, m->xmp);
        EXPECT_EQ(back.icc, m->icc);
    }
}

TEST(JpegMetadata, FilesTaggedByPeersLoadAndPeersReadWhatWeWrite)
{
    TempFolder dir;
    const Bytes srgb = SrgbProfile();
    // SrgbProfile depends on Pillow; without it the test stops with this message.
    ASSERT_FALSE(srgb.empty()) << "Pillow's ImageCms is needed (python3-pil)";
    dir.Write("srgb.icc", std::string(srgb.begin(), srgb.end()));
    const std::string tagged = dir / "tagged.jpg";
    // ImageMagick writes the comment and profile into its built-in rose image. exiftool then adds
    // the tags from TagArguments and an XMP title.
    ASSERT_TRUE(Shell("convert -comment 'hello rose' rose: -profile '" + (dir / "srgb.icc") + "' '" + tagged + "'"));
    ASSERT_TRUE(Shell(std::string("exiftool -q -overwrite_original ") + TagArguments() + " '-XMP-dc:Title=A rose' '" +
                      tagged + "'"));

    CImageMetadata m;
    CImageError::IOError error;
    std::string reason;
    ImagePtr rose(CJpegIO::Load(CString(tagged.c_str()), error, &m, &reason));
    ASSERT_TRUE(rose) << reason;
    EXPECT_EQ(m.icc, srgb);
    EXPECT_EQ(m.comment, "hello rose");
    EXPECT_NE(m.xmp.find("A rose"), std::string::npos);
    ASSERT_GE(m.exif.size(), 8u);
    // The EXIF block must begin with a TIFF header in either byte order.
    EXPECT_TRUE(std::string(m.exif.begin(), m.exif.begin() + 4) == std::string("II*\0", 4) ||
                std::string(m.exif.begin(), m.exif.begin() + 4) == std::string("MM\0*", 4));

    // Written again by us, exiftool and ImageMagick find the same fields and bytes.
    const std::string ours = dir / "ours.jpg";
    // The image is saved with the metadata just loaded. Peers must then report the same fields as
    // in the tagged file.
    ASSERT_TRUE(CJpegIO::Save(CString(ours.c_str()), *rose, JpegWriteOptions(), &m, error, &reason)) << reason;
    const auto before = ExifToolFields(tagged, std::string(TaggedFields()) + " -Title -Comment");
    const auto after = ExifToolFields(ours, std::string(TaggedFields()) + " -Title -Comment");
    // Ten fields are read: the tagged ones plus Title and Comment.
    EXPECT_EQ(before.size(), 10u);
    EXPECT_EQ(after, before);
    EXPECT_EQ(after.at("Make"), "Acme");
    EXPECT_EQ(after.at("DateTimeOriginal"), "2021:02:03 04:05:06");
    EXPECT_EQ(ShellOutput("exiftool -b -ICC_Profile '" + ours + "'"), std::string(srgb.begin(), srgb.end()));
    const std::string verbose = ShellOutput("identify -verbose '" + ours + "'");
    EXPECT_NE(verbose.find("comment: hello rose"), std::string::npos);
    EXPECT_NE(verbose.find("Profile-icc: " + std::to_string(srgb.size()) + " bytes"), std::string::npos);
    EXPECT_NE(verbose.find("exif:Model: Cam 1"), std::string::npos);

    // A missing file says so.
    EXPECT_EQ(CJpegIO::Load(CString((dir / "none.jpg").c_str()), error, &m, &reason), nullptr);
    // A missing file is reported as IOERR_NOT_FOUND, with its own reason.
    EXPECT_EQ(error, CImageError::IOERR_NOT_FOUND);
    EXPECT_EQ(reason, "JPEG: the file does not exist");
}
