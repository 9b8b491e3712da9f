// Peers for the metadata tests of the JPEG and TIFF codecs: files tagged by exiftool
// and ImageMagick, the fields exiftool reads back, and an sRGB ICC profile made by
// Pillow (littleCMS). The peers are test packages (scripts/packages/jpeg.test).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

// Runs a shell command and returns what it printed on standard output; "" on failure.
inline std::string ShellOutput(std::string const& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    if (pclose(pipe) != 0)
        out.clear();
    return out;
}

inline bool Shell(std::string const& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Pillow's sRGB profile (Debian's Pillow lives in the system interpreter).
inline std::vector<unsigned char> SrgbProfile()
{
    const std::string bytes =
        ShellOutput("/usr/bin/python3 -c \"import sys; from PIL import ImageCms; "
                    "sys.stdout.buffer.write(ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB')).tobytes())\"");
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

// The fields exiftool reads from a file, by tag name ("Make" -> "Acme"), printed as
// exiftool prints them (-S: "Name: value" lines).
inline std::map<std::string, std::string> ExifToolFields(std::string const& file, std::string const& tags)
{
    std::map<std::string, std::string> fields;
    const std::string out = ShellOutput("exiftool -S " + tags + " '" + file + "'");
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos)
            end = out.size();
        const std::string line = out.substr(start, end - start);
        const size_t colon = line.find(": ");
        if (colon != std::string::npos)
            fields[line.substr(0, colon)] = line.substr(colon + 2);
        start = end + 1;
    }
    return fields;
}

// The tags the tests write with exiftool and expect back.
inline const char* TaggedFields()
{
    return "-Make -Model -DateTimeOriginal -Orientation -ExposureTime -FNumber -Artist -Copyright";
}
inline const char* TagArguments()
{
    return "-Make=Acme '-Model=Cam 1' '-DateTimeOriginal=2021:02:03 04:05:06' -Orientation#=6 "
           "-ExposureTime=1/125 -FNumber=2.8 '-Artist=A. Painter' '-Copyright=CC0'";
}
