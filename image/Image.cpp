// The image library: CImage construction and tile transfer, CLut and CColor.
//
// The pixel store is interleaved and top-down with rows packed (no padding), so that
// an interleaved map in the image's mode -- what conversion, the codecs and the
// transforms mostly exchange -- moves row by row with memcpy. Planar maps are split
// and joined one pass per row.
#include "image/Image.h"
#include "image/PixelLimit.h"
#include "image/PlaneView.h"

#include <atomic>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

// ---- CPixelLimit ----

namespace {
std::atomic<uint64_t> g_pixelLimit{CPixelLimit::kDefaultPixels};
}

uint64_t CPixelLimit::Get()
{
    return g_pixelLimit.load(std::memory_order_relaxed);
}

void CPixelLimit::Set(uint64_t pixels)
{
    g_pixelLimit.store(pixels ? pixels : kDefaultPixels, std::memory_order_relaxed);
}

bool CPixelLimit::Allows(long long width, long long height)
{
    if (width < 0 || height < 0)
        return false;
    // Both sides fit in 31 bits here, so the product cannot overflow 64 bits.
    if (width > INT32_MAX || height > INT32_MAX)
        return false;
    return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) <= Get();
}

// ---- CLut ----

CLut::CLut(CLut const& other) : colorCount(other.colorCount)
{
    std::memcpy(entries, other.entries, sizeof entries);
}

CLut& CLut::operator=(CLut const& other)
{
    if (this != &other) {
        std::memcpy(entries, other.entries, sizeof entries);
        colorCount = other.colorCount;
    }
    return *this;
}

LutColor& CLut::operator[](unsigned index)
{
    index &= 0xFF;
    if (colorCount < static_cast<int>(index) + 1)
        colorCount = static_cast<int>(index) + 1;
    return entries[index];
}

LutColor const& CLut::operator[](unsigned index) const
{
    return entries[index & 0xFF];
}

// ---- CColor ----

CColor::CColor(colorName name) : mode(IM_RGB), color{0, 0, 0, 0, 0, 0, 0, 0}
{
    auto rgb = [this](unsigned char r, unsigned char g, unsigned char b) {
        color[0] = r;
        color[1] = g;
        color[2] = b;
    };
    switch (name) {
    case CN_TRANSPARENT: mode = IM_RGB | IM_ALPHA; break;
    case CN_WHITE: rgb(255, 255, 255); break;
    case CN_RED: rgb(255, 0, 0); break;
    case CN_GREEN: rgb(0, 255, 0); break;
    case CN_BLUE: rgb(0, 0, 255); break;
    case CN_GRAY: rgb(128, 128, 128); break;
    case CN_BLACK:
    default: break;
    }
}

CColor::CColor(CColor const& other) : mode(other.mode)
{
    std::memcpy(color, other.color, sizeof color);
}

CColor& CColor::operator=(CColor const& other)
{
    mode = other.mode;
    std::memmove(color, other.color, sizeof color);
    return *this;
}

CColor::CColor(IMAGE_MODE m, const unsigned char* components, int count) : mode(m), color{0, 0, 0, 0, 0, 0, 0, 0}
{
    if (components && count > 0)
        std::memcpy(color, components, static_cast<size_t>(std::min(count, 8)));
}

// ---- CImage ----

