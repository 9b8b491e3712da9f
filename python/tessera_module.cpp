// _tessera: the compiled half of the Python module `tessera` (the package in
// python/tessera wraps it and adds file objects, keyword defaults and the stubs).
//
// An Image owns one CImage and the metadata it came with. Its pixels are the CImage's
// store: rows top-down, packed, interleaved, alpha first, 16-bit samples little-endian.
// NumPy sees that store without a copy (the array interface, with the Image as the
// array's base) for every mode without alpha; for modes with alpha, people expect the
// alpha last (RGBA, LA), so they get a reordered copy, and view() gives the store
// itself, alpha first.
//
// Every call that touches many pixels (decode, encode, conversion, resize, rotation,
// rasterization, checksum) runs without the GIL, so Python threads run them side by
// side. Failures raise: OSError subclasses for files (FileNotFoundError,
// PermissionError, IsADirectoryError, with errno and file name), FormatError (a
// ValueError) with the reader's reason for damaged or unknown content, MemoryError
// beyond the pixel limit or memory, ValueError for arguments.
#include "crc/CRC.h"
#include "image/Image.h"
#include "image/Metadata.h"
#include "image/Orient.h"
#include "image/PixelLimit.h"
#include "io/Convert.h"
#include "io/IO.h"
#include "io/ImageFile.h"
#include "io/WritableMode.h"
#include "path/Path.h"
#include "path/SvgPath.h"
#include "pipeline/ImageData.h"
#include "transform/Geometry.h"

#include <tessera/tessera.hpp>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// Raised as tessera.FormatError: content that is not an image, an unsupported format,
// a damaged file or one beyond a limit. The text is the reader's reason.
struct FormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The pixels sit behind a shared_ptr, so copies of an Image share one CImage; a change through one
// copy, such as a dpi or palette set, shows in every copy. The metadata is a plain member, so each
// copy has its own.
struct Image {
    std::shared_ptr<CImage> image;
    CImageMetadata metadata;
};

// The image as the pipeline holds it (the same pixels) and back.
tessera::Image ToPipeline(Image const& self)
{
    return tessera::MakeImage(self.image, self.metadata);
}

Image FromPipeline(tessera::Image const& image)
{
    return Image{image.data->pixels, image.data->metadata};
}

using ImagePtr = std::unique_ptr<CImage>;

std::string ModeText(IMAGE_MODE mode)
{
    return tessera::ModeToText(mode);
}

// Returns false for text it does not know; FromArray turns that into a ValueError naming the text.
bool ModeFromText(std::string const& text, IMAGE_MODE& mode)
{
    return tessera::ModeFromText(text, mode);
}

// Every property and method reaches the pixels through this check. An Image whose pointer was
// never set raises std::logic_error, which pybind11's default translation turns into RuntimeError,
// instead of dereferencing null.
CImage& Pixels(Image& self)
{
    if (!self.image)
        throw std::logic_error("the image holds no pixels");
    return *self.image;
}

// OSError(errno, text, path): Python picks the subclass (FileNotFoundError,
// PermissionError, IsADirectoryError, ...) from errno.
[[noreturn]] void RaiseOs(int err, std::string const& text, std::string const& path)
{
    PyErr_SetObject(PyExc_OSError, py::make_tuple(err, text, path).ptr());
    // error_already_set carries the Python error set just above through pybind11 unchanged, so the
    // caller gets the errno-chosen OSError subclass and not a generic translation.
    throw py::error_already_set();
}

// The errno that explains why a path cannot be read: the status code only says
// "not found" or "open failed", so the file system is asked again.
int ReadErrno(std::string const& path, CImageError::IOError code)
{
    // The checks run from most to least specific. If stat itself fails, its errno (for example
    // ENOENT) is the answer.
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return errno;
    // A directory raises IsADirectoryError, even though opening it may have been reported as a
    // plain open failure.
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    // If the file exists but cannot be read, access sets errno, typically EACCES, which becomes
    // PermissionError.
    if (access(path.c_str(), R_OK) != 0)
        return errno;
    // The file now exists and is readable, so only the reader's code is left to go by: not found
    // maps to ENOENT, anything else to EIO.
    return code == CImageError::IOERR_NOT_FOUND ? ENOENT : EIO;
}

[[noreturn]] void RaiseMemory(std::string const& text)
{
    PyErr_SetString(PyExc_MemoryError, text.c_str());
    throw py::error_already_set();
}

// A pipeline status raised as the tool prints it: the same sentence.
[[noreturn]] void Raise(tessera::Status const& status)
{
    using K = tessera::StatusKind;
    // Each case leaves by throwing. The calls to RaiseOs and RaiseMemory never return, so no case
    // falls through into the next.
    switch (status.kind) {
    case K::CannotOpen:
    case K::CannotWrite:
        // Only a status that carries both a file name and a system error becomes an OSError
        // subclass. Without either, the tool's full sentence from Text() is raised as
        // RuntimeError.
        if (!status.file.empty() && status.sysError != 0)
            RaiseOs(status.sysError, status.message, status.file);
        throw std::runtime_error(status.Text());
    case K::NoMemory: RaiseMemory(status.message);
    case K::NoWriter:
    case K::UnsupportedMode:
    case K::BadSetting:
    case K::BadArgument: throw py::value_error(status.message);
    // Every kind not listed above ends here, including reader failures. An empty message gets a
    // stock text, so FormatError never carries an empty reason.
    default: throw FormatError(status.message.empty() ? "not a readable image" : status.message);
    }
}

// An error code of a conversion, resize or rotation, raised with what it means there.
[[noreturn]] void RaiseCode(CImageError::IOError code, std::string const& what, IMAGE_MODE mode)
{
    // Allocation failures name the operation in `what`, for example "convert: the result is beyond
    // the pixel limit or memory".
    if (code == CImageError::IOERR_NO_MEMORY)
        RaiseMemory(what + ": the result is beyond the pixel limit or memory");
    if (code == CImageError::IOERR_UNSUPPORTED_MODE)
        throw py::value_error(what + ": not possible for " + ModeText(mode) + " images");
    // Any other code is raised with its numeric value, since this function has no wording for it.
    throw py::value_error(what + ": invalid arguments (error " + std::to_string(static_cast<int>(code)) + ")");
}

