// tessera view FILE...: shows images in a window on the X display, drawn through
// CDisplay::BltBuf band by band; with --snapshot it draws into a memory device
// context of the window's size instead and saves what was drawn.
//
// The view: the image is fitted to the window (never enlarged) and centred, the rest
// of the window in a dark grey; +, - and the mouse wheel step the zoom through the
// powers of two (the wheel around the pointer, keys around the window's centre), 0 is
// 1:1 and f fits again; arrows and dragging pan; space / n and backspace / p go to the
// next and previous file; q and Escape close. The title names the file, its place in
// the list and the zoom ("a.png (2/5, 50%)").
//
// How a view is drawn: every image is first turned into 8-bit RGB, with its alpha
// kept. Below 100% the toolkit's resampler (CResize: CScale tiles, alpha filtered
// premultiplied) makes one reduced copy of the whole image at the shown size, kept
// until the zoom changes, so panning and redrawing a 6000 x 4000 image only copy
// pixels; at 100% and above the window's pixels take the nearest source pixel (the
// zoom is then a whole number, so every source pixel becomes a square). Alpha is laid
// over an 8 x 8 checkerboard fixed to the window. The window-sized RGB buffer is then
// blitted band by band through CDisplay.
#include "display/Display.h"
#include "io/IO.h"
#include "platform/Gdi.h"
#include "tools/Command.h"
#include "tools/ImageFiles.h"
#include "tools/Options.h"
#include "tools/Pictures.h"
#include "transform/Resize.h"

#if TESSERA_HAVE_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr int kBandRows = 64;
constexpr unsigned char kLetterbox = 0x30;                     // grey level around the image
constexpr unsigned char kCheckLight = 0x99, kCheckDark = 0x66; // the checkerboard behind alpha
constexpr int kCheckShift = 3;                                 // checkerboard squares of 8 x 8 window pixels
constexpr double kZoomMin = 1.0 / 64, kZoomMax = 64;           // powers of two the zoom steps stay within
constexpr double kScreenShare = 0.9;                           // a large image's window takes this much of the screen

// The image in 8-bit RGB with or without alpha, or null with a reason.
tool::ImagePtr ToViewable(tool::ImagePtr image, std::string& reason)
{
    auto viewable = [](IMAGE_MODE mode) { return mode == IM_RGB || mode == (IM_RGB | IM_ALPHA); };
    if (!viewable(image->GetMode())) {
        CIO::IOError error = CIO::IOERR_NONE;
        if (CImage* converted = CIO::ConvertImage(image.get(), IOF_TO_RGB, error))
            image = tool::ImagePtr(converted);
        else if (error == CIO::IOERR_NO_MEMORY) {
            reason = "out of memory converting the image for display";
            return nullptr;
        }
    }
    if (viewable(image->GetMode()))
        return image;
    reason = "cannot display images of mode " + tool::ModeName(image->GetMode());
    return nullptr;
}

// Zoom as the title shows it: "50%", "6.3%", "800%".
std::string PercentText(double zoom)
{
    char text[32];
    const double percent = zoom * 100;
    std::snprintf(text, sizeof text, percent >= 10 ? "%.0f%%" : "%.2g%%", percent);
    return text;
}

// What part of one image a window of winWidth x winHeight shows, and the pixels of
// that view. Positions: the view centre (centreX, centreY) in image pixels; zoom in
// window pixels per image pixel.
class View {
public:
    void SetImage(CImage const* image)
    {
        image_ = image;
        reduced_.reset();
        fitting_ = true;
        Refit();
    }
    void SetWindow(int width, int height)
    {
        winWidth_ = std::max(1, width);
        winHeight_ = std::max(1, height);
        if (fitting_)
            Refit();
        Clamp();
    }
    int WindowWidth() const { return winWidth_; }
    int WindowHeight() const { return winHeight_; }
    double Zoom() const { return zoom_; }