namespace {

// The rectangle of a transfer that lies inside the image, in image coordinates.
struct Span {
    int x0, x1, y0, y1;
    bool Empty() const { return x0 >= x1 || y0 >= y1; }
};

Span Clip(int x, int y, int w, int h, int width, int height)
{
    long long x0 = std::max<long long>(x, 0), y0 = std::max<long long>(y, 0);
    long long x1 = std::min<long long>(static_cast<long long>(x) + w, width);
    long long y1 = std::min<long long>(static_cast<long long>(y) + h, height);
    if (x1 < x0)
        x1 = x0;
    if (y1 < y0)
        y1 = y0;
    return Span{static_cast<int>(x0), static_cast<int>(x1), static_cast<int>(y0), static_cast<int>(y1)};
}

// ---- the mask colour in the image's mode ----
//
// GetBuf with MM_MASK_COLOR fills the samples outside the image with the mask colour.
// A colour of the image's own mode is used as it is: its component k fills plane k
// (alpha first, 16-bit components low byte first). A grey or RGB colour, 8 or 16 bits,
// with or without alpha, is converted into the image's mode: alpha opaque unless the
// colour has alpha; 8-bit components widen to 16 bits by 257 and 16-bit ones narrow
// to their high byte, as the mode conversion narrows; RGB becomes grey by BT.601 luma
// (a grey colour keeps its level, so the conversion's grey expansion gives the colour
// back); an indexed image takes the nearest entry of its colour table. Colours of other
// modes, and images of other models (HLS, HSV, YCbCr, channels), keep today's
// component-per-plane copy: their samples have no RGB meaning here.

// ITU-R BT.601 luma in integers, rounded: an equal r, g, b gives exactly that level.
unsigned GreyOf(unsigned r, unsigned g, unsigned b)
{
    return (299 * r + 587 * g + 114 * b + 500) / 1000;
}

// A colour read as 16-bit RGB plus alpha; false for models without an RGB meaning.
struct Rgba16 {
    unsigned r, g, b, a;
};

bool ReadRgba16(CColor const& color, Rgba16& out)
{
    const IMAGE_MODE mode = color.GetMode();
    const IMAGE_MODE model = ModeColorModel(mode);
    const bool wide = model == IM_GRAY16 || model == IM_RGB16;
    if (model != IM_GRAY && model != IM_RGB && !wide)
        return false;
    const unsigned char* c = color.GetColor();
    // Component k, widened to 16 bits.
    auto component = [&](int k) { return wide ? static_cast<unsigned>(c[2 * k] | c[2 * k + 1] << 8) : c[k] * 257u; };
    int k = 0;
    out.a = ModeHasAlpha(mode) ? component(k++) : 65535;
    if (model == IM_GRAY || model == IM_GRAY16) {
        out.r = out.g = out.b = component(k);
    } else {
        out.r = component(k);
        out.g = component(k + 1);
        out.b = component(k + 2);
    }
    return true;
}

// The index of the table entry nearest to (r, g, b) in squared distance; the first of
// equals. A table without colours counts as its entry 0.
unsigned NearestEntry(CLut const& lut, unsigned r, unsigned g, unsigned b)
{
    const int count = std::max(1, lut.GetColors());
    unsigned best = 0;
    long bestDistance = -1;
    for (int i = 0; i < count; ++i) {
        LutColor const& e = lut[static_cast<unsigned>(i)];
        const long dr = long(e.red) - long(r), dg = long(e.green) - long(g), db = long(e.blue) - long(b);
        const long distance = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || distance < bestDistance) {
            bestDistance = distance;
            best = static_cast<unsigned>(i);
        }
    }
    return best;
}

// The mask colour's sample for each plane of an image of `mode` (8- or 16-bit values).
void MaskSamples(CColor const& color, IMAGE_MODE mode, CLut const& lut, unsigned samples[4])
{
    const int bytes = ModeBitsPerSample(mode) / 8;
    const IMAGE_MODE model = ModeColorModel(mode);
    Rgba16 rgba;
    const bool converts = color.GetMode() != mode && ReadRgba16(color, rgba) &&
                          (model == IM_GRAY || model == IM_GRAY16 || model == IM_RGB || model == IM_RGB16 ||
                           model == IM_INDEXED || mode == (IM_MASK | IM_ALPHA) || mode == (IM_MASK16 | IM_ALPHA));
    if (!converts) {
        const unsigned char* c = color.GetColor();
        for (int p = 0; p < 4; ++p)
            samples[p] = bytes == 1 ? c[p] : static_cast<unsigned>(c[2 * p] | (c[2 * p + 1] << 8));
        return;
    }
    // At the image's depth: 16-bit values as they are, 8-bit ones their high byte.
    auto depth = [bytes](unsigned v16) { return bytes == 2 ? v16 : v16 >> 8; };
    int p = 0;
    if (ModeHasAlpha(mode))
        samples[p++] = depth(rgba.a);
    const unsigned r = depth(rgba.r), g = depth(rgba.g), b = depth(rgba.b);
    switch (model) {
    case IM_GRAY:
    case IM_GRAY16: samples[p++] = GreyOf(r, g, b); break;
    case IM_RGB:
    case IM_RGB16:
        samples[p++] = r;
        samples[p++] = g;
        samples[p++] = b;
        break;
    case IM_INDEXED: samples[p++] = NearestEntry(lut, rgba.r >> 8, rgba.g >> 8, rgba.b >> 8); break;
    default: break; // masks: the alpha plane only
    }
    while (p < 4)
        samples[p++] = 0;
}