// Empty fields become None, so Python can tell "absent" apart from empty bytes. The two text
// fields are decoded so that decoding cannot fail: UTF-8 with "replace" turns bad bytes into
// U+FFFD, and Latin-1 maps every byte to a character. reinterpret_steal takes over the new
// reference the decoder returns.
py::dict MetadataDict(CImageMetadata const& m)
{
    py::dict d;
    d["exif"] = m.exif.empty() ? py::object(py::none())
                               : py::bytes(reinterpret_cast<const char*>(m.exif.data()), m.exif.size());
    d["icc"] =
        m.icc.empty() ? py::object(py::none()) : py::bytes(reinterpret_cast<const char*>(m.icc.data()), m.icc.size());
    d["xmp"] = m.xmp.empty()
                   ? py::object(py::none())
                   : py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(m.xmp.data(), m.xmp.size(), "replace"));
    d["comment"] =
        m.comment.empty()
            ? py::object(py::none())
            : py::reinterpret_steal<py::object>(PyUnicode_DecodeLatin1(m.comment.data(), m.comment.size(), nullptr));
    // A negative index means there is no transparent index; 0 and above pass through as an int.
    d["transparent_index"] = m.transparentIndex < 0 ? py::object(py::none()) : py::int_(m.transparentIndex);
    // frames is the only key that is always an int and never None.
    d["frames"] = m.frameCount;
    return d;
}

std::vector<unsigned char> BytesOf(py::handle value)
{
    // The value is made into Python bytes through pybind11, then copied byte for byte into the
    // vector the metadata keeps.
    std::string s = py::cast<std::string>(py::bytes(py::reinterpret_borrow<py::object>(value)));
    return std::vector<unsigned char>(s.begin(), s.end());
}

std::string TextOf(py::handle value, const char* encoding)
{
    // bytes are kept exactly as given, with no check of their encoding.
    if (py::isinstance<py::bytes>(value))
        return py::cast<std::string>(value);
    // str is encoded through Python's own encode. For "latin-1", a comment with a character above
    // U+00FF raises UnicodeEncodeError here.
    py::object encoded = py::reinterpret_borrow<py::object>(value).attr("encode")(encoding);
    return py::cast<std::string>(encoded);
}

// Builds a fresh CImageMetadata, so the setter replaces the whole record. A key that is left out
// or set to None gets the default value, not the image's previous value. Fields that have no key
// here, such as the partial-row record, go back to their defaults as well.
CImageMetadata MetadataFromDict(py::dict d)
{
    static const char* const kKeys[] = {"exif", "icc", "xmp", "comment", "transparent_index", "frames"};
    // All keys are checked before anything is read, so a misspelt key raises KeyError instead of
    // being dropped silently.
    for (auto item : d) {
        std::string key = py::cast<std::string>(py::str(item.first));
        bool known = false;
        for (const char* k : kKeys)
            known = known || key == k;
        if (!known)
            throw py::key_error("unknown metadata key '" + key + "'");
    }
    CImageMetadata m;
    // A key that is missing and a key set to None both read as None, so each field below keeps its
    // default in either case.
    auto get = [&](const char* key) -> py::object {
        return d.contains(key) ? py::reinterpret_borrow<py::object>(d[key]) : py::object(py::none());
    };
    if (!get("exif").is_none())
        m.exif = BytesOf(get("exif"));
    if (!get("icc").is_none())
        m.icc = BytesOf(get("icc"));
    if (!get("xmp").is_none())
        m.xmp = TextOf(get("xmp"), "utf-8");
    if (!get("comment").is_none())
        m.comment = TextOf(get("comment"), "latin-1");
    if (!get("transparent_index").is_none())
        m.transparentIndex = py::cast<int>(get("transparent_index"));
    if (!get("frames").is_none())
        m.frameCount = py::cast<int>(get("frames"));
    return m;
}

tessera::LoadOptions LoadOptions(bool autoOrient, int minWidth, int minHeight)
{
    // 0 is accepted for either side; only negative values are refused, before any input is opened.
    if (minWidth < 0 || minHeight < 0)
        throw py::value_error("min_size sides must be 0 or more");
    tessera::LoadOptions options;
    options.autoOrient = autoOrient;
    options.minWidth = minWidth;
    options.minHeight = minHeight;
    return options;
}

std::vector<std::uint8_t> BufferBytes(py::buffer data)
{
    // The buffer may hold items wider than a byte. Its byte length is items × itemsize, so a
    // 10-element uint16 buffer gives 20 bytes.
    py::buffer_info info = data.request();
    if (info.ndim != 1 && !(info.ndim == 0))
        throw py::type_error("open() takes bytes: a one-dimensional buffer");
    const size_t size = static_cast<size_t>(info.size) * static_cast<size_t>(info.itemsize);
    const std::uint8_t* bytes = static_cast<const std::uint8_t*>(info.ptr);
    // The bytes are copied while the GIL is held, so the load that follows, which runs without the
    // GIL, reads no Python object.
    return std::vector<std::uint8_t>(bytes, bytes + size);
}

Image LoadInput(tessera::Input const& input, tessera::LoadOptions const& options)
{
    tessera::Image image;
    tessera::Status status;
    {
        py::gil_scoped_release release;
        // Only the pipeline call runs without the GIL. The status is examined after the GIL is
        // taken back, because Raise creates Python exceptions.
        status = tessera::Load(input, options, image);
    }
    if (!status)
        Raise(status);
    return FromPipeline(image);
}

Image OpenPath(std::string const& path, bool autoOrient, int minWidth, int minHeight)
{
    // LoadOptions validates min_size before the path is handed to the pipeline.
    return LoadInput(tessera::Input::FromPath(path), LoadOptions(autoOrient, minWidth, minHeight));
}

Image DecodeBytes(py::buffer data, bool autoOrient, int minWidth, int minHeight)
{
    return LoadInput(tessera::Input::FromBytes(BufferBytes(data)), LoadOptions(autoOrient, minWidth, minHeight));
}