    double FitZoom() const
    {
        return std::min({1.0, double(winWidth_) / image_->Width(), double(winHeight_) / image_->Height()});
    }
    void Refit()
    {
        fitting_ = true;
        SetZoom(FitZoom(), winWidth_ / 2.0, winHeight_ / 2.0);
        fitting_ = true;
    }
    // The zoom set with the image point under window point (x, y) kept in place.
    void SetZoom(double zoom, double x, double y)
    {
        zoom = std::clamp(zoom, std::min(kZoomMin, FitZoom()), kZoomMax);
        const double imageX = centreX_ + (x - winWidth_ / 2.0) / zoom_,
                     imageY = centreY_ + (y - winHeight_ / 2.0) / zoom_;
        zoom_ = zoom;
        centreX_ = imageX - (x - winWidth_ / 2.0) / zoom_;
        centreY_ = imageY - (y - winHeight_ / 2.0) / zoom_;
        fitting_ = false;
        Clamp();
    }
    // One step of the zoom: the next power of two up (or down) from the current zoom.
    void StepZoom(bool in, double x, double y)
    {
        const double step =
            in ? std::exp2(std::floor(std::log2(zoom_) + 1e-9) + 1) : std::exp2(std::ceil(std::log2(zoom_) - 1e-9) - 1);
        SetZoom(step, x, y);
    }
    // Moves the image by (dx, dy) window pixels.
    void Pan(double dx, double dy)
    {
        centreX_ -= dx / zoom_;
        centreY_ -= dy / zoom_;
        Clamp();
    }

    // The view as window-sized RGB rows (blue, green, red, rows padded to 4 bytes, as
    // the blitter takes them). False when the reduced copy cannot be made.
    bool Compose(std::vector<unsigned char>& bgr, std::size_t& rowStride, std::string& reason)
    {
        int shownWidth = 0, shownHeight = 0;
        long left = 0, top = 0;
        Layout(shownWidth, shownHeight, left, top);
        CImage const* level = image_;
        if (shownWidth < image_->Width()) {
            if (!reduced_ || reduced_->Width() != shownWidth || reduced_->Height() != shownHeight) {
                reduced_.reset();
                CImageError::IOError error = CImageError::IOERR_NONE;
                reduced_.reset(CResize::Resize(*image_, shownWidth, shownHeight, CResize::Options(), error));
                if (!reduced_) {
                    reason = "out of memory reducing the image for display";
                    return false;
                }
            }
            level = reduced_.get();
        }
        // Source column and row of each window column and row; -1 outside the image.
        std::vector<int> sourceX(static_cast<std::size_t>(winWidth_)), sourceY(static_cast<std::size_t>(winHeight_));
        auto source = [](long window, long origin, int shown, int levelSize) {
            const long inShown = window - origin;
            return inShown < 0 || inShown >= shown
                       ? -1
                       : static_cast<int>(static_cast<long long>(inShown) * levelSize / shown);
        };
        for (int x = 0; x < winWidth_; ++x)
            sourceX[x] = source(x, left, shownWidth, level->Width());
        for (int y = 0; y < winHeight_; ++y)
            sourceY[y] = source(y, top, shownHeight, level->Height());

        rowStride = (static_cast<std::size_t>(winWidth_) * 3 + 3) / 4 * 4;
        bgr.assign(rowStride * winHeight_, kLetterbox);
        const bool alpha = (level->GetMode() & IM_ALPHA) != 0;
        const int bytes = alpha ? 4 : 3;
        for (int y = 0; y < winHeight_; ++y) {
            if (sourceY[y] < 0)
                continue;
            const unsigned char* row = level->StoreRow(sourceY[y]);
            unsigned char* out = bgr.data() + rowStride * y;
            for (int x = 0; x < winWidth_; ++x) {
                if (sourceX[x] < 0)
                    continue;
                const unsigned char* p = row + static_cast<std::size_t>(sourceX[x]) * bytes;
                if (!alpha) {
                    out[3 * x] = p[2];
                    out[3 * x + 1] = p[1];
                    out[3 * x + 2] = p[0];
                    continue;
                }
                const unsigned a = p[0];
                const unsigned back = ((x >> kCheckShift) ^ (y >> kCheckShift)) & 1 ? kCheckDark : kCheckLight;
                for (int c = 0; c < 3; ++c) // over the checkerboard, rounded: (c a + b (255 - a)) / 255
                    out[3 * x + 2 - c] = static_cast<unsigned char>((p[1 + c] * a + back * (255 - a) + 127) / 255);
            }
        }
        return true;
    }

private:
    // The shown image's size and its top-left corner in window pixels.
    void Layout(int& shownWidth, int& shownHeight, long& left, long& top) const
    {
        shownWidth = std::max(1, static_cast<int>(std::lround(image_->Width() * zoom_)));
        shownHeight = std::max(1, static_cast<int>(std::lround(image_->Height() * zoom_)));
        auto origin = [](int window, int shown, double centre, double zoom) {
            if (shown <= window)
                return static_cast<long>((window - shown) / 2);
            return std::clamp(std::lround(window / 2.0 - centre * zoom), static_cast<long>(window - shown), 0L);
        };
        left = origin(winWidth_, shownWidth, centreX_, zoom_);
        top = origin(winHeight_, shownHeight, centreY_, zoom_);
    }
    // Keeps the centre where the image covers the window; a smaller image is centred.
    void Clamp()
    {
        auto clamp = [](double centre, int size, int window, double zoom) {
            const double half = window / 2.0 / zoom;
            return size * zoom <= window ? size / 2.0 : std::clamp(centre, half, size - half);
        };
        centreX_ = clamp(centreX_, image_->Width(), winWidth_, zoom_);
        centreY_ = clamp(centreY_, image_->Height(), winHeight_, zoom_);
    }