// Fills columns [c0, c1) of map row r of plane v with value.
template <typename T>
void FillRun(PlaneView<T> v, int r, int c0, int c1, unsigned value)
{
    unsigned char* d = v.At(c0, r);
    for (int c = c0; c < c1; ++c, d += v.StepBytes())
        PlaneView<T>::Store(d, value);
}

// Map samples outside the image take fill[p] (the mask colour or 0): the rows outside
// the span `in` whole, the rows across it left and right of it.
template <typename T>
void FillOutside(PlaneView<T> const* views, int count, int x, int y, int width, int height, Span in,
                 const unsigned fill[4])
{
    for (int p = 0; p < count; ++p) {
        if (!views[p].data)
            continue;
        for (int r = 0; r < height; ++r) {
            long long iy = static_cast<long long>(y) + r;
            if (in.Empty() || iy < in.y0 || iy >= in.y1) {
                FillRun(views[p], r, 0, width, fill[p]);
            } else {
                FillRun(views[p], r, 0, in.x0 - x, fill[p]);
                FillRun(views[p], r, in.x1 - x, width, fill[p]);
            }
        }
    }
}

// One sample from the image store to the map (GetBuf) or back (toImage, SetBuf).
template <bool toImage, size_t Bytes>
inline void MoveSample(unsigned char* image, unsigned char* map)
{
    if (toImage)
        std::memcpy(image, map, Bytes);
    else
        std::memcpy(map, image, Bytes);
}

// Plane p of `rows` image-store rows of `count` pixels, to or from the map plane m
// (whose origin is the first pixel moved).
template <bool toImage, typename T>
void MovePlaneSamples(unsigned char* imageRow, size_t imageRowBytes, int planes, int p, PlaneView<T> m, int count,
                      int rows)
{
    const std::ptrdiff_t imageStep = static_cast<std::ptrdiff_t>(planes) * sizeof(T);
    const std::ptrdiff_t mapStep = m.StepBytes();
    unsigned char* mapRow = m.data;
    for (int r = 0; r < rows; ++r, imageRow += imageRowBytes, mapRow += m.rowStride) {
        unsigned char* s = imageRow + p * sizeof(T);
        if (sizeof(T) == 1 && m.step == 1) {
            for (int x = 0; x < count; ++x, s += imageStep)
                MoveSample<toImage, 1>(s, mapRow + x);
        } else {
            unsigned char* d = mapRow;
            for (int x = 0; x < count; ++x, s += imageStep, d += mapStep)
                MoveSample<toImage, sizeof(T)>(s, d);
        }
    }
}

// Splits interleaved 8-bit pixels into planes (or joins them, toImage) in one pass
// per row; for planar maps of P planes with step 1, whose views have
// their origin at the first pixel moved.
template <bool toImage, int P>
void MovePlanar8(unsigned char* imageRow, size_t imageRowBytes, PlaneView<uint8_t> const* views, int count, int rows)
{
    unsigned char* rowsOf[P];
    for (int p = 0; p < P; ++p)
        rowsOf[p] = views[p].data;
    for (int r = 0; r < rows; ++r, imageRow += imageRowBytes) {
        for (int x = 0; x < count; ++x) {
            for (int p = 0; p < P; ++p)
                MoveSample<toImage, 1>(imageRow + x * P + p, rowsOf[p] + x);
        }
        for (int p = 0; p < P; ++p)
            rowsOf[p] += views[p].rowStride;
    }
}