// Runs a job whose result stays in memory: the input (a path, bytes or an Image) and
// the operations as (name, {argument: text}) pairs.
Image RunToImage(py::object source, std::vector<std::pair<std::string, tessera::SaveSettings>> const& ops,
                 bool autoOrient, bool strict)
{
    // The input is dispatched by type. An Image goes to the pipeline as pixels, a str is a path,
    // and every other object must support the buffer protocol and is read as encoded bytes. A
    // bytes object is not a str, so it counts as data, not as a path.
    tessera::Job job;
    if (py::isinstance<Image>(source))
        job.input = tessera::Input::FromImage(ToPipeline(py::cast<Image&>(source)));
    else if (py::isinstance<py::str>(source))
        job.input = tessera::Input::FromPath(py::cast<std::string>(source));
    else
        job.input = tessera::Input::FromBytes(BufferBytes(py::cast<py::buffer>(source)));
    job.load.autoOrient = autoOrient;
    job.load.strict = strict;
    // The operations run in list order, each with its arguments as text, exactly as the tool's
    // options would give them.
    for (auto const& [name, args] : ops)
        job.ops.push_back(tessera::Operation{name, args});
    // The result stays in memory; no file or byte string is produced.
    job.output = tessera::Output::ToImage();
    tessera::Result result;
    {
        py::gil_scoped_release release;
        result = tessera::Run(job);
    }
    // As in LoadInput, the status is raised only after the GIL is back.
    if (!result.status)
        Raise(result.status);
    return FromPipeline(result.image);
}

// The output of save() and encode(): the format's settings by name, as the tool's
// options give them, checked by the pipeline against the format's declarations.
tessera::Output OutputOf(tessera::Output output, tessera::SaveSettings const& settings, bool strip,
                         std::string const& background)
{
    // strip=True drops the metadata from the output; otherwise it is kept.
    output.settings = settings;
    output.metadata = strip ? tessera::MetadataPolicy::Strip : tessera::MetadataPolicy::Keep;
    // An empty background leaves the Output's own default in place instead of passing an empty
    // colour.
    if (!background.empty())
        output.background = background;
    return output;
}

void SavePath(Image& self, std::string const& path, std::string const& formatName,
              tessera::SaveSettings const& settings, bool strip, std::string const& background)
{
    // Called only for its check, so an Image without pixels fails before any file is touched.
    Pixels(self);
    tessera::Output output = OutputOf(tessera::Output::ToPath(path), settings, strip, background);
    if (!formatName.empty()) {
        // The file is written in the format of its extension; a format= that names
        // another one is a mistake.
        tessera::Result probe;
        tessera::Job job;
        // A byte output in the named format is checked first, so an unknown or unwritable format
        // name raises the pipeline's own error.
        job.output = tessera::Output::ToBytes(formatName);
        const tessera::Status named = tessera::Check(job);
        if (!named)
            Raise(named);
        // Both sides go through the same extension lookup. For example, with path "a.png" and
        // format "jpeg", the lookup for "x.jpeg" differs from the one for "a.png", so a ValueError
        // is raised.
        if (CImageFile::FormatForExtension(CString(path)) != CImageFile::FormatForExtension(CString("x." + formatName)))
            throw py::value_error("format '" + formatName + "' does not match the extension of '" + path +
                                  "' (the file is written in the format of its extension)");
    }
    tessera::Result result;
    {
        py::gil_scoped_release release;
        // Nothing from Python is used inside the released scope: the image is converted to its
        // pipeline form and the output was built beforehand.
        result = tessera::Save(ToPipeline(self), output);
    }
    if (!result.status)
        Raise(result.status);
}

py::bytes EncodeBytes(Image& self, std::string const& formatName, tessera::SaveSettings const& settings, bool strip,
                      std::string const& background)
{
    Pixels(self);
    tessera::Output output = OutputOf(tessera::Output::ToBytes(formatName), settings, strip, background);
    tessera::Result result;
    {
        py::gil_scoped_release release;
        result = tessera::Save(ToPipeline(self), output);
    }
    if (!result.status)
        Raise(result.status);
    // The encoded bytes are copied into a new Python bytes object.
    return py::bytes(reinterpret_cast<const char*>(result.bytes.data()), result.bytes.size());
}

// ---- NumPy ----

// Shape of the store: (h, w) for one plane, (h, w, planes) otherwise.
py::tuple StoreShape(CImage const& image)
{
    // A one-plane store is two-dimensional, so grey arrays come out as (h, w) and not (h, w, 1).
    if (image.GetPlanes() == 1)
        return py::make_tuple(image.Height(), image.Width());
    return py::make_tuple(image.Height(), image.Width(), image.GetPlanes());
}

const char* TypeString(CImage const& image)
{
    switch (image.GetBitsPerPlane()) {
    // A byte has no byte order, hence "|". 16-bit samples are marked "<" to match the
    // little-endian store.
    case 8: return "|u1";
    case 16: return "<u2";
    // Only 8- and 16-bit samples have a NumPy type here; any other depth raises TypeError.
    default: throw py::type_error("NumPy cannot view " + ModeText(image.GetMode()) + " images");
    }
}

// The array interface of the store itself (no copy; the Image stays alive as the
// array's base).
py::dict StoreInterface(Image& self)
{
    CImage& image = Pixels(self);
    py::dict d;
    // Version 3 of NumPy's __array_interface__ protocol.
    d["version"] = 3;
    d["shape"] = StoreShape(image);
    d["typestr"] = TypeString(image);
    // The address of row 0 is where the whole store begins. The flag false means the data is not
    // read-only, so writes through the array change the image's pixels.
    d["data"] = py::make_tuple(reinterpret_cast<std::uintptr_t>(image.StoreRow(0)), false);
    // None for strides tells NumPy the data is C-contiguous, which holds because rows are packed
    // top-down with no padding.
    d["strides"] = py::none();
    return d;
}

