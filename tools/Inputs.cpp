/*
 * Turns the inputs a command was given into files: folders are walked and each entry is kept only
 * when its first bytes sniff as an image format, and "-" stays as a word for the standard streams.
 * Two process-wide flags shape this. g_recursive is set by option parsing and read by
 * ExpandInputPaths, so ParseOptions must run first. g_stdinRead lets standard input be consumed by
 * one call only. The standard streams are read and written with raw read/write calls that retry on
 * EINTR, and input is capped by a byte bound derived from the pixel limit.
 */
#include "tools/Inputs.h"

#include "image/PixelLimit.h"
#include "io/ImageFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <unistd.h>

namespace tool {

const char* const kStandardStream = "-";
const char* const kStandardInputName = "standard input";
const char* const kStandardOutputName = "standard output";

namespace {

// Process-wide and not per thread; it stays false until SetRecursiveInputs is called.
bool g_recursive = false;
// Set before any byte is read, so a second call fails even when the first read failed partway.
bool g_stdinRead = false;

namespace fs = std::filesystem;

bool Hidden(fs::path const& p)
{
    const std::string name = p.filename().string();
    // A path that ends in a separator has an empty filename, so it never counts as hidden.
    return !name.empty() && name[0] == '.';
}

// An image file by its first bytes; a file that cannot be opened counts, so that the
// load reports why.
bool LooksLikeImage(fs::path const& p)
{
    std::ifstream in(p, std::ios::binary);
    // An unreadable file is kept, so that the later load prints the system's reason instead of the
    // file silently vanishing from the list.
    if (!in)
        return true;
    unsigned char head[32] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    // Only the bytes actually read are passed, so a file shorter than 32 bytes is judged by what
    // it has.
    return CImageFile::Sniff(head, static_cast<size_t>(in.gcount())) != ImageFormat::Unknown;
}

// The image files under folder, sorted; false when the folder cannot be listed.
bool ListFolder(fs::path const& folder, bool recursive, std::vector<InputFile>& found, std::error_code& ec)
{
    std::vector<InputFile> files;
    // The recursive iterator is used even without -r; descent is cut off per folder with
    // disable_recursion_pending, so a plain listing covers the top level only.
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end;
    if (ec)
        return false;
    // increment(ec) reports listing errors instead of throwing; on such an error the partial list
    // is dropped and `found` is left untouched.
    for (; it != end; it.increment(ec)) {
        if (ec)
            return false;
        fs::directory_entry const& entry = *it;
        std::error_code typeError;
        if (Hidden(entry.path())) {
            // A failed type query counts as not a folder, and that entry is still skipped because
            // it is hidden.
            if (entry.is_directory(typeError))
                it.disable_recursion_pending();
            continue;
        }
        if (entry.is_directory(typeError)) {
            // A link to a folder is never entered, even with -r.
            if (!recursive || entry.is_symlink(typeError))
                it.disable_recursion_pending();
            continue;
        }
        if (!entry.is_regular_file(typeError) || !LooksLikeImage(entry.path()))
            continue;
        // relative is taken lexically against the folder as given, so folder "in" and file
        // "in/sub/a.png" give "sub/a.png".
        files.push_back({entry.path().string(), entry.path().lexically_relative(folder).string()});
    }
    // The walk order is unspecified, so the files are sorted here with std::string's byte-wise
    // comparison.
    std::sort(files.begin(), files.end(), [](InputFile const& a, InputFile const& b) { return a.path < b.path; });
    // Appends rather than replaces, so the caller's earlier entries stay in front.
    found.insert(found.end(), files.begin(), files.end());
    return true;
}

} // namespace

void SetRecursiveInputs(bool recursive)
{
    g_recursive = recursive;
}

bool RecursiveInputs()
{
    return g_recursive;
}

std::vector<InputFile> ExpandInputs(std::vector<std::string> const& given, bool recursive)
{
    std::vector<InputFile> inputs;
    for (auto const& g : given) {
        std::error_code ec;
        // "-" is never tested as a folder, so a folder named "-" is read as standard input. An
        // error from is_directory counts as not a folder.
        if (g != kStandardStream && fs::is_directory(g, ec)) {
            std::vector<InputFile> found;
            if (ListFolder(g, recursive, found, ec) && !found.empty()) {
                inputs.insert(inputs.end(), found.begin(), found.end());
                continue;
            }
        }
        // For a file given by itself, relative is just its name: "dir/x.png" gives "x.png".
        inputs.push_back({g, fs::path(g).filename().string()});
    }
    return inputs;
}

std::vector<std::string> ExpandInputPaths(std::vector<std::string> const& given)
{
    std::vector<std::string> paths;
    for (auto const& input : ExpandInputs(given, RecursiveInputs()))
        paths.push_back(input.path);
    return paths;
}

std::string FolderFailureText(std::string const& folder, bool recursive)
{
    std::vector<InputFile> found;
    std::error_code ec;
    // The folder is listed again here to learn why it yielded nothing.
    if (!ListFolder(folder, recursive, found, ec)) {
        std::string why = ec.message();
        if (!why.empty())
            why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
        return "cannot list the folder: " + why;
    }
    if (!found.empty())
        return "is a folder (--to EXT or --out-dir DIR converts the images in it)";
    // The -r hint is given only when a visible subfolder that is not a link exists; whether that
    // subfolder holds images is not checked.
    if (!recursive) {
        for (auto const& entry : fs::directory_iterator(folder, ec))
            if (!Hidden(entry.path()) && entry.is_directory(ec) && !entry.is_symlink(ec))
                return "is a folder with no image files (-r searches its subfolders)";
    }
    return "is a folder";
}

unsigned long long StandardInputLimitBytes()
{
    constexpr unsigned long long kBytesPerPixel = 8, kMetadataBytes = 16ULL << 20;
    const unsigned long long pixels = CPixelLimit::Get();
    // Guards the multiplication against overflow, which can only come from a very large limit set
    // by the user.
    if (pixels > (ULLONG_MAX - kMetadataBytes) / kBytesPerPixel)
        return ULLONG_MAX;
    // Worked example with a limit of 2^28 pixels: 268435456 × 8 + 16777216 = 2164260864 bytes.
    return pixels * kBytesPerPixel + kMetadataBytes;
}

bool ReadStandardInput(std::vector<unsigned char>& bytes, unsigned long long maxBytes, std::string& reason)
{
    if (g_stdinRead) {
        reason = "standard input can be read only once";
        return false;
    }
    g_stdinRead = true;
    bytes.clear();
    unsigned char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            reason = std::string("cannot read: ") + std::strerror(errno);
            return false;
        }
        // End of input counts as success even when no byte came, so an empty stream is left for
        // the loader to reject.
        if (n == 0)
            return true;
        // The check comes before the append, so bytes never grows past maxBytes. The message
        // rounds down: 2164260864 >> 20 gives 2064 MiB.
        if (bytes.size() + static_cast<size_t>(n) > maxBytes) {
            reason = "more than " + std::to_string(maxBytes >> 20) + " MiB, more than any image the pixel limit allows";
            return false;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
}

bool WriteStandardOutput(const unsigned char* data, size_t size, std::string& reason)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(STDOUT_FILENO, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 is treated as a failure, so the loop cannot spin without end.
        if (n <= 0) {
            reason = std::string("cannot write: ") + (n < 0 ? std::strerror(errno) : "no progress");
            return false;
        }
        // A short write is resumed from where it stopped.
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace tool