    CImage const* image_ = nullptr;
    tool::ImagePtr reduced_;
    int winWidth_ = 1, winHeight_ = 1;
    double zoom_ = 1, centreX_ = 0, centreY_ = 0;
    bool fitting_ = true;
};

// Parses --zoom: "fit", a percentage ("50%") or a factor ("0.5").
bool ParseZoom(std::string const& text, double& zoom, bool& fit)
{
    fit = text == "fit";
    if (fit)
        return true;
    char* end = nullptr;
    zoom = std::strtod(text.c_str(), &end);
    if (end == text.c_str())
        return false;
    if (*end == '%') {
        zoom /= 100;
        ++end;
    }
    return *end == '\0' && std::isfinite(zoom) && zoom >= kZoomMin && zoom <= kZoomMax;
}

// Blits window rows [yFirst, yEnd) of the composed view, band by band.
void DrawRows(std::vector<unsigned char>& bgr, std::size_t rowStride, int width, HDC hdc, int yFirst, int yEnd)
{
    CDisplay display;
    CLut lut;
    yFirst = std::max(0, yFirst);
    yEnd = std::min(hdc->Height(), yEnd);
    for (int y0 = yFirst; y0 < yEnd; y0 += kBandRows) {
        const int rows = std::min(kBandRows, yEnd - y0);
        display.BltBuf(hdc, 0, y0, width, rows, bgr.data() + rowStride * y0, 0, 0, width, IM_RGB, &lut);
    }
}

int Snapshot(View& view, std::string const& out)
{
    std::vector<unsigned char> bgr;
    std::size_t rowStride = 0;
    std::string reason;
    if (!view.Compose(bgr, rowStride, reason))
        return tool::Fail("view", reason);
    const int width = view.WindowWidth(), height = view.WindowHeight();
    CMemoryDC dc(width, height);
    DrawRows(bgr, rowStride, width, &dc, 0, height);
    CImage shot(IM_RGB, width, height, 72);
    for (int y = 0; y < height; ++y) {
        unsigned char* p = shot.StoreRow(y);
        const std::uint32_t* s = dc.Row(y);
        for (int x = 0; x < width; ++x) {
            p[3 * x] = static_cast<unsigned char>(s[x] >> 16);
            p[3 * x + 1] = static_cast<unsigned char>(s[x] >> 8);
            p[3 * x + 2] = static_cast<unsigned char>(s[x]);
        }
    }
    tool::FileFailure failure;
    if (!tool::SaveImageFile(out, shot, failure))
        return tool::Fail(failure.file, failure.reason);
    std::printf("%s (%d x %d, %s) at %s\n", out.c_str(), width, height, tool::ModeName(IM_RGB).c_str(),
                PercentText(view.Zoom()).c_str());
    return 0;
}

// The files to show, loaded one at a time; a file that cannot be shown is reported
// and left out.
struct Pictures {
    std::vector<std::string> files; // empty for the sample picture
    std::string sample;             // "WxH" of the sample picture
    std::size_t index = 0;
    tool::ImagePtr image;
    bool failed = false; // some file could not be shown