// A copy of an alpha image with its alpha moved from first to last (RGBA, LA).
template <typename Sample>
py::array AlphaLastCopy(CImage const& image)
{
    const int planes = image.GetPlanes();
    // The array is allocated while the GIL is still held, since NumPy allocation needs it. The
    // array is not yet visible to Python, so it can be filled without the GIL.
    py::array_t<Sample> out({static_cast<py::ssize_t>(image.Height()), static_cast<py::ssize_t>(image.Width()),
                             static_cast<py::ssize_t>(planes)});
    Sample* dst = out.mutable_data();
    {
        py::gil_scoped_release release;
        const size_t rowSamples = static_cast<size_t>(image.Width()) * planes;
        for (int y = 0; y < image.Height(); ++y) {
            const Sample* src = reinterpret_cast<const Sample*>(image.StoreRow(y));
            Sample* d = dst + static_cast<size_t>(y) * rowSamples;
            // Per pixel, samples 1 to planes-1 move one place down and sample 0 goes last. For
            // example, the store's (a, r, g, b) becomes (r, g, b, a), and LA's (a, g) becomes (g,
            // a).
            for (size_t i = 0; i < rowSamples; i += planes) {
                for (int p = 1; p < planes; ++p)
                    d[i + p - 1] = src[i + p];
                d[i + planes - 1] = src[i];
            }
        }
    }
    return out;
}

py::array AlphaLast(Image& self)
{
    CImage& image = Pixels(self);
    // The sample width picks the template, so 16-bit samples are moved as whole uint16 values.
    if (image.GetBitsPerPlane() == 16)
        return AlphaLastCopy<std::uint16_t>(image);
    if (image.GetBitsPerPlane() == 8)
        return AlphaLastCopy<std::uint8_t>(image);
    throw py::type_error("NumPy cannot view " + ModeText(image.GetMode()) + " images");
}

// An image from an array: (h, w) grey, (h, w, 1|2|3|4) grey, grey + alpha, RGB,
// RGBA (alpha last, as NumPy users keep it), uint8 or uint16; "P" for indices.
Image FromArray(py::array array, py::object modeName, double dpi)
{
    // Only exact uint8 or uint16 dtypes are accepted. Other integer or float arrays raise
    // TypeError and are not cast.
    const bool wide = array.dtype().is(py::dtype::of<std::uint16_t>());
    if (!wide && !array.dtype().is(py::dtype::of<std::uint8_t>()))
        throw py::type_error("from_array takes uint8 or uint16 arrays, not " +
                             py::cast<std::string>(py::str(array.dtype())));
    if (array.ndim() != 2 && array.ndim() != 3)
        throw py::value_error("from_array takes (height, width) or (height, width, channels) arrays");
    // A 2-D array counts as one channel; otherwise the channel count is the last dimension.
    const int channels = array.ndim() == 2 ? 1 : static_cast<int>(array.shape(2));
    static const IMAGE_MODE narrow[] = {IM_GRAY, IM_GRAY | IM_ALPHA, IM_RGB, IM_RGB | IM_ALPHA};
    static const IMAGE_MODE broad[] = {IM_GRAY16, IM_GRAY16 | IM_ALPHA, IM_RGB16, IM_RGB16 | IM_ALPHA};
    if (channels < 1 || channels > 4)
        throw py::value_error("from_array takes 1 to 4 channels");
    // The default mode follows from the channel count and width. For example, a (h, w, 4) uint16
    // array becomes RGB16 with alpha.
    IMAGE_MODE mode = wide ? broad[channels - 1] : narrow[channels - 1];
    if (!modeName.is_none()) {
        IMAGE_MODE asked;
        std::string text = py::cast<std::string>(modeName);
        if (!ModeFromText(text, asked))
            throw py::value_error("unknown mode '" + text + "'");
        // An asked mode is accepted only where it fits. Indexed modes expect 1 channel, or 2 with
        // alpha. HLS, HSV and YCC stand as asked. Any other mode must equal the default. For
        // example, a grey mode asked for a 3-channel uint8 array fails, because the expected mode
        // is then RGB. The plane count and the 16-bit flag must also match.
        const bool indexed = ModeColorModel(asked) == IM_INDEXED;
        IMAGE_MODE expected = indexed ? (channels == 2 ? IM_INDEXED | IM_ALPHA : IM_INDEXED)
                                      : (asked == IM_HLS || asked == IM_HSV || asked == IM_YCC ? asked : mode);
        if (asked != expected || ModePlaneCount(asked) != channels || (ModeBitsPerSample(asked) == 16) != wide)
            throw py::value_error("a " + py::cast<std::string>(py::str(array.dtype())) + " array of " +
                                  std::to_string(channels) + " channel(s) cannot become a '" + text + "' image");
        mode = asked;
    }
    const long long height = array.shape(0), width = array.shape(1);
    // The `||` chain stops early, so the casts to int below happen only after both sides have been
    // checked against INT32_MAX.
    if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX ||
        !CPixelLimit::Allows(static_cast<int>(width), static_cast<int>(height)))
        throw py::value_error("from_array: " + std::to_string(width) + " x " + std::to_string(height) +
                              " is empty or beyond the pixel limit");
    // Makes a C-ordered copy only if the array is not C-ordered already, so the rows can be read
    // at a fixed stride below.
    py::array contiguous = py::array::ensure(array, py::array::c_style);
    Image result;
    try {
        // Allocation failure becomes MemoryError naming the size, not the generic bad_alloc
        // translation.
        result.image.reset(new CImage(mode, static_cast<int>(width), static_cast<int>(height), dpi));
    } catch (std::bad_alloc const&) {
        RaiseMemory("out of memory for a " + std::to_string(width) + " x " + std::to_string(height) + " image");
    }
    CImage& image = *result.image;
    const bool alpha = ModeHasAlpha(mode);
    const int planes = channels;
    const size_t sampleBytes = wide ? 2 : 1;
    const unsigned char* src = static_cast<const unsigned char*>(contiguous.data());
    {
        py::gil_scoped_release release;
        // The source is read with the store's row length, since both rows are packed width ×
        // channels samples of the same width.
        const size_t rowBytes = image.StoreRowBytes();
        for (int y = 0; y < image.Height(); ++y) {
            const unsigned char* s = src + static_cast<size_t>(y) * rowBytes;
            unsigned char* d = image.StoreRow(y);
            if (!alpha) {
                std::memcpy(d, s, rowBytes);
                continue;
            }
            // Alpha last in the array, first in the store.
            const size_t pixelBytes = planes * sampleBytes;
            // Each pixel is moved in two copies. For 8-bit RGBA, the source r, g, b, a gives one
            // byte from offset 3 (alpha) first, then 3 bytes from offset 0. For 16-bit, every
            // offset and length doubles.
            for (size_t i = 0; i < rowBytes; i += pixelBytes) {
                std::memcpy(d + i, s + i + (planes - 1) * sampleBytes, sampleBytes);
                std::memcpy(d + i + sampleBytes, s + i, (planes - 1) * sampleBytes);
            }
        }
    }
    if (ModeColorModel(mode) == IM_INDEXED) {
        // Until a palette is set: the grey ramp.
        CLut lut;
        // Entry i is (i, i, i), and all 256 entries are counted, so every possible index value has
        // a colour.
        for (unsigned i = 0; i < 256; ++i)
            lut[i] =
                LutColor{static_cast<unsigned char>(i), static_cast<unsigned char>(i), static_cast<unsigned char>(i)};
        lut.SetColors(256);
        image.SetLut(lut);
    }
    return result;
}

