// CExif over libexif. libexif parses a block only after the six bytes "Exif\0\0" (as
// in a JPEG APP1 segment), so every call copies the block behind that prefix first.
// Blocks are loaded with libexif's corrections off (no tag dropped as unknown, none
// added or changed to follow the standard), so that what is read is what is stored.
//
// The in-place rewrite of the orientation needs the byte position of the tag's value,
// which libexif does not give: it walks IFD0's entries (a 2-byte count, then 12-byte
// entries: tag, type, count, value or offset) after libexif has found the tag there.
#include "exif/Exif.h"

#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr unsigned char kExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr size_t kTiffHeaderBytes = 8; // byte-order mark, 42, offset of IFD0
constexpr size_t kIfdEntryBytes = 12;
constexpr unsigned kOrientationTag = 0x0112;
constexpr unsigned kShortType = 3;

struct ExifDataDeleter {
    void operator()(ExifData* data) const { exif_data_unref(data); }
};
using ExifDataPtr = std::unique_ptr<ExifData, ExifDataDeleter>;

ExifDataPtr NewData()
{
    ExifDataPtr data(exif_data_new());
    if (data) {
        exif_data_unset_option(data.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
        exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    }
    return data;
}

// The block parsed by libexif; null when it is empty, too large for libexif's 32-bit
// sizes, or memory runs out. A damaged block gives what libexif could read of it.
ExifDataPtr Load(std::vector<unsigned char> const& exif)
{
    if (exif.size() < kTiffHeaderBytes || exif.size() > UINT_MAX - sizeof kExifPrefix)
        return nullptr;
    ExifDataPtr data = NewData();
    if (!data)
        return nullptr;
    std::vector<unsigned char> prefixed;
    try {
        prefixed.reserve(sizeof kExifPrefix + exif.size());
    } catch (std::bad_alloc const&) {
        return nullptr;
    }
    prefixed.assign(kExifPrefix, kExifPrefix + sizeof kExifPrefix);
    prefixed.insert(prefixed.end(), exif.begin(), exif.end());
    exif_data_load_data(data.get(), prefixed.data(), static_cast<unsigned>(prefixed.size()));
    return data;
}

ExifEntry* OrientationEntry(ExifData* data)
{
    return exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
}

int OrientationOf(ExifData* data)
{
    ExifEntry* entry = OrientationEntry(data);
    if (!entry || entry->format != EXIF_FORMAT_SHORT || entry->components < 1 || !entry->data || entry->size < 2)
        return 1;
    const int value = exif_get_short(entry->data, exif_data_get_byte_order(data));
    return value >= 1 && value <= 8 ? value : 1;
}

unsigned ReadUnsigned(const unsigned char* p, size_t bytes, bool motorola)
{
    unsigned value = 0;
    for (size_t i = 0; i < bytes; ++i)
        value |= static_cast<unsigned>(p[motorola ? i : bytes - 1 - i]) << (8 * (bytes - 1 - i));
    return value;
}

// Byte offset in the block of the value of IFD0's orientation entry when it is a
// single SHORT held in the entry itself; 0 when there is no such entry.
size_t OrientationValueOffset(std::vector<unsigned char> const& exif)
{
    if (exif.size() < kTiffHeaderBytes)
        return 0;
    const bool motorola = exif[0] == 'M';
    const size_t ifd0 = ReadUnsigned(&exif[4], 4, motorola);
    if (ifd0 < kTiffHeaderBytes || ifd0 > exif.size() - 2)
        return 0;
    const size_t count = ReadUnsigned(&exif[ifd0], 2, motorola);
    const size_t first = ifd0 + 2;
    for (size_t i = 0; i < count && first + (i + 1) * kIfdEntryBytes <= exif.size(); ++i) {
        const unsigned char* entry = &exif[first + i * kIfdEntryBytes];
        // Only the first entry of the tag counts: libexif keeps no second one
        // (fixture tests/data/regress/exif_parse-second-orientation-entry.exif).
        if (ReadUnsigned(entry, 2, motorola) == kOrientationTag)
            return ReadUnsigned(entry + 2, 2, motorola) == kShortType && ReadUnsigned(entry + 4, 4, motorola) == 1
                       ? first + i * kIfdEntryBytes + 8
                       : 0;
    }
    return 0;
}

// libexif writes the block with the prefix, in memory of its own allocator (malloc).
bool Save(ExifData* data, std::vector<unsigned char>& exif)
{
    unsigned char* bytes = nullptr;
    unsigned int size = 0;
    exif_data_save_data(data, &bytes, &size);
    std::unique_ptr<unsigned char, decltype(&std::free)> owned(bytes, &std::free);
    if (!bytes || size < sizeof kExifPrefix + kTiffHeaderBytes || std::memcmp(bytes, kExifPrefix, sizeof kExifPrefix))
        return false;
    try {
        exif.assign(bytes + sizeof kExifPrefix, bytes + size);
    } catch (std::bad_alloc const&) {
        return false;
    }
    return true;
}

} // namespace

