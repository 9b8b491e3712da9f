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
// Lines of --help for the options that give a job's operations and their arguments,
// from the declarations: pairs of "operation.argument" (or "operation") and the
// option with its value's word ("resize.geometry", "--size GEOMETRY").
std::string OperationOptionsHelp(std::vector<std::pair<std::string, std::string>> const& flags);

// Their lines of the --help text; background: with the line of --background (a
// command that gives it a meaning of its own describes it itself).
std::string WriterOptionsHelp(bool background = true);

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

// The job's operations checked before any file is read; a usage error (status set,
// false) for one that cannot run ("size: '12xy' is not a geometry").
bool CheckOperations(std::string const& command, tessera::Job const& job, int& status);

// The pipeline's load options for the tool's load choices.
tessera::LoadOptions LoadOptionsOf(LoadChoices const& choices);

// Runs one item of convert, resize or thumbnail through the pipeline: the input (a
// file, or standard input for "-"), the operations, the output (a file, or standard
// output for "-") with the settings given and the metadata the policy keeps (none
// with --strip). Reports "IN -> OUT (W x H, mode)" with the mode written; on failure
// fills `failure` and returns false. A file read in part says so (Notice).
bool RunWriterJob(BatchItem const& item, WriterSettings const& settings, std::vector<tessera::Operation> const& ops,
                  tessera::MetadataPolicy policy, std::string& report, FileFailure& failure);

// Saves the result of a writer command (rotate) as item.output through the pipeline,
// with the input's metadata (unless --strip), and reports "IN -> OUT (W x H, mode)"
// with the mode written; on failure fills `failure` and returns false.
bool SaveWriterResult(BatchItem const& item, CImage& result, CImageMetadata const& metadata,
                      WriterSettings const& settings, std::string& report, FileFailure& failure);

} // namespace tool