// ---- operations ----

Image WithPixels(Image const& self, CImage* pixels)
{
    Image result;
    // Takes ownership of the raw pointer and carries the source's metadata over to the new pixels.
    result.image.reset(pixels);
    result.metadata = self.metadata;
    return result;
}

ImagePtr CopyImage(CImage const& image)
{
    // Mode, size, dpi, palette and mask colour are carried over before the pixels, so the copy
    // matches the source in everything this code reads.
    ImagePtr copy(new CImage(image.GetMode(), image.Width(), image.Height(), image.GetDpi()));
    copy->SetLut(image.GetLut());
    copy->SetMaskColor(image.GetMaskColor());
    // Copied row by row through StoreRow, each row StoreRowBytes long.
    for (int y = 0; y < image.Height(); ++y)
        std::memcpy(copy->StoreRow(y), image.StoreRow(y), image.StoreRowBytes());
    return copy;
}

Image Copy(Image& self)
{
    CImage& image = Pixels(self);
    ImagePtr copy;
    // The release sits inside the try. If bad_alloc is thrown, the release's destructor takes the
    // GIL back during unwinding, before the catch calls RaiseMemory, which needs the GIL.
    try {
        py::gil_scoped_release release;
        copy = CopyImage(image);
    } catch (std::bad_alloc const&) {
        RaiseMemory("out of memory copying the image");
    }
    return WithPixels(self, copy.release());
}

// CIO::ConvertImage's conversion (over threads); the image itself (copied) when
// nothing changes.
ImagePtr ConvertWith(CImage& image, unsigned flags)
{
    CImageError::IOError error = CImageError::IOERR_NONE;
    ImagePtr result;
    {
        py::gil_scoped_release release;
        // A null result with no error means no change was needed. The image is then copied, so the
        // caller always gets pixels of its own and never shares the source's.
        result.reset(CConvert::Apply(image, flags, error));
        if (!result && error == CImageError::IOERR_NONE)
            result = CopyImage(image);
    }
    // A failed conversion is raised only after the GIL is back, with the source's mode in the
    // message.
    if (!result)
        RaiseCode(error, "convert", image.GetMode());
    return result;
}

// Grey from 8-bit RGB (alpha first when present), with Pillow's weights
// (0.299, 0.587, 0.114 as 16.16: 19595 + 38470 + 7471 = 65536), rounded.
ImagePtr LumaOf(CImage const& rgb)
{
    const bool alpha = rgb.HasAlpha();
    ImagePtr grey(new CImage(alpha ? IM_GRAY | IM_ALPHA : IM_GRAY, rgb.Width(), rgb.Height(), rgb.GetDpi()));
    // With alpha, input pixels are a, r, g, b and output pixels are a, grey, so colour starts at
    // offset 1. Without alpha it starts at 0.
    const int inStep = alpha ? 4 : 3, outStep = alpha ? 2 : 1, first = alpha ? 1 : 0;
    for (int y = 0; y < rgb.Height(); ++y) {
        const unsigned char* s = rgb.StoreRow(y);
        unsigned char* d = grey->StoreRow(y);
        for (int x = 0; x < rgb.Width(); ++x, s += inStep, d += outStep) {
            if (alpha)
                d[0] = s[0];
            // Adding 0x8000 before the shift rounds to nearest. For white: (255 × 65536 + 32768)
            // >> 16 = 255. For pure red: (255 × 19595 + 32768) >> 16 = 76, close to 0.299 × 255 =
            // 76.2. The largest sum still fits in an unsigned int.
            d[first] = static_cast<unsigned char>(
                (s[first] * 19595u + s[first + 1] * 38470u + s[first + 2] * 7471u + 0x8000u) >> 16);
        }
    }
    return grey;
}

// Opaque alpha added in front of 8-bit RGB.
ImagePtr WithOpaqueAlpha(CImage const& rgb)
{
    ImagePtr out(new CImage(IM_RGB | IM_ALPHA, rgb.Width(), rgb.Height(), rgb.GetDpi()));
    for (int y = 0; y < rgb.Height(); ++y) {
        const unsigned char* s = rgb.StoreRow(y);
        unsigned char* d = out->StoreRow(y);
        for (int x = 0; x < rgb.Width(); ++x, s += 3, d += 4) {
            // The alpha written is 255, in front of the three colour samples, matching the
            // alpha-first store.
            d[0] = 255;
            d[1] = s[0];
            d[2] = s[1];
            d[3] = s[2];
        }
    }
    return out;
}