int CExif::Orientation(std::vector<unsigned char> const& exif)
{
    ExifDataPtr data = Load(exif);
    return data ? OrientationOf(data.get()) : 1;
}

bool CExif::SetOrientation(std::vector<unsigned char>& exif, int orientation)
{
    if (orientation < 1 || orientation > 8)
        return false;
    ExifDataPtr data;
    if (exif.empty()) {
        if (orientation == 1)
            return true;
        data = NewData();
        if (!data)
            return false;
        exif_data_set_byte_order(data.get(), EXIF_BYTE_ORDER_INTEL);
    } else {
        // A block whose header or IFD0 libexif cannot read is left alone: writing it
        // anew would keep nothing of it.
        const bool header = exif.size() >= kTiffHeaderBytes && exif[0] == exif[1] &&
                            (exif[0] == 'I' || exif[0] == 'M') && ReadUnsigned(&exif[2], 2, exif[0] == 'M') == 42;
        data = header ? Load(exif) : nullptr;
        if (!data || data->ifd[EXIF_IFD_0]->count == 0)
            return false;
        if (OrientationEntry(data.get())) {
            const size_t at = OrientationValueOffset(exif);
            if (at != 0) {
                // Written, then read back as libexif reads it: the entry patched must
                // be the one it takes.
                const bool motorola = exif[0] == 'M';
                const unsigned char before[2] = {exif[at], exif[at + 1]};
                exif[at + (motorola ? 0 : 1)] = 0;
                exif[at + (motorola ? 1 : 0)] = static_cast<unsigned char>(orientation);
                if (CExif::Orientation(exif) == orientation)
                    return true;
                exif[at] = before[0];
                exif[at + 1] = before[1];
                return false;
            }
        }
    }
    ExifEntry* entry = OrientationEntry(data.get());
    if (!entry) {
        entry = exif_entry_new();
        if (!entry)
            return false;
        // libexif refuses to add a second entry of a tag, and a new entry's tag is 0
        // until it is initialized, which needs the directory: a block with an entry of
        // tag 0 in IFD0 keeps the new one out (fixture
        // tests/data/regress/exif_parse-tag-zero-keeps-orientation-out.exif).
        exif_content_add_entry(data->ifd[EXIF_IFD_0], entry);
        const bool added = entry->parent == data->ifd[EXIF_IFD_0];
        exif_entry_unref(entry); // the directory holds it when it was added
        if (!added)
            return false;
        exif_entry_initialize(entry, EXIF_TAG_ORIENTATION);
    }
    if (entry->format != EXIF_FORMAT_SHORT || entry->components < 1 || !entry->data || entry->size < 2)
        return false;
    exif_set_short(entry->data, exif_data_get_byte_order(data.get()), static_cast<ExifShort>(orientation));
    return Save(data.get(), exif);
}

std::vector<std::pair<std::string, std::string>> CExif::Summary(std::vector<unsigned char> const& exif)
{
    std::vector<std::pair<std::string, std::string>> fields;
    ExifDataPtr data = Load(exif);
    if (!data)
        return fields;
    struct Field {
        const char* name;
        ExifIfd ifd;
        ExifTag tag;
    };
    const Field wanted[] = {
        {"Make", EXIF_IFD_0, EXIF_TAG_MAKE},
        {"Model", EXIF_IFD_0, EXIF_TAG_MODEL},
        {"DateTimeOriginal", EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL},
        {"ExposureTime", EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_TIME},
        {"FNumber", EXIF_IFD_EXIF, EXIF_TAG_FNUMBER},
        {"ISOSpeedRatings", EXIF_IFD_EXIF, EXIF_TAG_ISO_SPEED_RATINGS},
    };
    for (Field const& f : wanted) {
        ExifEntry* entry = exif_content_get_entry(data->ifd[f.ifd], f.tag);
        if (!entry)
            continue;
        char text[201] = {0};
        if (exif_entry_get_value(entry, text, sizeof text) && text[0])
            fields.emplace_back(f.name, std::string(text, strnlen(text, sizeof text - 1)));
    }
    if (ExifEntry* entry = OrientationEntry(data.get())) {
        char text[201] = {0};
        exif_entry_get_value(entry, text, sizeof text);
        std::string value = std::to_string(OrientationOf(data.get()));
        if (text[0])
            value += " (" + std::string(text, strnlen(text, sizeof text - 1)) + ")";
        fields.emplace_back("Orientation", value);
    }
    return fields;
}