    std::size_t Count() const { return files.empty() ? 1 : files.size(); }
    std::string Name() const
    {
        if (files.empty())
            return "sample " + sample;
        std::string const& path = files[index];
        std::size_t slash = path.find_last_of('/');
        return slash == std::string::npos || slash + 1 == path.size() ? path : path.substr(slash + 1);
    }
    // Loads the file at `index`, else the next one that loads in the direction `step`
    // (+1 or -1, wrapping around). False when none is left.
    bool Load(int step)
    {
        while (!files.empty()) {
            tool::FileFailure failure;
            tool::ImagePtr loaded = tool::LoadInput(files[index], tool::LoadChoices(), failure);
            std::string reason;
            if (loaded && (loaded->Width() < 1 || loaded->Height() < 1))
                reason = "the image has no pixels";
            else if (loaded)
                loaded = ToViewable(std::move(loaded), reason);
            if (loaded) {
                image = std::move(loaded);
                return true;
            }
            tool::Fail(failure.reason.empty() ? files[index] : failure.file,
                       failure.reason.empty() ? reason : failure.reason);
            failed = true;
            files.erase(files.begin() + static_cast<std::ptrdiff_t>(index));
            if (files.empty())
                break;
            if (step < 0)
                index = (index + files.size() - 1) % files.size();
            else
                index %= files.size();
        }
        return false;
    }
    std::string Title(double zoom) const
    {
        return Name() + " (" + std::to_string(index + 1) + "/" + std::to_string(Count()) + ", " + PercentText(zoom) +
               ")";
    }
};

#if TESSERA_HAVE_X11
// A window as a device context: pixels go to the window with XPutImage.
class WindowDC : public HDC__ {
public:
    WindowDC(::Display* display, Window window, Visual* visual, int depth, int width, int height)
        : display_(display), window_(window), visual_(visual), depth_(depth), width_(width), height_(height)
    {
        gc_ = XCreateGC(display, window, 0, nullptr);
    }
    ~WindowDC() override { XFreeGC(display_, gc_); }

    int Width() const override { return width_; }
    int Height() const override { return height_; }
    void Resize(int width, int height)
    {
        width_ = width;
        height_ = height;
    }

    void PutPixels(int x, int y, int width, int height, const std::uint32_t* pixels, int pitch) override
    {
        XImage* image = XCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, 0, nullptr,
                                     static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
        if (!image)
            return;
        image->data = static_cast<char*>(std::malloc(static_cast<std::size_t>(image->bytes_per_line) * height));
        if (!image->data) {
            XDestroyImage(image);
            return;
        }
        const bool direct = image->bits_per_pixel == 32 && image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 &&
                            image->blue_mask == 0xFF && image->byte_order == (IsLittleEndian() ? LSBFirst : MSBFirst);
        for (int r = 0; r < height; ++r) {
            const std::uint32_t* row = pixels + static_cast<std::size_t>(r) * pitch;
            if (direct) {
                std::memcpy(image->data + static_cast<std::size_t>(r) * image->bytes_per_line, row,
                            static_cast<std::size_t>(width) * 4);
                continue;
            }
            for (int c = 0; c < width; ++c)
                XPutPixel(image, c, r,
                          Scale(row[c] >> 16 & 0xFF, image->red_mask) | Scale(row[c] >> 8 & 0xFF, image->green_mask) |
                              Scale(row[c] & 0xFF, image->blue_mask));
        }
        XPutImage(display_, window_, gc_, image, 0, 0, x, y, static_cast<unsigned>(width),
                  static_cast<unsigned>(height));
        XDestroyImage(image); // frees data too
    }

private:
    static bool IsLittleEndian()
    {
        const std::uint16_t one = 1;
        return *reinterpret_cast<const unsigned char*>(&one) == 1;
    }
    // An 8-bit component placed into a channel mask of any width.
    static unsigned long Scale(unsigned value, unsigned long mask)
    {
        if (!mask)
            return 0;
        int shift = 0, bits = 0;
        while (!((mask >> shift) & 1))
            ++shift;
        while ((mask >> (shift + bits)) & 1)
            ++bits;
        unsigned long v = bits >= 8 ? static_cast<unsigned long>(value) << (bits - 8) : value >> (8 - bits);
        return (v << shift) & mask;
    }