Image Convert(Image& self, std::string const& target)
{
    CImage& image = Pixels(self);
    ImagePtr result;
    try {
        if (target == "RGB") {
            // Even an image that is already RGB goes through ConvertWith, which returns a copy
            // when nothing changes.
            result = ConvertWith(image, IOF_TO_RGB_NO_ALPHA);
        } else if (target == "RGBA") {
            result = ConvertWith(image, IOF_TO_RGB);
            // A source without alpha keeps none through the conversion, so an opaque alpha is
            // added to make RGBA.
            if (!result->HasAlpha()) {
                py::gil_scoped_release release;
                result = WithOpaqueAlpha(*result);
            }
        } else if (target == "L" || target == "LA") {
            // An image already in the target grey mode is just copied, without a round trip
            // through RGB.
            if (image.GetMode() == (target == "L" ? IM_GRAY : IM_GRAY | IM_ALPHA)) {
                py::gil_scoped_release release;
                result = CopyImage(image);
            } else {
                // The image goes to RGB first, keeping alpha for LA, and LumaOf then reduces it to
                // grey. ConvertWith runs before the release because it may raise, which needs the
                // GIL. The release then spans the 8-bit loops that follow.
                result = ConvertWith(image, target == "L" ? IOF_TO_RGB_NO_ALPHA : IOF_TO_RGB);
                py::gil_scoped_release release;
                if (target == "LA" && !result->HasAlpha())
                    result = WithOpaqueAlpha(*result);
                result = LumaOf(*result);
            }
        } else {
            // The target is checked last, so an unknown name is reported only after the branches
            // for the four known ones.
            throw py::value_error("convert() makes 'RGB', 'RGBA', 'L' or 'LA', not '" + target + "'");
        }
    } catch (std::bad_alloc const&) {
        RaiseMemory("out of memory converting the image");
    }
    return WithPixels(self, result.release());
}

struct TurnName {
    COrient::Turn turn;
    const char* name;
};
// Names are matched exactly, so the table's spelling is the API. The error for an unknown name
// lists the names in this order, separated by ", ".
const TurnName kTurns[] = {
    {COrient::Turn::Identity, "identity"},
    {COrient::Turn::Rotate90, "rotate90"},
    {COrient::Turn::Rotate180, "rotate180"},
    {COrient::Turn::Rotate270, "rotate270"},
    {COrient::Turn::FlipLeftRight, "flip_left_right"},
    {COrient::Turn::FlipTopBottom, "flip_top_bottom"},
    {COrient::Turn::Transpose, "transpose"},
    {COrient::Turn::Transverse, "transverse"},
};

Image Turn(Image& self, std::string const& name)
{
    CImage& image = Pixels(self);
    for (TurnName const& t : kTurns) {
        if (name != t.name)
            continue;
        ImagePtr result;
        try {
            py::gil_scoped_release release;
            // COrient::Apply runs without the GIL. A failed allocation reaches the catch after the
            // GIL is back.
            result.reset(COrient::Apply(image, t.turn));
        } catch (std::bad_alloc const&) {
            RaiseMemory("out of memory turning the image");
        }
        return WithPixels(self, result.release());
    }
    std::string names;
    for (TurnName const& t : kTurns)
        names += std::string(names.empty() ? "" : ", ") + t.name;
    throw py::value_error("unknown turn '" + name + "' (turns: " + names + ")");
}

// The size a geometry text gives for this image ("640x480", "50%", "1500x1500>").
std::pair<int, int> GeometrySize(std::string const& text, int width, int height, CGeometry* parsed)
{
    CGeometry geometry;
    std::string reason;
    // Parser and apply reasons are passed through as the ValueError text.
    if (!CGeometry::Parse(text, geometry, reason))
        throw py::value_error(reason);
    int w = 0, h = 0;
    if (!geometry.Apply(width, height, w, h, reason))
        throw py::value_error(reason);
    // The parsed geometry is handed back only when the caller asks for it.
    if (parsed)
        *parsed = geometry;
    return {w, h};
}

Image Resize(py::object self, py::object size, bool crop, bool nearest, unsigned)
{
    // Fails early for an Image without pixels, before the size is parsed.
    Pixels(py::cast<Image&>(self));
    std::string geometry;
    if (py::isinstance<py::str>(size)) {
        geometry = py::cast<std::string>(size);
    } else {
        // Cropping needs the geometry grammar, so a (w, h) tuple is refused together with
        // crop=True.
        if (crop)
            throw py::value_error("crop takes a geometry text (\"WxH\")");
        auto wh = py::cast<std::pair<int, int>>(size);
        if (wh.first < 1 || wh.second < 1)
            throw py::value_error("resize: both sides must be at least 1");
        // A size beyond the pixel limit raises MemoryError here, before the pipeline runs.
        if (!CPixelLimit::Allows(wh.first, wh.second))
            RaiseMemory("resize: " + std::to_string(wh.first) + " x " + std::to_string(wh.second) +
                        " is beyond the pixel limit");
        // A tuple becomes geometry text with a "!" suffix. For example, (640, 480) becomes
        // "640x480!".
        geometry = std::to_string(wh.first) + "x" + std::to_string(wh.second) + "!";
    }
    const tessera::Operation op = tessera::op::Resize(geometry, crop, nearest);
    // The resize runs as a one-step job on this Image, with no auto-orientation and strict=False.
    return RunToImage(self, {{op.name, op.args}}, false, false);
}

Image Rotate(py::object self, double degrees, py::object background, unsigned)
{
    Pixels(py::cast<Image&>(self));
    // NaN and infinite angles are refused before the job is built.
    if (!std::isfinite(degrees))
        throw py::value_error("rotate: the angle must be finite");
    std::string colour;
    if (!background.is_none()) {
        auto c = py::cast<std::vector<int>>(background);
        if (c.size() != 3 && c.size() != 4)
            throw py::value_error("background is (r, g, b) or (r, g, b, a), each 0..255");
        colour = "#";
        // Each value becomes two lower-case hex digits, so (255, 128, 0) becomes "#ff8000". A
        // fourth value adds an alpha pair. None leaves the colour empty.
        for (int v : c) {
            if (v < 0 || v > 255)
                throw py::value_error("background is (r, g, b) or (r, g, b, a), each 0..255");
            static const char kHex[] = "0123456789abcdef";
            colour += kHex[v >> 4];
            colour += kHex[v & 15];
        }
    }
    const tessera::Operation op = tessera::op::Rotate(degrees, colour);
    return RunToImage(self, {{op.name, op.args}}, false, false);
}

// ---- Declarations ----

