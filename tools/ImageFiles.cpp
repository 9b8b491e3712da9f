#include "tools/ImageFiles.h"

#include "platform/File.h"

#include <new>

namespace tool {

ImagePtr LoadImageFile(std::string const& path, CIO::IOError& error, unsigned flags, std::string* text)
{
    try {
        CString found;
        ImagePtr image(CIO::LoadImageA(CString(path), flags, error, text ? &found : nullptr));
        if (image && text)
            *text = found.str();
        return image;
    } catch (CFileException const& e) {
        error = e.m_cause == CFileException::fileNotFound ? CIO::IOERR_NOT_FOUND : CIO::IOERR_NO_MEMORY;
    } catch (std::bad_alloc const&) {
        error = CIO::IOERR_NO_MEMORY;
    } catch (...) {
        error = CIO::IOERR_BAD_FORMAT;
    }
    return nullptr;
}

ImagePtr LoadInput(std::string const& path, unsigned flags, FileFailure& failure, std::string* text)
{
    CIO::IOError error = CIO::IOERR_NONE;
    ImagePtr image = LoadImageFile(path, error, flags, text);
    if (!image)
        failure = {path, IOErrorText(error)};
    return image;
}

bool SaveImageFile(std::string const& path, CImage& image, CIO::IOError& error, bool rle, int quality,
                   std::string const& text)
{
    try {
        const unsigned flags = rle ? IOF_BMP_RLE : 0;
        return CIO::SaveImage(CString(path), image, flags, quality, error, CString(text));
    } catch (CFileException const& e) {
        // What the BMP codec reports for a full disk, and for any other failure of the
        // file object while it writes.
        error = e.m_cause == CFileException::badPath ? CIO::IOERR_BAD_PATH : CIO::IOERR_NO_MEMORY;
    } catch (...) {
        error = CIO::IOERR_NO_MEMORY;
    }
    return false;
}

std::string LowerExtension(std::string const& path)
{
    size_t slash = path.find_last_of("/\\");
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    std::string ext = path.substr(dot);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

bool WritableExtension(std::string const& extension)
{
    return !extension.empty() && CIO::FileformatSupported(CString("x" + extension), false);
}

std::string WritableExtensionList()
{
    std::string list;
    for (const char* ext : {".bmp", ".gif", ".jpg", ".jpeg", ".tif", ".tiff"})
        if (WritableExtension(ext))
            list += (list.empty() ? "" : ", ") + std::string(ext);
    return list;
}

std::string NoWriterText()
{
    return "no writer for this extension (writable: " + WritableExtensionList() + ")";
}

std::string SaveErrorText(std::string const& path, CIO::IOError error, IMAGE_MODE mode, unsigned loadFlags)
{
    if (error == CIO::IOERR_UNSUPPORTED_MODE && !WritableExtension(LowerExtension(path)))
        return NoWriterText();
    std::string reason = IOErrorText(error);
    if (error == CIO::IOERR_UNSUPPORTED_MODE && !(loadFlags & (IOF_TO_RGB | IOF_TO_RGB_NO_ALPHA)))
        reason += " (" + ModeName(mode) + "; try --to-rgb or --to-rgb-no-alpha)";
    return reason;
}

} // namespace tool