    ::Display* display_;
    Window window_;
    Visual* visual_;
    int depth_;
    int width_;
    int height_;
    GC gc_;
};

// The window's first size: the image's own when it fits in most of the screen, else
// the largest of that shape that does.
void FirstWindowSize(CImage const& image, int screenWidth, int screenHeight, int& width, int& height)
{
    const double room =
        std::min(kScreenShare * screenWidth / image.Width(), kScreenShare * screenHeight / image.Height());
    if (room >= 1) {
        width = image.Width();
        height = image.Height();
        return;
    }
    width = std::max(1, static_cast<int>(image.Width() * room));
    height = std::max(1, static_cast<int>(image.Height() * room));
}

int ShowWindow(Pictures& pictures, View& view, bool sizeGiven, bool zoomGiven, double zoom)
{
    ::Display* display = XOpenDisplay(nullptr);
    if (!display) {
        const char* name = std::getenv("DISPLAY");
        return tool::Fail("view", name && *name ? "cannot open the X display " + std::string(name)
                                                : std::string("no X display (DISPLAY is not set)"));
    }
    int screen = DefaultScreen(display);
    XVisualInfo wanted;
    wanted.visualid = XVisualIDFromVisual(DefaultVisual(display, screen));
    int found = 0;
    XVisualInfo* info = XGetVisualInfo(display, VisualIDMask, &wanted, &found);
    bool trueColor = info && found > 0 && info->c_class == TrueColor;
    if (info)
        XFree(info);
    if (!trueColor) {
        XCloseDisplay(display);
        return tool::Fail("view", "the X display has no true-colour default visual");
    }

    int width = view.WindowWidth(), height = view.WindowHeight();
    if (!sizeGiven) {
        FirstWindowSize(*pictures.image, DisplayWidth(display, screen), DisplayHeight(display, screen), width, height);
        view.SetWindow(width, height);
        if (zoomGiven)
            view.SetZoom(zoom, width / 2.0, height / 2.0);
    }
    Window window =
        XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), 0, BlackPixel(display, screen), BlackPixel(display, screen));
    std::string title = pictures.Title(view.Zoom());
    XStoreName(display, window, title.c_str());
    XClassHint classHint;
    classHint.res_name = const_cast<char*>("tessera");
    classHint.res_class = const_cast<char*>("Tessera");
    XSetClassHint(display, window, &classHint);
    Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &deleteWindow, 1);
    XSelectInput(display, window,
                 ExposureMask | KeyPressMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask |
                     Button1MotionMask);
    XMapWindow(display, window);

    int status = 0;
    bool destroyed = false;
    {
        WindowDC dc(display, window, DefaultVisual(display, screen), DefaultDepth(display, screen), width, height);
        std::vector<unsigned char> bgr;
        std::size_t rowStride = 0;
        bool mapped = false, compose = true;
        int dirtyTop = height, dirtyEnd = 0; // rows to blit again
        std::string announced;               // the view last reported on standard output
        int dragX = 0, dragY = 0;
        bool dragging = false;
        auto change = [&]() {
            compose = true;
            dirtyTop = 0;
            dirtyEnd = view.WindowHeight();
        };
        auto turn = [&](int step) {
            if (pictures.Count() < 2)
                return true;
            pictures.index = (pictures.index + pictures.files.size() + step) % pictures.files.size();
            if (!pictures.Load(step))
                return false;
            view.SetImage(pictures.image.get());
            change();
            return true;
        };
        for (bool open = true; open;) {
            XEvent event;
            XNextEvent(display, &event);
            switch (event.type) {
            case Expose:
                mapped = true;
                dirtyTop = std::min(dirtyTop, event.xexpose.y);
                dirtyEnd = std::max(dirtyEnd, event.xexpose.y + event.xexpose.height);
                break;
            case ConfigureNotify:
                if (event.xconfigure.width != view.WindowWidth() || event.xconfigure.height != view.WindowHeight()) {
                    view.SetWindow(event.xconfigure.width, event.xconfigure.height);
                    dc.Resize(view.WindowWidth(), view.WindowHeight());
                    change();
                }
                break;
            case KeyPress: {
                char text[8];
                KeySym key = NoSymbol;
                XLookupString(&event.xkey, text, sizeof text, &key, nullptr);
                const double midX = view.WindowWidth() / 2.0, midY = view.WindowHeight() / 2.0;
                const double panX = std::max(1, view.WindowWidth() / 8), panY = std::max(1, view.WindowHeight() / 8);
                switch (key) {
                case XK_q:
                case XK_Escape: open = false; break;
                case XK_plus:
                case XK_equal:
                case XK_KP_Add: view.StepZoom(true, midX, midY); break;
                case XK_minus:
                case XK_KP_Subtract: view.StepZoom(false, midX, midY); break;
                case XK_0:
                case XK_KP_0: view.SetZoom(1, midX, midY); break;
                case XK_f: view.Refit(); break;
                case XK_Left: view.Pan(panX, 0); break;
                case XK_Right: view.Pan(-panX, 0); break;
                case XK_Up: view.Pan(0, panY); break;
                case XK_Down: view.Pan(0, -panY); break;
                case XK_space:
                case XK_n: open = turn(+1); break;
                case XK_BackSpace:
                case XK_p: open = turn(-1); break;
                default: continue; // nothing changed
                }
                change();
                break;
            }
            case ButtonPress:
                if (event.xbutton.button == Button4 || event.xbutton.button == Button5) {
                    view.StepZoom(event.xbutton.button == Button4, event.xbutton.x, event.xbutton.y);
                    change();
                } else if (event.xbutton.button == Button1) {
                    dragging = true;
                    dragX = event.xbutton.x;
                    dragY = event.xbutton.y;
                }
                break;
            case ButtonRelease:
                if (event.xbutton.button == Button1)
                    dragging = false;
                break;
            case MotionNotify:
                if (dragging) {
                    view.Pan(event.xmotion.x - dragX, event.xmotion.y - dragY);
                    dragX = event.xmotion.x;
                    dragY = event.xmotion.y;
                    change();
                }
                break;
            case DestroyNotify: // destroyed by someone else: nothing left to destroy
                open = false;
                destroyed = true;
                break;
            case ClientMessage:
                if (static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow)
                    open = false;
                break;
            default: break;
            }
            if (!open)
                break;
            // Draw once the queue is empty, so that a burst of motion or wheel events
            // makes one redraw.
            if (!mapped || XPending(display) > 0 || dirtyTop >= dirtyEnd)
                continue;
            if (compose) {
                std::string reason;
                if (!view.Compose(bgr, rowStride, reason)) {
                    status = tool::Fail(pictures.Name(), reason);
                    break;
                }
                compose = false;
                const std::string now = pictures.Title(view.Zoom());
                if (now != title) {
                    title = now;
                    XStoreName(display, window, title.c_str());
                }
            }
            DrawRows(bgr, rowStride, view.WindowWidth(), &dc, dirtyTop, dirtyEnd);
            XSync(display, False);
            dirtyTop = view.WindowHeight();
            dirtyEnd = 0;
            if (title != announced) { // a new file or zoom: say what is shown
                announced = title;
                std::printf("showing %s, %dx%d; q closes\n", title.c_str(), pictures.image->Width(),
                            pictures.image->Height());
                std::fflush(stdout);
            }
        }
    }
    if (!destroyed)
        XDestroyWindow(display, window);
    XCloseDisplay(display);
    return pictures.failed ? tool::kStatusFailed : status;
}
#endif