py::list DeclList(std::vector<tessera::OptionDecl> const& decls)
{
    py::list list;
    for (tessera::OptionDecl const& d : decls) {
        static const char* const kTypes[] = {"bool", "int", "float", "choice", "text"};
        // The option's type value indexes kTypes, so that enum's values must run 0 to 4 in this
        // order. A null choices pointer is given as "".
        list.append(py::dict(py::arg("name") = d.name, py::arg("type") = kTypes[static_cast<int>(d.type)],
                             py::arg("min") = d.min, py::arg("max") = d.max, py::arg("default") = d.defaultValue,
                             py::arg("help") = d.help, py::arg("choices") = d.choices ? d.choices : ""));
    }
    return list;
}

py::list Formats()
{
    py::list list;
    // One dict per format the pipeline declares, with its settings in the same form as DeclList.
    for (tessera::FormatInfo const& f : tessera::Formats())
        list.append(py::dict(py::arg("name") = f.name, py::arg("extensions") = f.extensions, py::arg("read") = f.read,
                             py::arg("write") = f.write, py::arg("alpha") = f.alpha, py::arg("bits16") = f.bits16,
                             py::arg("settings") = DeclList(f.settings)));
    return list;
}

py::list Operations()
{
    py::list list;
    // One dict per declared operation, with its arguments in DeclList form.
    for (tessera::OperationDecl const& op : tessera::Operations())
        list.append(
            py::dict(py::arg("name") = op.name, py::arg("help") = op.help, py::arg("args") = DeclList(op.args)));
    return list;
}

// ---- vector paths ----

CPath::FILL_RULE RuleOf(std::string const& rule)
{
    if (rule == "nonzero")
        return CPath::FR_NON_ZERO;
    if (rule == "evenodd")
        return CPath::FR_EVEN_ODD;
    throw py::value_error("rule is 'nonzero' or 'evenodd'");
}

void CheckPoint(double x, double y)
{
    // NaN and infinities fail isfinite, so every accepted coordinate is finite with a magnitude
    // below 32768.
    if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) >= 32768 || std::fabs(y) >= 32768)
        throw py::value_error("path points are pixels within -32768..32767");
}

py::array RasterizePath(CPath& path, int width, int height, std::string const& rule, int level, int left, int top)
{
    CPath::FILL_RULE fill = RuleOf(rule);
    // level is the number of sub-scanlines sampled per pixel row, from 1 to 16.
    if (level < 1 || level > 16)
        throw py::value_error("level is 1 to 16 sub-scanlines per pixel row");
    if (width < 1 || height < 1 || !CPixelLimit::Allows(width, height))
        throw py::value_error("the coverage size must be at least 1 x 1 and within the pixel limit");
    // The sums are done in long long, so left + width cannot overflow int. For example, left 32000
    // with width 1000 gives 33000 and is refused.
    if (left < -32768 || top < -32768 || static_cast<long long>(left) + width > 32768 ||
        static_cast<long long>(top) + height > 32768)
        throw py::value_error("the coverage rectangle must lie within -32768..32767");
    py::array_t<std::uint8_t> out({static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width)});
    std::uint8_t* data = out.mutable_data();
    bool ok;
    {
        py::gil_scoped_release release;
        // Coverage starts at 0 everywhere, and Rasterize writes into the zeroed buffer, whose rows
        // are width bytes apart.
        std::memset(data, 0, static_cast<size_t>(width) * height);
        ok = path.Rasterize(CRect(left, top, left + width, top + height), data, 1, width, fill, level);
    }
    // A path with too many edges gets the specific message. Every other failure gets the generic
    // one below.
    if (!ok && path.CountEdges() > CPath::kMaxEdges)
        throw py::value_error("the path flattens to more than " + std::to_string(CPath::kMaxEdges) +
                              " edges, the most a path may have");
    if (!ok)
        throw py::value_error("the path cannot be rasterized (is it empty?)");
    return out;
}

unsigned long FileChecksum(std::string const& path)
{
    unsigned long checksum = 0;
    CCRC::CRCError error = CCRC::CRCERR_NONE;
    bool ok;
    {
        py::gil_scoped_release release;
        // CCRC::ComputeCRC reads the file without the GIL, so checksums of several files can run
        // in parallel threads.
        ok = CCRC::ComputeCRC(CString(path), checksum, error);
    }
    if (!ok) {
        // The CRC error is mapped onto the image error codes so that ReadErrno can find the errno.
        // A missing file gives FileNotFoundError, and any other failure is diagnosed by
        // ReadErrno's checks.
        int err = ReadErrno(path, error == CCRC::CRCERR_NO_FILE ? CImageError::IOERR_NOT_FOUND
                                                                : CImageError::IOERR_OPEN_FAILED);
        // The OSError's text is the system's text for the errno found.
        RaiseOs(err, std::strerror(err), path);
    }
    return checksum;
}

} // namespace

