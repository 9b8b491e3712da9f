// EXIF in TIFF files: libtiff's tags to and from libexif's ExifData (see tiff_exif.h).
//
// libtiff hands out a custom field's values in its own storage: integers at their
// size, rationals as float or double (TIFFFieldSetGetSize says which), arrays through
// a pointer, and a count first for variable-length fields (TIFFFieldPassCount).
// Rationals therefore come back from libtiff as numbers; they are turned into the
// nearest fraction within the precision of that number (1/125 stays 1/125).
#include "tiff/tiff_exif.h"

#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

// Every entry ReadExif builds is encoded in this order. NewExifData sets the same order on each
// ExifData, so a saved block reads back as written.
const ExifByteOrder kOrder = EXIF_BYTE_ORDER_INTEL;

// The page's own tags that EXIF keeps in IFD0 (text, except Orientation).
const uint32_t kPageTextTags[] = {TIFFTAG_MAKE,     TIFFTAG_MODEL,  TIFFTAG_SOFTWARE,
                                  TIFFTAG_DATETIME, TIFFTAG_ARTIST, TIFFTAG_COPYRIGHT};

// Tags that point to other IFDs: libexif writes its own, an offset copied would be
// wrong in the new file.
bool IsPointer(uint32_t tag)
{
    // AddField and SetField both skip these tags, so the block never holds an IFD offset. The
    // page's EXIF pointer is set by the caller from WriteExifIfd's offset.
    return tag == TIFFTAG_EXIFIFD || tag == TIFFTAG_GPSIFD || tag == 40965; // interoperability IFD
}

// Each deleter drops one libexif reference, so a unique_ptr frees its object on every path,
// including the std::bad_alloc throws below.
struct ExifDataUnref {
    void operator()(ExifData* d) const { exif_data_unref(d); }
};
using ExifDataPtr = std::unique_ptr<ExifData, ExifDataUnref>;
struct ExifMemUnref {
    void operator()(ExifMem* m) const { exif_mem_unref(m); }
};
struct ExifEntryUnref {
    void operator()(ExifEntry* e) const { exif_entry_unref(e); }
};

