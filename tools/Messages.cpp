/*
 * Formats everything the tool prints to stderr: error lines, usage errors and notices. Fail and
 * UsageError return their exit status, so a caller can write `return Fail(...)`. Notices can be
 * redirected per thread into a caller-owned string, so a batch can print each item's lines
 * together with its outcome. The remaining functions turn I/O error codes, pixel modes and the
 * exception being handled into the short lower-case phrases used on those lines.
 */
#include "tools/Messages.h"

#include "pipeline/ImageData.h"
#include "platform/File.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

namespace tool {

const char* const kNoInputText = "no input file";

int Fail(std::string const& subject, std::string const& reason)
{
    std::fprintf(stderr, "tessera: %s: %s\n", subject.c_str(), reason.c_str());
    return kStatusFailed;
}

namespace {
// One pointer per thread, so batch workers collect separately. The string belongs to the caller,
// who must pass null again before it is destroyed.
thread_local std::string* t_notices = nullptr;
}

void Notice(std::string const& subject, std::string const& text)
{
    // The line is built whole, so it goes to stderr, or into the collection, as one piece.
    const std::string line = "tessera: " + subject + ": " + text + "\n";
    if (t_notices)
        *t_notices += line;
    else
        std::fputs(line.c_str(), stderr);
}

void CollectNotices(std::string* lines)
{
    t_notices = lines;
}

int UsageError(std::string const& command, std::string const& reason)
{
    std::fprintf(stderr, "tessera: %s: %s (see tessera %s --help)\n", command.c_str(), reason.c_str(), command.c_str());
    return kStatusUsage;
}

const char* IOErrorText(CIO::IOError error)
{
    switch (error) {
    case CIO::IOERR_NONE: return "no error";
    case CIO::IOERR_NOT_FOUND: return "no such file";
    case CIO::IOERR_BAD_FORMAT: return "not a valid or supported image file";
    case CIO::IOERR_BAD_PATH: return "no such folder";
    case CIO::IOERR_NO_MEMORY: return "out of memory, disk full or read error";
    case CIO::IOERR_OPEN_FAILED: return "cannot open the file";
    case CIO::IOERR_CREATE_FAILED: return "cannot create the file";
    case CIO::IOERR_UNSUPPORTED_MODE: return "this format cannot hold the image's pixel mode";
    }
    // Reached only for a value outside the listed enumerators.
    return "unknown error";
}

std::string ModeName(IMAGE_MODE mode)
{
    std::string name;
    switch (ModeColorModel(mode)) {
    case IM_GRAY: name = "grey"; break;
    case IM_INDEXED: name = "indexed"; break;
    case IM_RGB: name = "RGB"; break;
    case IM_HLS: name = "HLS"; break;
    case IM_HSV: name = "HSV"; break;
    case IM_GRAY16: name = "grey16"; break;
    case IM_RGB16: name = "RGB16"; break;
    case IM_YCC: name = "YCbCr"; break;
    case IM_CHANNELS8: name = "channels8"; break;
    case IM_CHANNELS16: name = "channels16"; break;
    case IM_CHANNELS32: name = "channels32"; break;
    case IM_CHANNELS64: name = "channels64"; break;
    case IM_MASK: name = "mask"; break;
    case IM_MASK16: name = "mask16"; break;
    // An unnamed colour model is printed as its number, for example "mode 17".
    default: name = "mode " + std::to_string(static_cast<int>(ModeColorModel(mode))); break;
    }
    // Alpha is a suffix on any model, so RGB with alpha gives "RGB+alpha".
    if (ModeHasAlpha(mode))
        name += "+alpha";
    return name;
}

std::string CurrentExceptionText()
{
    try {
        // Rethrows the exception currently being handled; with no active exception, std::terminate
        // is called. bad_alloc is caught before std::exception, which it derives from, so that it
        // gets the fixed phrase.
        throw;
    } catch (std::bad_alloc const&) {
        return "out of memory";
    } catch (CFileException const& e) {
        return tessera::FileErrorText(e);
    } catch (std::exception const& e) {
        return e.what();
    } catch (...) {
        return "unexpected error";
    }
}

} // namespace tool