PYBIND11_MODULE(_tessera, m)
{
    m.doc() = "The compiled part of tessera; import tessera instead.";
    m.attr("__version__") = TESSERA_VERSION;
    // Registered with ValueError as its base, so `except ValueError` also catches reader failures.
    py::register_exception<FormatError>(m, "FormatError", PyExc_ValueError);
    m.attr("HAVE_RESIZE") = true;
    m.attr("HAVE_ROTATE") = true;

    py::class_<Image>(m, "Image")
        .def_property_readonly("mode", [](Image& self) { return ModeText(Pixels(self).GetMode()); })
        .def_property_readonly("size",
                               [](Image& self) { return py::make_tuple(Pixels(self).Width(), Pixels(self).Height()); })
        .def_property_readonly("width", [](Image& self) { return Pixels(self).Width(); })
        .def_property_readonly("height", [](Image& self) { return Pixels(self).Height(); })
        .def_property_readonly("bits", [](Image& self) { return Pixels(self).GetBitsPerPlane(); })
        .def_property_readonly(
            "partial",
            [](Image& self) -> py::object {
                // A reference into the metadata, read only once IsPartial() says the decode
                // stopped early.
                CImageMetadata::PartialRows const& p = self.metadata.partial;
                if (!self.metadata.IsPartial())
                    return py::none();
                return py::make_tuple(p.rowsDecoded, p.rowsDeclared);
            },
            "None for a whole image; (rows read, rows in the file) when the file ended early and "
            "only the first rows hold its pixels (the rest are filled in).")
        .def_property(
            "dpi", [](Image& self) { return Pixels(self).GetDpi(); },
            [](Image& self, double dpi) {
                // `!(dpi >= 0)` is also true for NaN, since every comparison with NaN is false;
                // isfinite refuses infinity.
                if (!(dpi >= 0) || !std::isfinite(dpi))
                    throw py::value_error("dpi must be 0 or more");
                Pixels(self).SetDpi(dpi);
            })
        .def_property(
            "palette",
            [](Image& self) -> py::object {
                CImage& image = Pixels(self);
                // Only indexed images have a palette; every other mode reads None.
                if (ModeColorModel(image.GetMode()) != IM_INDEXED)
                    return py::none();
                CLut lut = image.GetLut();
                py::list colours;
                // Only the GetColors() counted entries are listed, not all 256 slots.
                for (int i = 0; i < lut.GetColors(); ++i)
                    colours.append(py::make_tuple(lut[i].red, lut[i].green, lut[i].blue));
                return colours;
            },
            [](Image& self, std::vector<std::tuple<int, int, int>> const& colours) {
                CImage& image = Pixels(self);
                if (ModeColorModel(image.GetMode()) != IM_INDEXED)
                    throw py::value_error("only palette ('P', 'PA') images have a palette");
                // Every entry is checked before SetLut is called, so a bad list raises and leaves
                // the old palette in place. An empty list sets 0 colours.
                if (colours.size() > 256)
                    throw py::value_error("a palette holds at most 256 colours");
                CLut lut;
                for (size_t i = 0; i < colours.size(); ++i) {
                    int c[3] = {std::get<0>(colours[i]), std::get<1>(colours[i]), std::get<2>(colours[i])};
                    for (int v : c)
                        if (v < 0 || v > 255)
                            throw py::value_error("palette entries are (r, g, b), each 0..255");
                    lut[static_cast<unsigned>(i)] =
                        LutColor{static_cast<unsigned char>(c[0]), static_cast<unsigned char>(c[1]),
                                 static_cast<unsigned char>(c[2])};
                }
                lut.SetColors(static_cast<int>(colours.size()));
                image.SetLut(lut);
            })
        .def_property(
            "metadata", [](Image& self) { return MetadataDict(self.metadata); },
            [](Image& self, py::dict d) { self.metadata = MetadataFromDict(d); })
        .def_property_readonly("_store_interface", &StoreInterface)
        .def("_alpha_last", &AlphaLast)
        .def("_save", &SavePath)
        .def("_encode", &EncodeBytes)
        .def("_copy", &Copy)
        .def("_convert", &Convert)
        .def("_turn", &Turn);

    m.def("_open_path", &OpenPath);
    m.def("_decode", &DecodeBytes);
    m.def("_from_array", &FromArray);
    m.def("_resize", &Resize);
    m.def("_rotate", &Rotate);
    m.def("_run", &RunToImage);
    m.def("_formats", &Formats);
    m.def("_operations", &Operations);
    m.def("_job_options", []() { return DeclList(tessera::JobOptions()); });
    m.def("_geometry_size",
          [](std::string const& text, int width, int height) { return GeometrySize(text, width, height, nullptr); });
    // With crop, a geometry that is neither a percentage nor exact gets its missing side copied
    // from the other side and its fit set to FIT_FILL. For example, a width of 300 with no height
    // becomes 300 × 300. ReductionBox then gives the size.
    m.def("_geometry_reduction_box", [](std::string const& text, bool crop) {
        CGeometry geometry;
        std::string reason;
        if (!CGeometry::Parse(text, geometry, reason))
            throw py::value_error(reason);
        if (crop && !geometry.percent && geometry.fit != CGeometry::FIT_EXACT) {
            if (geometry.width <= 0)
                geometry.width = geometry.height;
            if (geometry.height <= 0)
                geometry.height = geometry.width;
            geometry.fit = CGeometry::FIT_FILL;
        }
        int w = 0, h = 0;
        geometry.ReductionBox(w, h);
        return std::make_pair(w, h);
    });
    m.def("_crc", &FileChecksum);
    m.def("_get_pixel_limit", []() { return CPixelLimit::Get(); });
    // Sets the limit that CPixelLimit::Allows checks in from_array, resize and rasterize.
    m.def("_set_pixel_limit", [](unsigned long long pixels) { CPixelLimit::Set(pixels); });

    py::class_<CPath>(m, "_Path")
        .def(py::init<>())
        .def("move_to",
             [](CPath& p, double x, double y) {
                 // Each point is checked before it is added, so a refused point leaves the path
                 // unchanged.
                 CheckPoint(x, y);
                 p.MoveTo(x, y);
             })
        .def("line_to",
             [](CPath& p, double x, double y) {
                 CheckPoint(x, y);
                 p.LineTo(x, y);
             })
        .def("curve_to",
             [](CPath& p, double c1x, double c1y, double c2x, double c2y, double x, double y) {
                 CheckPoint(c1x, c1y);
                 CheckPoint(c2x, c2y);
                 CheckPoint(x, y);
                 p.CurveTo(c1x, c1y, c2x, c2y, x, y);
             })
        .def("close", [](CPath& p) { p.Close(); })
        .def("add_svg",
             [](CPath& p, std::string const& d) {
                 std::string reason;
                 // SVG path data that does not parse raises FormatError, with the parser's reason
                 // as its text.
                 if (!CSvgPath::Parse(d, p, &reason))
                     throw FormatError(reason);
             })
        .def("clear", [](CPath& p) { p.Clear(); })
        .def("bounds",
             [](CPath& p) {
                 // The corners start at (0, 0), and GetBoundingBox fills them in before they are
                 // returned as (left, top, right, bottom).
                 DPOINT topLeft{0, 0}, bottomRight{0, 0};
                 p.GetBoundingBox(topLeft, bottomRight);
                 return py::make_tuple(topLeft.x, topLeft.y, bottomRight.x, bottomRight.y);
             })
        .def("rasterize", &RasterizePath);
}
