// Files of the tests: a folder of a test's own under the system's temporary folder,
// removed with everything in it, and the owning pointer of an image a reader returns.
#pragma once

#include "image/Image.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// Readers return a new heap image that the caller owns.
using ImagePtr = std::unique_ptr<CImage>;

// Noise with some structure (a ramp under random bytes), every byte of every mode's
// samples used: an image no filter or codec can pass by luck.
inline ImagePtr NoiseImage(IMAGE_MODE mode, int width, int height, unsigned seed)
{
    ImagePtr image(new CImage(mode, width, height, 72.0));
    for (int y = 0; y < height; ++y) {
        unsigned char* row = image->StoreRow(y);
        for (size_t i = 0; i < image->StoreRowBytes(); ++i) {
            seed = seed * 1103515245u + 12345u;
            row[i] = static_cast<unsigned char>((seed >> 24) / 2 + (y + i) % 128);
        }
    }
    return image;
}

// The names in a folder (hidden ones too), sorted; none when it cannot be listed.
inline std::vector<std::string> FolderNames(std::filesystem::path const& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (auto const& entry : std::filesystem::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A whole file as bytes; empty when it cannot be read.
inline std::string ReadWhole(std::filesystem::path const& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A fresh folder, made at construction and removed with its content at destruction,
// files and folders a test made unreadable included.
class TempFolder {
public:
    // parent: where to make it, e.g. /dev/shm for a folder on tmpfs.
    explicit TempFolder(std::string const& parent = "/tmp")
    {
        std::string pattern = parent + "/tessera-test-XXXXXX";
        if (!mkdtemp(&pattern[0]))
            throw std::runtime_error("cannot make a temporary folder in " + parent + ": " + std::strerror(errno));
        path = pattern;
    }
    ~TempFolder()
    {
        MakeRemovable(path);
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempFolder(TempFolder const&) = delete;
    TempFolder& operator=(TempFolder const&) = delete;

    // The full name of an entry of the folder.
    std::string operator/(std::string const& name) const { return (path / name).string(); }

    // Writes a file of the folder and returns its full name.
    std::string Write(std::string const& name, std::string_view bytes) const
    {
        const std::string file = *this / name;
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return file;
    }
    std::string Write(std::string const& name, std::vector<uint8_t> const& bytes) const
    {
        return Write(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }

    // The names in the folder (hidden ones too), sorted: what a test left behind.
    std::vector<std::string> Entries() const;

    std::filesystem::path path;

private:
    // Gives the owner every right on the folders below, so that removal can list them.
    static void MakeRemovable(std::filesystem::path const& folder)
    {
        std::error_code ec;
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec))
                MakeRemovable(it->path());
    }
};

inline std::vector<std::string> TempFolder::Entries() const
{
    return FolderNames(path);
}