int RunView(std::vector<std::string> const& args)
{
    tool::Options options;
    int status = 0;
    if (!tool::ParseOptions(
            "view", args,
            {{"--sample", true}, {"--snapshot", true}, {"--window", true}, {"--zoom", true}, tool::kLimitPixelsOption},
            options, status))
        return status;
    const std::string sample = options.Value("--sample"), snapshot = options.Value("--snapshot");
    if (options.positional.empty() == !options.Has("--sample"))
        return tool::UsageError("view", "give image FILEs or --sample WxH");
    if (options.Has("--snapshot") && options.positional.size() > 1)
        return tool::UsageError("view", "--snapshot draws one file");
    if (options.Has("--snapshot") && !tool::WritableExtension(tool::LowerExtension(snapshot)))
        return tool::Fail(snapshot, tool::NoWriterText());
    int windowWidth = 0, windowHeight = 0;
    if (options.Has("--window")) {
        const std::string window = options.Value("--window");
        std::string tooLarge;
        if (!tool::ParseSize(window, windowWidth, windowHeight))
            return tool::UsageError("view", "--window: '" + window + "' is not a size WxH");
        if (!tool::WithinPixelLimit(windowWidth, windowHeight, tooLarge))
            return tool::UsageError("view", "--window: " + tooLarge);
    }
    double zoom = 1;
    bool fit = true;
    if (options.Has("--zoom") && !ParseZoom(options.Value("--zoom"), zoom, fit))
        return tool::UsageError("view", "--zoom: '" + options.Value("--zoom") +
                                            "' is not fit, a percentage or a factor from 1/64 to 64");

    Pictures pictures;
    pictures.files = options.positional;
    if (!sample.empty()) {
        int w = 0, h = 0;
        if (!tool::ParseSize(sample, w, h))
            return tool::UsageError("view", "--sample: '" + sample + "' is not a size WxH");
        std::string tooLarge;
        if (!tool::WithinPixelLimit(w, h, tooLarge))
            return tool::UsageError("view", "--sample: " + tooLarge);
        pictures.sample = sample;
        pictures.image.reset(tool::MakeSampleImage(w, h).release());
        std::string reason;
        pictures.image = ToViewable(std::move(pictures.image), reason);
        if (!pictures.image)
            return tool::Fail(pictures.Name(), reason);
    } else if (!pictures.Load(+1)) {
        return tool::kStatusFailed;
    }

    View view;
    view.SetImage(pictures.image.get());
    view.SetWindow(windowWidth > 0 ? windowWidth : pictures.image->Width(),
                   windowHeight > 0 ? windowHeight : pictures.image->Height());
    if (!fit)
        view.SetZoom(zoom, view.WindowWidth() / 2.0, view.WindowHeight() / 2.0);

    if (options.Has("--snapshot"))
        return Snapshot(view, snapshot);
#if TESSERA_HAVE_X11
    return ShowWindow(pictures, view, windowWidth > 0, !fit, zoom);
#else
    return tool::Fail("view", "this tessera was built without X11 support; use --snapshot OUT");
#endif
}

