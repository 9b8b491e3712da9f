// What the image writers of the tessera tool (convert, resize, rotate) share: their
// options (conversion on load, output encoding, the batch form), the plan of which
// input becomes which output, and the save that ends each item.
#pragma once

#include "image/Image.h"
#include "image/Metadata.h"
#include "tools/Batch.h"
#include "tools/ImageFiles.h"
#include "tools/Options.h"

#include <string>
#include <vector>

namespace tool {

std::vector<OptionSpec> WriterOptionSpecs();
extern const char* const kWriterOptionsHelp; // their lines of the --help text

struct WriterSettings {
    LoadChoices load;        // conversion flags (IOF_TO_RGB, ...) and orientation
    SaveChoices save;        // encoding, metadata and background
    std::string toExtension; // batch: output extension with the dot, lower case; "" keeps the input's
    std::string outDir;      // batch: output folder; "" writes beside each input
    bool batch = false;      // --to or --out-dir given
};

// Reads the shared options; a usage error (status set, false) for a bad value.
bool ReadWriterSettings(std::string const& command, Options const& options, WriterSettings& settings, int& status);

// The inputs and outputs of a writer command: the single form IN OUT, or with
// --to/--out-dir every positional is an input and its output is
// DIR/<input base name><extension>. Refuses (usage error) a wrong number of files, an
// extension the tool cannot write, two inputs that would write the same file and an
// output that would replace one of the inputs; OUT of the single form with such an
// extension is a file error (status 1) naming OUT.
bool PlanWriterItems(std::string const& command, std::vector<std::string> const& files, WriterSettings const& settings,
                     std::vector<BatchItem>& items, int& status);

// Saves the result of a writer command as item.output, with the input's metadata
// (unless --strip), and reports "IN -> OUT (W x H, mode)"; on failure fills `failure`
// and returns false. encoded, when not null, is the file already encoded from result
// (a JPEG written as its rows came): it is written as it is (atomically, as any save).
bool SaveWriterResult(BatchItem const& item, CImage& result, CImageMetadata const& metadata,
                      WriterSettings const& settings, std::string& report, FileFailure& failure,
                      std::vector<unsigned char> const* encoded = nullptr);

} // namespace tool