// The part of a transfer inside the image (the span `in`, non-empty), between the
// store and the map at (x, y): store -> map for GetBuf, map -> store for SetBuf
// (toImage). Whole interleaved pixels move by rows, 8-bit planar maps of three or
// four planes in one pass per row, anything else plane by plane.
template <bool toImage, typename T>
void MoveInside(unsigned char* store, size_t rowBytes, int planes, PlaneView<T> const* views, int count,
                bool interleaved, int x, int y, Span in)
{
    unsigned char* imageRow =
        store + static_cast<size_t>(in.y0) * rowBytes + static_cast<size_t>(in.x0) * planes * sizeof(T);
    const int mx = in.x0 - x, my = in.y0 - y, n = in.x1 - in.x0, rows = in.y1 - in.y0;

    if (interleaved && count == planes && views[0].data && views[0].step == planes) {
        const PlaneView<T> m = views[0].From(mx, my);
        const size_t len = static_cast<size_t>(n) * planes * sizeof(T);
        unsigned char* mapRow = m.data;
        for (int r = 0; r < rows; ++r, imageRow += rowBytes, mapRow += m.rowStride) {
            if (toImage)
                std::memcpy(imageRow, mapRow, len);
            else
                std::memcpy(mapRow, imageRow, len);
        }
        return;
    }
    if constexpr (sizeof(T) == 1) {
        bool planar8 = !interleaved && count == planes && (planes == 3 || planes == 4);
        for (int p = 0; planar8 && p < count; ++p)
            planar8 = views[p].data && views[p].step == 1;
        if (planar8) {
            PlaneView<uint8_t> moved[4];
            for (int p = 0; p < count; ++p)
                moved[p] = views[p].From(mx, my);
            if (planes == 3)
                MovePlanar8<toImage, 3>(imageRow, rowBytes, moved, n, rows);
            else
                MovePlanar8<toImage, 4>(imageRow, rowBytes, moved, n, rows);
            return;
        }
    }
    for (int p = 0; p < count; ++p) {
        if (views[p].data)
            MovePlaneSamples<toImage>(imageRow, rowBytes, planes, p, views[p].From(mx, my), n, rows);
    }
}

// A transfer in samples of type T: GetBuf fills the samples outside the image first
// (method other than MM_CLIP) and reads the rest from the store; SetBuf writes the
// part inside the image.
template <bool toImage, typename T>
void TransferTile(unsigned char* store, size_t rowBytes, int planes, int imageWidth, int imageHeight, CPixMap& map,
                  int x, int y, const unsigned* fill)
{
    const int count = std::min(map.planes, planes);
    PlaneView<T> views[4];
    for (int p = 0; p < count; ++p)
        views[p] = MapPlane<T>(map, p);
    const Span in = Clip(x, y, map.width, map.height, imageWidth, imageHeight);
    if (!toImage && fill)
        FillOutside(views, count, x, y, map.width, map.height, in, fill);
    if (!in.Empty() && store)
        MoveInside<toImage>(store, rowBytes, planes, views, count, map.interleaved, x, y, in);
}

// Large stores are filled once right after allocation (by a codec or a conversion).
// With 4 KiB pages that first touch costs one page fault per 4 KiB, which dominates
// loading or converting a large image (on virtual machines a fault costs ~10 us),
// so large stores ask for transparent huge pages.
//
// Stores of kMappedStore bytes and more, which the C library would map on their
// own anyway, are mapped here: on a 2 MiB boundary and rounded up to whole 2 MiB,
// so that every fault brings in 2 MiB, including the first and last, which an
// unaligned block takes 4 KiB at a time. Fresh anonymous pages are zero. Smaller
// stores come from calloc, whose heap hands freed blocks back to the next image
// without faulting them in again; of those, the ones of kAdvisedStore bytes and
// more get the advice on their aligned interior.
const size_t kHugePage = size_t{1} << 21;
const size_t kAdvisedStore = 4 * kHugePage;
const size_t kMappedStore = 16 * kHugePage;

void AdviseHugePages(unsigned char* block, size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes < kAdvisedStore)
        return;
    const uintptr_t first = (reinterpret_cast<uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t last = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(kHugePage - 1);
    if (last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE); // advice only
#else
    (void)block;
    (void)bytes;
#endif
}

size_t MappedLength(size_t bytes)
{
    return (bytes + kHugePage - 1) & ~(kHugePage - 1);
}

