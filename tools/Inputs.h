// The inputs and outputs of the tessera tool beyond plain files: "-" for standard
// input or output, and folders that stand for the image files in them.
//
// A folder expands to the files in it whose first bytes are those of a format the
// toolkit reads (BMP, GIF, JPEG, TIFF, PNG, WebP), whatever their names; a file that
// cannot be opened is kept, so its error line says why. Names starting with '.' are
// skipped, files and folders alike. With -r the subfolders are searched too (symbolic
// links to folders are not followed). The result is sorted by path, byte by byte.
#pragma once

#include <string>
#include <vector>

namespace tool {

// The word for standard input (as an input) or standard output (as an output).
extern const char* const kStandardStream; // "-"
// How standard input and output are named on error lines.
extern const char* const kStandardInputName;  // "standard input"
extern const char* const kStandardOutputName; // "standard output"

// -r / --recursive: folders given as inputs are searched with their subfolders. Set
// by ParseOptions for the command being run.
void SetRecursiveInputs(bool recursive);
bool RecursiveInputs();

struct InputFile {
    std::string path;     // the file to read
    std::string relative; // its path under the folder given ("sub/a.png"), or its name for a file given itself
};

// The inputs as given, each folder replaced by its image files. A folder with no
// image files (or one that cannot be listed) stays as it is, so that its error line
// says why (FolderFailureText).
std::vector<InputFile> ExpandInputs(std::vector<std::string> const& given, bool recursive);
// The paths of ExpandInputs(given, RecursiveInputs()).
std::vector<std::string> ExpandInputPaths(std::vector<std::string> const& given);

// Why a folder given as an input stands for no file here: "is a folder" (no image
// files in it), with a hint when it has some or when -r would find some, or "cannot
// list the folder: permission denied".
std::string FolderFailureText(std::string const& folder, bool recursive);

// The most bytes read from standard input: what the largest image the pixel limit
// allows takes uncompressed (8 bytes a pixel, 16-bit RGBA) plus 16 MiB of metadata.
// A regular file is mapped, not copied, so only a stream needs this bound; it also
// keeps a pipe of endless bytes from filling memory.
unsigned long long StandardInputLimitBytes();

// Reads standard input whole (at most maxBytes). Standard input is read once: a
// second call fails. On failure `reason` says why.
bool ReadStandardInput(std::vector<unsigned char>& bytes, unsigned long long maxBytes, std::string& reason);

// Writes bytes to standard output and flushes it; on failure `reason` says why.
bool WriteStandardOutput(const unsigned char* data, size_t size, std::string& reason);

} // namespace tool