int RunViewGuarded(std::vector<std::string> const& args)
{
    try {
        return RunView(args);
    } catch (std::bad_alloc const&) {
        return tool::Fail("view", "out of memory for this image");
    }
}

tool::CommandRegistrar registrar({
    "view",
    "show images in a window on the X display",
    std::string("usage: tessera view FILE...\n"
                "       tessera view --sample WxH\n"
                "       tessera view FILE --snapshot OUT [--window WxH] [--zoom Z]\n"
                "\n"
                "Opens a window on the X display named by DISPLAY and draws the image in it, band\n"
                "by band through the toolkit's buffer blitter. The image is fitted to the window\n"
                "(never enlarged); the window takes the image's size, or most of the screen for a\n"
                "larger image. Images with alpha are shown over a checkerboard. Without a display\n"
                "the command says so and exits with status 1. The title shows the file, its place\n"
                "in the list and the zoom.\n"
                "\n"
                "Keys and mouse:\n"
                "  + - / wheel        zoom in and out by powers of two (the wheel around the pointer)\n"
                "  0 / f              1:1 / fit to the window\n"
                "  arrows / drag      pan\n"
                "  space n / backspace p   next / previous file\n"
                "  q / Escape         close\n"
                "\n"
                "Options:\n"
                "  --sample WxH     show the generated sample picture of that size instead of a file\n"
                "  --snapshot OUT   draw the view into an off-screen surface instead of a window and\n"
                "                   save it as the image OUT (format by extension)\n"
                "  --window WxH     the window's size (default: the image's size with --snapshot)\n"
                "  --zoom Z         the first zoom: fit (default), a percentage (50%) or a factor (2)\n") +
        tool::kLimitPixelsHelp +
        "\n"
        "Examples:\n"
        "  tessera view photos/*.jpg\n"
        "  tessera view big.png --snapshot view.png --window 800x600 --zoom 200%\n",
    RunViewGuarded,
});

} // namespace