// A zeroed block of at least bytes (>= kMappedStore), or nullptr.
unsigned char* MapStore(size_t bytes)
{
#if defined(__linux__)
    if (bytes > SIZE_MAX - 2 * kHugePage)
        return nullptr;
    const size_t length = MappedLength(bytes);
    void* block = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return nullptr;
    // Keep the 2 MiB-aligned length bytes; give back the slack on either side.
    const uintptr_t begin = reinterpret_cast<uintptr_t>(block);
    const uintptr_t aligned = (begin + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > begin)
        munmap(block, aligned - begin);
    const uintptr_t end = begin + length + kHugePage;
    if (end > aligned + length)
        munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
#if defined(MADV_HUGEPAGE)
    madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE); // advice only
#endif
    return reinterpret_cast<unsigned char*>(aligned);
#else
    (void)bytes;
    return nullptr;
#endif
}

void UnmapStore(unsigned char* block, size_t bytes)
{
#if defined(__linux__)
    munmap(block, MappedLength(bytes));
#else
    (void)block;
    (void)bytes;
#endif
}

} // namespace

CImage::CImage(IMAGE_MODE m, int w, int h, double resolution) : CImage(m, w, h, resolution, StoreStart::Zeroed) {}

CImage::CImage(IMAGE_MODE m, int w, int h, double resolution, StoreStart start)
    : mode(m), width(w), height(h), planes(ModePlaneCount(m)), dpi(resolution), storeOwned(false), storeMapped(false),
      store(nullptr)
{
    size_t rowBytes = StoreRowBytes();
    if (rowBytes == 0 || h < 1)
        return;
    if (rowBytes > SIZE_MAX / static_cast<size_t>(h))
        throw std::bad_alloc();
    const size_t bytes = rowBytes * static_cast<size_t>(h);
    if (bytes >= kMappedStore) {
        store = MapStore(bytes);
        storeMapped = store != nullptr;
    }
    if (!store) {
        // An unspecified store comes from malloc: a freed block of the heap is handed
        // back as it is, already faulted in, where calloc would clear it again.
        store = static_cast<unsigned char*>(start == StoreStart::Zeroed ? std::calloc(bytes, 1) : std::malloc(bytes));
        if (!store)
            throw std::bad_alloc();
        AdviseHugePages(store, bytes);
    }
    storeOwned = true;
}

void CImage::FreeStore()
{
    if (storeMapped)
        UnmapStore(store, StoreRowBytes() * static_cast<size_t>(height));
    else
        std::free(store);
    store = nullptr;
    storeOwned = false;
    storeMapped = false;
}

size_t CImage::StoreRowBytes() const
{
    if (width < 1 || planes < 1)
        return 0;
    return static_cast<size_t>(width) * static_cast<size_t>(planes) * static_cast<size_t>(GetBitsPerPlane() / 8);
}

void CImage::GetBuf(int x, int y, CPixMap& map, maskMethod method, int /*flag*/)
{
    const int bits = GetBitsPerPlane();
    if (map.width <= 0 || map.height <= 0 || (bits != 8 && bits != 16) || map.bits != bits)
        return;
    // Samples outside the image: the mask colour (method 1) or 0 (method 3). The colour
    // is looked up only when some sample lies outside.
    unsigned fill[4] = {0, 0, 0, 0};
    if (method == MM_MASK_COLOR) {
        const Span in = Clip(x, y, map.width, map.height, width, height);
        const bool whollyInside =
            !in.Empty() && in.x0 == x && in.y0 == y && in.x1 - x == map.width && in.y1 - y == map.height;
        if (!whollyInside)
            MaskSamples(maskColor, mode, lut, fill);
    }
    const unsigned* outside = method != MM_CLIP ? fill : nullptr;
    if (bits == 8)
        TransferTile<false, uint8_t>(store, StoreRowBytes(), planes, width, height, map, x, y, outside);
    else
        TransferTile<false, uint16_t>(store, StoreRowBytes(), planes, width, height, map, x, y, outside);
}

void CImage::SetBuf(int x, int y, CPixMap& map, maskMethod /*method*/, int /*flag*/)
{
    const int bits = GetBitsPerPlane();
    if (map.width <= 0 || map.height <= 0 || (bits != 8 && bits != 16) || map.bits != bits || !store)
        return;
    if (bits == 8)
        TransferTile<true, uint8_t>(store, StoreRowBytes(), planes, width, height, map, x, y, nullptr);
    else
        TransferTile<true, uint16_t>(store, StoreRowBytes(), planes, width, height, map, x, y, nullptr);
}