// Every ExifData made here, for reading or for writing, comes through this function, so both
// directions keep the same options and byte order. A null from libexif becomes std::bad_alloc, as
// ReadMetadata's callers expect.
ExifDataPtr NewExifData()
{
    ExifDataPtr d(exif_data_new());
    if (!d)
        throw std::bad_alloc();
    // Keep what the file holds, as it holds it: no fields added, none dropped.
    exif_data_unset_option(d.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_unset_option(d.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    // ReadExif encodes values in kOrder, so the data's own order must match for
    // exif_data_save_data to write the bytes as they were set.
    exif_data_set_byte_order(d.get(), kOrder);
    return d;
}

// A numerator and denominator for x within relative tolerance (continued fraction).
void ToFraction(double x, double tolerance, double limit, double& numerator, double& denominator)
{
    const double sign = x < 0 ? -1 : 1;
    x = std::fabs(x);
    // NaN and infinities give 0/1. A finite magnitude at or above the limit is clamped to
    // ±limit/1.
    if (!std::isfinite(x) || x >= limit) {
        numerator = std::isfinite(x) ? sign * limit : 0;
        denominator = 1;
        return;
    }
    // h/k are the last two convergents. The seeds 0/1 and 1/0 start the recurrence h(n) = a·h(n-1)
    // + h(n-2), and the same for k.
    double h0 = 0, h1 = 1, k0 = 1, k1 = 0, y = x;
    // Example: x = float 0.008 (about 0.0080000004) with tolerance 1e-7. The first term 0 gives
    // 0/1, and 1/x is just under 125, so the next term is 124 and gives 1/124, still too far. The
    // remainder then gives a term of 1, which yields 1/125 with an error of about 4e-10, under
    // 8e-10.
    for (int i = 0; i < 64; ++i) {
        const double a = std::floor(y);
        const double h2 = a * h1 + h0, k2 = a * k1 + k0;
        // Stops before a convergent that would not fit the 32-bit field, keeping the last one that
        // does. For x below 1/limit this happens at the second term, leaving 0/1.
        if (h2 > limit || k2 > limit)
            break;
        h0 = h1;
        h1 = h2;
        k0 = k1;
        k1 = k2;
        // The error is relative to x. The second test ends the loop when x is exactly the fraction
        // found, which also avoids dividing by a near-zero remainder.
        if (std::fabs(x - h1 / k1) <= tolerance * x || y - a < 1e-12)
            break;
        y = 1 / (y - a);
    }
    if (k1 == 0) { // x below 1 / limit
        h1 = 0;
        k1 = 1;
    }
    // The sign goes on the numerator only; the denominator is always positive.
    numerator = sign * h1;
    denominator = k1;
}

// Element i of a libtiff value array (elementSize bytes each) as a number.
double LibtiffNumber(TIFFDataType type, const unsigned char* values, int elementSize, uint32_t i)
{
    const unsigned char* p = values + static_cast<size_t>(i) * elementSize;
    switch (type) {
    case TIFF_SBYTE: return static_cast<int8_t>(*p);
    case TIFF_SSHORT: {
        int16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    case TIFF_SLONG: {
        int32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    // Rationals, floats and doubles are told apart by element size alone: 8 bytes are read as a
    // double, anything else as a float.
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
    case TIFF_FLOAT:
    case TIFF_DOUBLE:
        if (elementSize == 8) {
            double v;
            std::memcpy(&v, p, 8);
            return v;
        } else {
            float v;
            std::memcpy(&v, p, 4);
            return v;
        }
    // The remaining types are read unsigned at their storage size. Any size other than 1, 2 or 4
    // is read as 8 bytes, and above 2^53 that value may round.
    default:
        switch (elementSize) {
        case 1: return *p;
        case 2: {
            uint16_t v;
            std::memcpy(&v, p, 2);
            return v;
        }
        case 4: {
            uint32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
        default: {
            uint64_t v;
            std::memcpy(&v, p, 8);
            return static_cast<double>(v);
        }
        }
    }
}

// Adds an entry of the given format and size to ifd; returns its data to fill.
unsigned char* AddEntry(ExifData* d, ExifIfd ifd, uint32_t tag, ExifFormat format, unsigned long components)
{
    // Each entry gets its own allocator. On the throw paths, the unique_ptrs release whatever was
    // already made.
    std::unique_ptr<ExifMem, ExifMemUnref> mem(exif_mem_new_default());
    if (!mem)
        throw std::bad_alloc();
    std::unique_ptr<ExifEntry, ExifEntryUnref> e(exif_entry_new_mem(mem.get()));
    if (!e)
        throw std::bad_alloc();
    // Example: 3 RATIONAL components take 8 × 3 = 24 bytes.
    const size_t size = static_cast<size_t>(exif_format_get_size(format)) * components;
    e->data = static_cast<unsigned char*>(exif_mem_alloc(mem.get(), static_cast<ExifLong>(size)));
    if (!e->data)
        throw std::bad_alloc();
    e->size = static_cast<unsigned int>(size);
    e->tag = static_cast<ExifTag>(tag);
    e->format = format;
    e->components = components;
    // The IFD holds its own reference, so the unique_ptr's unref on return leaves the entry alive
    // and owned by the IFD.
    exif_content_add_entry(d->ifd[ifd], e.get()); // takes a reference
    return e->parent ? e->data : nullptr;         // null: a repeated tag, not added
}

// One field of the current directory into ifd. Fields of types EXIF has no format
// for (64-bit, IFD) are left out.
void AddField(TIFF* tif, ExifData* d, ExifIfd ifd, uint32_t tag)
{
    const TIFFField* f = TIFFFieldWithTag(tif, tag);
    if (!f || IsPointer(tag))
        return;
    const TIFFDataType type = TIFFFieldDataType(f);
    if (type < TIFF_BYTE || type > TIFF_DOUBLE)
        return;
    // This is libtiff's storage size for one value. It can differ from EXIF's size; for example, a
    // rational may be handed out as a 4-byte float.
    const int elementSize = TIFFFieldSetGetSize(f);
    const int readCount = TIFFFieldReadCount(f);
    uint32_t count = 0;
    const unsigned char* values = nullptr;
    // This holds a single value that libtiff writes through the pointer. LibtiffNumber then reads
    // it from offset 0 at elementSize bytes.
    union {
        uint8_t u8;
        uint16_t u16;
        uint32_t u32;
        uint64_t u64;
        float f32;
        double f64;
    } scalar{};
    void* pointer = nullptr;
    // For pass-count fields, libtiff gives the count first: a uint32 for TIFF_VARIABLE2, a uint16
    // otherwise.
    if (TIFFFieldPassCount(f)) {
        if (readCount == TIFF_VARIABLE2) {
            if (!TIFFGetField(tif, tag, &count, &pointer))
                return;
        } else {
            uint16_t shortCount = 0;
            if (!TIFFGetField(tif, tag, &shortCount, &pointer))
                return;
            count = shortCount;
        }
        values = static_cast<const unsigned char*>(pointer);
    } else if (type == TIFF_ASCII) {
        char* text = nullptr;
        if (!TIFFGetField(tif, tag, &text) || !text)
            return;
        count = static_cast<uint32_t>(std::strlen(text) + 1);
        values = reinterpret_cast<const unsigned char*>(text);
    } else if (readCount == 1) {
        if (!TIFFGetField(tif, tag, &scalar))
            return;
        count = 1;
        values = reinterpret_cast<const unsigned char*>(&scalar);
    } else if (readCount > 1) {
        if (!TIFFGetField(tif, tag, &pointer))
            return;
        count = static_cast<uint32_t>(readCount);
        values = static_cast<const unsigned char*>(pointer);
    }
    // Any other combination of counts leaves values null, and the field is dropped.
    if (!values || count == 0 || (elementSize < 1 && type != TIFF_ASCII))
        return;

    // TIFF types 1 to 12 share their numbers with EXIF formats, which is what makes this cast
    // valid.
    const ExifFormat format = static_cast<ExifFormat>(type); // the same numbers
    unsigned char* out = AddEntry(d, ifd, tag, format, count);
    if (!out)
        return;
    // This is EXIF's element size, not libtiff's. For example, a rational read as a 4-byte float
    // is written as an 8-byte fraction.
    const int size = exif_format_get_size(format);
    for (uint32_t i = 0; i < count; ++i) {
        unsigned char* o = out + static_cast<size_t>(i) * size;
        switch (type) {
        case TIFF_ASCII:
        case TIFF_BYTE:
        case TIFF_SBYTE:
        case TIFF_UNDEFINED: *o = values[i]; break;
        case TIFF_SHORT:
            exif_set_short(o, kOrder, static_cast<ExifShort>(LibtiffNumber(type, values, elementSize, i)));
            break;
        case TIFF_SSHORT:
            exif_set_sshort(o, kOrder, static_cast<ExifSShort>(LibtiffNumber(type, values, elementSize, i)));
            break;
        case TIFF_LONG:
            exif_set_long(o, kOrder, static_cast<ExifLong>(LibtiffNumber(type, values, elementSize, i)));
            break;
        case TIFF_SLONG:
            exif_set_slong(o, kOrder, static_cast<ExifSLong>(LibtiffNumber(type, values, elementSize, i)));
            break;
        case TIFF_RATIONAL:
        case TIFF_SRATIONAL: {
            // The tolerance follows the precision libtiff kept: a double is good to about 1e-12, a
            // float to about 1e-7.
            const double tolerance = elementSize == 8 ? 1e-12 : 1e-7;
            double n, dd;
            const double x = LibtiffNumber(type, values, elementSize, i);
            if (type == TIFF_RATIONAL) {
                // An unsigned rational is clamped at 0 and limited to 2^32-1. The signed case
                // below is limited to 2^31-1.
                ToFraction(std::max(0.0, x), tolerance, 4294967295.0, n, dd);
                exif_set_rational(o, kOrder, ExifRational{static_cast<ExifLong>(n), static_cast<ExifLong>(dd)});
            } else {
                ToFraction(x, tolerance, 2147483647.0, n, dd);
                exif_set_srational(o, kOrder, ExifSRational{static_cast<ExifSLong>(n), static_cast<ExifSLong>(dd)});
            }
            break;
        }
        // A float is stored as its bit pattern through exif_set_long, so it takes kOrder's byte
        // order.
        case TIFF_FLOAT: {
            const float v = static_cast<float>(LibtiffNumber(type, values, elementSize, i));
            uint32_t bits;
            std::memcpy(&bits, &v, 4);
            exif_set_long(o, kOrder, bits);
            break;
        }
        default: { // TIFF_DOUBLE
            const double v = LibtiffNumber(type, values, elementSize, i);
            uint64_t bits;
            std::memcpy(&bits, &v, 8);
            // The low half goes first and the high half second. ExifNumber joins them in the same
            // way.
            exif_set_long(o, kOrder, static_cast<ExifLong>(bits));
            exif_set_long(o + 4, kOrder, static_cast<ExifLong>(bits >> 32));
            break;
        }
        }
    }
}

// Element i of an EXIF entry as a number.
double ExifNumber(ExifEntry const* e, ExifByteOrder order, unsigned long i)
{
    // Elements are indexed by EXIF's size for the entry's format.
    const unsigned char* p = e->data + i * exif_format_get_size(e->format);
    switch (e->format) {
    case EXIF_FORMAT_SBYTE: return static_cast<int8_t>(*p);
    case EXIF_FORMAT_SHORT: return exif_get_short(p, order);
    case EXIF_FORMAT_SSHORT: return exif_get_sshort(p, order);
    case EXIF_FORMAT_LONG: return exif_get_long(p, order);
    case EXIF_FORMAT_SLONG: return exif_get_slong(p, order);
    case EXIF_FORMAT_RATIONAL: {
        const ExifRational r = exif_get_rational(p, order);
        // A zero denominator reads as 0 instead of dividing by zero.
        return r.denominator ? static_cast<double>(r.numerator) / r.denominator : 0.0;
    }
    case EXIF_FORMAT_SRATIONAL: {
        const ExifSRational r = exif_get_srational(p, order);
        return r.denominator ? static_cast<double>(r.numerator) / r.denominator : 0.0;
    }
    case EXIF_FORMAT_FLOAT: {
        const uint32_t bits = exif_get_long(p, order);
        float v;
        std::memcpy(&v, &bits, 4);
        return v;
    }
    case EXIF_FORMAT_DOUBLE: {
        const uint64_t bits = exif_get_long(p, order) | static_cast<uint64_t>(exif_get_long(p + 4, order)) << 32;
        double v;
        std::memcpy(&v, &bits, 8);
        return v;
    }
    // BYTE, UNDEFINED and ASCII elements are read as one raw byte.
    default: return *p;
    }
}

// This takes an int so it can accept both TIFFDataType and ExifFormat, whose numbers match.
bool IsBytes(int format)
{
    return format == EXIF_FORMAT_BYTE || format == EXIF_FORMAT_SBYTE || format == EXIF_FORMAT_UNDEFINED ||
           format == EXIF_FORMAT_ASCII;
}

// One EXIF entry as a field of the current directory, in libtiff's storage for the
// field. Tags libtiff does not define for the directory, and values that do not fit
// the field's type or count, are left out (a TIFFSetField error would fail the save).
void SetField(TIFF* tif, ExifEntry const* e, ExifByteOrder order)
{
    const uint32_t tag = e->tag;
    const TIFFField* f = TIFFFindField(tif, tag, TIFF_ANY);
    // Anonymous fields are definitions libtiff made up for tags it does not know, so they are
    // skipped along with unknown tags.
    if (!f || IsPointer(tag) || !e->data || e->components == 0 || TIFFFieldIsAnonymous(f))
        return;
    const TIFFDataType type = TIFFFieldDataType(f);
    // Text and byte fields are copied byte for byte, while number fields are converted. An entry
    // whose kind does not match the field is dropped.
    if (type < TIFF_BYTE || type > TIFF_DOUBLE || IsBytes(type) != IsBytes(e->format))
        return;
    // An entry whose data is shorter than its components claim is dropped rather than read past
    // its end.
    if (e->size < static_cast<size_t>(exif_format_get_size(e->format)) * e->components)
        return;
    const bool pass = TIFFFieldPassCount(f) != 0;
    const int writeCount = TIFFFieldWriteCount(f);
    const uint32_t count = static_cast<uint32_t>(e->components);
    // The text ends at the first NUL, or at e->size when there is none.
    if (type == TIFF_ASCII && !pass) {
        const std::string text(reinterpret_cast<const char*>(e->data),
                               strnlen(reinterpret_cast<const char*>(e->data), e->size));
        TIFFSetField(tif, tag, text.c_str());
        return;
    }
    const int elementSize = type == TIFF_ASCII ? 1 : TIFFFieldSetGetSize(f);
    if (elementSize < 1 || elementSize > 8)
        return;
    // The buffer is laid out at libtiff's storage size for the field, not EXIF's.
    std::vector<unsigned char> buffer(static_cast<size_t>(elementSize) * count);
    for (uint32_t i = 0; i < count; ++i) {
        unsigned char* o = buffer.data() + static_cast<size_t>(i) * elementSize;
        if (IsBytes(type)) {
            *o = e->data[i];
            continue;
        }
        const double v = ExifNumber(e, order, i);
        // Floating types, rationals included, are stored as double or float to match the size
        // libtiff expects.
        if (type == TIFF_RATIONAL || type == TIFF_SRATIONAL || type == TIFF_FLOAT || type == TIFF_DOUBLE) {
            if (elementSize == 8) {
                std::memcpy(o, &v, 8);
            } else {
                const float x = static_cast<float>(v);
                std::memcpy(o, &x, 4);
            }
        } else if (elementSize == 1) {
            *o = static_cast<unsigned char>(static_cast<int64_t>(v));
        } else if (elementSize == 2) {
            // Integers pass through int64 and are then cut to the field's width. For example, an
            // SSHORT of -1 is stored as 0xFFFF.
            const uint16_t x = static_cast<uint16_t>(static_cast<int64_t>(v));
            std::memcpy(o, &x, 2);
        } else if (elementSize == 4) {
            const uint32_t x = static_cast<uint32_t>(static_cast<int64_t>(v));
            std::memcpy(o, &x, 4);
        } else {
            const uint64_t x = static_cast<uint64_t>(static_cast<int64_t>(v));
            std::memcpy(o, &x, 8);
        }
    }
    // A TIFF_VARIABLE2 field takes a uint32 count. Other pass-count fields take the count as an
    // int and are set only when it fits in 16 bits.
    if (pass) {
        if (writeCount == TIFF_VARIABLE2)
            TIFFSetField(tif, tag, count, buffer.data());
        else if (count <= 0xFFFF)
            TIFFSetField(tif, tag, static_cast<int>(count), buffer.data());
    } else if (writeCount > 1) {
        // A fixed-size array is set only when the entry holds exactly that many values.
        if (count == static_cast<uint32_t>(writeCount))
            TIFFSetField(tif, tag, buffer.data());
    } else if (writeCount == 1 && count == 1) {
        // Single values are passed by value in varargs, not through the buffer. Each case casts to
        // the type that libtiff reads.
        const double v = IsBytes(type) ? e->data[0] : ExifNumber(e, order, 0);
        switch (type) {
        case TIFF_RATIONAL:
        case TIFF_SRATIONAL:
        case TIFF_FLOAT:
        case TIFF_DOUBLE: TIFFSetField(tif, tag, v); break;
        case TIFF_LONG: TIFFSetField(tif, tag, static_cast<uint32_t>(static_cast<int64_t>(v))); break;
        case TIFF_SLONG: TIFFSetField(tif, tag, static_cast<int32_t>(v)); break;
        default: TIFFSetField(tif, tag, static_cast<int>(v)); break; // 8- and 16-bit values go as int
        }
    }
}

} // namespace

void tiff_exif::ReadExif(TIFF* tif, std::vector<unsigned char>& exif)
{
    // Clearing first means a page without EXIF, or an early return, leaves the vector empty.
    exif.clear();
    ExifDataPtr d = NewExifData();
    for (uint32_t tag : kPageTextTags)
        AddField(tif, d.get(), EXIF_IFD_0, tag);
    // Orientation is added only when the page has the tag, as one SHORT.
    uint16_t orientation = 0;
    if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation))
        if (unsigned char* o = AddEntry(d.get(), EXIF_IFD_0, TIFFTAG_ORIENTATION, EXIF_FORMAT_SHORT, 1))
            exif_set_short(o, kOrder, orientation);
    toff_t offset = 0;
    // This must come after the IFD0 fields: once the EXIF directory is read, the page's tags are
    // no longer current, and the handle stays on the EXIF IFD.
    if (TIFFGetField(tif, TIFFTAG_EXIFIFD, &offset) && offset != 0 && TIFFReadEXIFDirectory(tif, offset)) {
        // The tag list covers only the tags present in this directory.
        const int n = TIFFGetTagListCount(tif);
        for (int i = 0; i < n; ++i)
            AddField(tif, d.get(), EXIF_IFD_EXIF, TIFFGetTagListEntry(tif, i));
    }
    // When neither IFD has a field, the block stays empty.
    if (d->ifd[EXIF_IFD_0]->count == 0 && d->ifd[EXIF_IFD_EXIF]->count == 0)
        return;
    unsigned char* saved = nullptr;
    unsigned int size = 0;
    exif_data_save_data(d.get(), &saved, &size);
    // The saved buffer comes from libexif's default allocator and is freed with std::free.
    std::unique_ptr<unsigned char, decltype(&std::free)> owner(saved, &std::free);
    // libexif's saved data starts with this 6-byte header. The stored block omits it, and
    // ExifWriter adds it back.
    const size_t header = 6; // "Exif\0\0"
    if (!saved || size <= header)
        throw std::bad_alloc(); // libexif fails to save only when memory runs out
    exif.assign(saved + header, saved + size);
}

tiff_exif::ExifWriter::ExifWriter(std::vector<unsigned char> const& block) : data(nullptr)
{
    // The constructor restores the header that ReadExif removed, because libexif's loader expects
    // it.
    std::vector<unsigned char> prefixed{'E', 'x', 'i', 'f', 0, 0};
    prefixed.insert(prefixed.end(), block.begin(), block.end());
    ExifDataPtr d = NewExifData();
    // The load result is not checked; whatever libexif cannot parse simply leaves fewer entries,
    // or none.
    exif_data_load_data(d.get(), prefixed.data(), static_cast<unsigned int>(prefixed.size()));
    // Ownership passes to data and is released in the destructor.
    data = d.release();
}

tiff_exif::ExifWriter::~ExifWriter()
{
    exif_data_unref(data);
}

void tiff_exif::ExifWriter::SetPageFields(TIFF* tif) const
{
    // The order comes from the loaded block rather than kOrder, since a block built elsewhere may
    // be big-endian.
    const ExifByteOrder order = exif_data_get_byte_order(data);
    // Only these six tags are carried from IFD0; any other IFD0 entries are ignored.
    for (uint32_t tag : kPageTextTags)
        if (ExifEntry* e = exif_content_get_entry(data->ifd[EXIF_IFD_0], static_cast<ExifTag>(tag)))
            SetField(tif, e, order);
    ExifEntry* e = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    // Orientation is set only as a single SHORT within TIFF's defined values 1 to 8; anything else
    // is left out.
    if (e && e->format == EXIF_FORMAT_SHORT && e->components == 1 && e->size >= 2) {
        const unsigned v = exif_get_short(e->data, order);
        if (v >= 1 && v <= 8)
            TIFFSetField(tif, TIFFTAG_ORIENTATION, v);
    }
}

bool tiff_exif::ExifWriter::HasExifIfd() const
{
    // This counts every entry in the EXIF IFD, including ones SetField will later skip.
    return data->ifd[EXIF_IFD_EXIF]->count > 0;
}

bool tiff_exif::ExifWriter::WriteExifIfd(TIFF* tif, uint64_t& offset) const
{
    // Entries are set in block order. SetField skips any that libtiff cannot take, so a true
    // result does not mean every entry was written.
    ExifContent* fields = data->ifd[EXIF_IFD_EXIF];
    const ExifByteOrder order = exif_data_get_byte_order(data);
    TIFFCreateEXIFDirectory(tif); // returns 0 whatever happens; errors reach the handler
    for (unsigned i = 0; i < fields->count; ++i)
        SetField(tif, fields->entries[i], order);
    // Back on the page, read as written: closing the handle on the custom IFD would
    // make libtiff link it as a second page.
    return TIFFWriteCustomDirectory(tif, &offset) && TIFFSetDirectory(tif, 0);
}
