// Shared body of the loaders' fuzz targets: the input goes to a temporary file with
// the format's extension and is loaded through CIO::LoadImageA, then converted to
// RGB, so that dispatch, codec and conversion all run.
#pragma once

#include "io/IO.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

inline void LoadThroughIO(const uint8_t* data, size_t size, const char* extension)
{
    static std::string path;
    if (path.empty()) {
        std::string pattern = "/tmp/tessera-fuzz-XXXXXX" + std::string(extension);
        int fd = mkstemps(&pattern[0], static_cast<int>(std::string(extension).size()));
        if (fd < 0)
            std::abort();
        close(fd);
        path = pattern;
        std::atexit([] { unlink(path.c_str()); });
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    if (size && std::fwrite(data, 1, size, f) != size)
        std::abort();
    std::fclose(f);
    CIO::IOError error = CIO::IOERR_NONE;
    CString text;
    CImage* image = CIO::LoadImageA(CString(path.c_str()), 0, error, &text);
    if ((image != nullptr) != (error == CIO::IOERR_NONE))
        std::abort(); // the result contract: an image exactly when no error
    // The conversion LoadImageA does under IOF_TO_RGB, on the image just loaded rather
    // than on a second decode. Images of more than 2^22 pixels are not converted: a
    // header at the pixel limit decodes in a second, and converting its 2^28 pixels
    // would only repeat the conversion tests at a fuzzer's cost of many seconds.
    if (image && static_cast<unsigned long long>(image->Width()) * image->Height() <= (1ull << 22)) {
        CIO::IOError convertError = CIO::IOERR_NONE;
        CImage* rgb = CIO::ConvertImage(image, IOF_TO_RGB, convertError);
        if (rgb && convertError != CIO::IOERR_NONE)
            std::abort();
        delete rgb;
    }
    delete image;
}
