/*
 * Turns the writer commands' options into WriterSettings, builds their help from the encoder
 * settings each format declares, plans input/output pairs, and runs or saves each pair.
 * SettingFlags collects the declarations once, and WriterOptionSpecs, WriterOptionsHelp and
 * ReadWriterSettings all walk that same list, so the accepted flags, their help and their parsing
 * match. PlanWriterItems first plans paths (PlanItems), then checks the settings against each
 * output's format before any file is read. RunWriterJob and SaveWriterResult create missing
 * --out-dir folders and remove the ones they made when the job or save fails.
 */
#include "tools/Writers.h"

#include "image/Codec.h"
#include "pipeline/Colour.h"
#include "pipeline/ImageData.h"
#include "tools/ImageFiles.h"
#include "tools/Inputs.h"
#include "tools/Messages.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>
#include <unistd.h>

namespace tool {

namespace {

// The tool's word for a declared setting: max_colors -> --max-colors.
std::string Flag(std::string const& name)
{
    std::string flag = "--" + name;
    for (char& c : flag)
        if (c == '_')
            c = '-';
    return flag;
}

// Every encoder setting of every format, once per name, with the formats that have it.
struct SettingFlag {
    // This declaration decides the flag's type and whether it is offered as --no-NAME; every
    // format's own declaration, this one included, is kept in formats for checking values and for
    // help.
    tessera::OptionDecl decl; // the first format's
    std::vector<std::pair<std::string, tessera::OptionDecl>> formats;
};

std::vector<SettingFlag> const& SettingFlags()
{
    // A function-local static is built once, on the first call; entries follow the order of first
    // appearance in tessera::Formats(), which is also the order of the flags in the help.
    static const std::vector<SettingFlag> flags = [] {
        std::vector<SettingFlag> list;
        for (tessera::FormatInfo const& format : tessera::Formats())
            for (tessera::OptionDecl const& decl : format.settings) {
                // Linear search by name: a name declared by two formats becomes one entry whose
                // formats list holds both.
                auto it = std::find_if(list.begin(), list.end(),
                                       [&](SettingFlag const& f) { return std::string(f.decl.name) == decl.name; });
                // insert returns an iterator to the new element, so the push below reaches it in
                // either case.
                if (it == list.end())
                    it = list.insert(list.end(), SettingFlag{decl, {}});
                it->formats.push_back({format.name, decl});
            }
        return list;
    }();
    return flags;
}

bool DefaultsToYes(tessera::OptionDecl const& decl)
{
    // Only a Bool whose default text is exactly "yes" qualifies; such a setting is offered only as
    // --no-NAME, because turning it on would change nothing.
    return decl.type == tessera::OptionType::Bool && std::string(decl.defaultValue) == "yes";
}

} // namespace

std::vector<OptionSpec> WriterOptionSpecs()
{
    // The second member is true for options that take a value, as the loop below shows by passing
    // !isBool for declared settings.
    std::vector<OptionSpec> specs = {{"--to-rgb", false}, {"--hue-to-rgb", false}, {"--to-rgb-no-alpha", false},
                                     {"--strip", false},  {"--background", true},  {"--no-auto-orient", false},
                                     {"--strict", false}, {"--to", true},          {"--out-dir", true},
                                     kRecursiveOption,    kLimitPixelsOption};
    for (SettingFlag const& flag : SettingFlags()) {
        const bool isBool = flag.decl.type == tessera::OptionType::Bool;
        // Example: a non-Bool "max_colors" becomes "--max-colors" with a value; a Bool defaulting
        // to "yes" becomes "--no-" plus its name, with no value.
        if (isBool && DefaultsToYes(flag.decl))
            specs.push_back({"--no-" + Flag(flag.decl.name).substr(2), false});
        else
            specs.push_back({Flag(flag.decl.name), !isBool});
    }
    return specs;
}

std::string OperationOptionsHelp(std::vector<std::pair<std::string, std::string>> const& flags)
{
    std::string text;
    for (auto const& [name, flag] : flags) {
        // "rotate.degrees": an argument of an operation; "flip": an operation itself.
        const size_t dot = name.find('.');
        const std::string operation = name.substr(0, dot);
        std::string help;
        for (tessera::OperationDecl const& op : tessera::Operations()) {
            if (operation != op.name)
                continue;
            if (dot == std::string::npos)
                help = op.help;
            for (tessera::OptionDecl const& arg : op.args)
                if (dot != std::string::npos && name.substr(dot + 1) == arg.name) {
                    help = arg.help;
                    // A default is shown only for non-Bool arguments whose default text is not
                    // empty.
                    if (arg.type != tessera::OptionType::Bool && arg.defaultValue[0])
                        help += std::string(" (default ") + arg.defaultValue + ")";
                }
        }
        std::string line = "  " + flag;
        // Help starts at column 22: "  --angle" (9 characters) gets 13 spaces, while a flag of 22
        // characters or more sits on its own line and its help starts on the next line.
        line += line.size() < 22 ? std::string(22 - line.size(), ' ') : "\n" + std::string(22, ' ');
        text += line + help + "\n";
    }
    return text;
}

std::string WriterOptionsHelp(bool background)
{
    std::string text = "  --to-rgb            after loading, convert every colour model to 8-bit RGB, keep alpha\n"
                       "  --hue-to-rgb        after loading, convert HLS and HSV to RGB, narrow 16-bit samples,\n"
                       "                      drop alpha\n"
                       "  --to-rgb-no-alpha   after loading, convert to 8-bit RGB and drop alpha\n"
                       "  --no-auto-orient    keep the pixels as stored; by default a photo's EXIF orientation\n"
                       "                      turns them upright (and the output's orientation becomes 1)\n"
                       "  --strict            a file whose data ends early (a cut GIF, JPEG or TIFF) fails;\n"
                       "                      by default its rows that arrived are used, with a notice\n";
    // The encoder settings from their declarations: the flag, then for each format
    // that has the setting its help and default.
    for (SettingFlag const& flag : SettingFlags()) {
        tessera::OptionDecl const& decl = flag.decl;
        // The same naming as WriterOptionSpecs, so the help shows exactly the flag that is parsed.
        std::string left = DefaultsToYes(decl) ? "--no-" + Flag(decl.name).substr(2) : Flag(decl.name);
        bool sameType = true;
        for (auto const& [format, own] : flag.formats)
            sameType = sameType && own.type == decl.type;
        // The placeholder is " VALUE" when the formats declare the setting with different types, "
        // WORD" for a Choice, " N" otherwise; a Bool gets none.
        if (decl.type != tessera::OptionType::Bool)
            left += !sameType ? " VALUE" : decl.type == tessera::OptionType::Choice ? " WORD" : " N";
        std::string line = "  " + left;
        // If the left part already reaches column 22, it takes a line of its own and the format
        // lines below start from an empty line.
        if (line.size() >= 22) {
            text += line + "\n";
            line.clear();
        }
        // One line for each format that declares the setting, in the form "FORMAT output: help"; a
        // yes-default Bool says "turns off: " because its flag switches the setting off.
        for (auto const& [format, own] : flag.formats) {
            line += std::string(22 - line.size(), ' ');
            line += format + " output: " + (DefaultsToYes(own) ? "turns off: " : "") + own.help;
            if (own.type != tessera::OptionType::Bool)
                line += std::string(" (default ") + own.defaultValue + ")";
            text += line + "\n";
            line.clear();
        }
    }
    text += "  --strip             write no metadata; by default EXIF, ICC profile, XMP and comment\n"
            "                      go to every output format that holds them\n";
    if (background)
        text += "  --background COLOR  what alpha is flattened onto for formats without alpha (BMP,\n"
                "                      JPEG): a name, #rrggbb (default white)\n";
    // TESSERA_JOBS_HELP and TESSERA_LIMIT_PIXELS_HELP are joined by adjacent-literal
    // concatenation, so both must expand to string literals.
    text += "  --to EXT            several files: write EXT files (" + WritableExtensionList() +
            ");\n"
            "                      with OUT '-', the format written to standard output\n"
            "  --out-dir DIR       several files: write into DIR (made when missing) instead of\n"
            "                      beside each input; the output is the input's base name with\n"
            "                      the new extension\n"
            "  -r, --recursive     a folder given as input: its subfolders too, recreated under\n"
            "                      --out-dir\n" TESSERA_JOBS_HELP TESSERA_LIMIT_PIXELS_HELP;
    return text;
}

bool ReadWriterSettings(std::string const& command, Options const& options, WriterSettings& settings, int& status)
{
    // The conversion flags are combined with OR, so each one given sets its own bit.
    if (options.Has("--to-rgb"))
        settings.load.flags |= IOF_TO_RGB;
    if (options.Has("--hue-to-rgb"))
        settings.load.flags |= IOF_HUE_TO_RGB;
    if (options.Has("--to-rgb-no-alpha"))
        settings.load.flags |= IOF_TO_RGB_NO_ALPHA;
    settings.load.autoOrient = !options.Has("--no-auto-orient");
    settings.load.strict = options.Has("--strict");
    settings.save.strip = options.Has("--strip");
    // The encoder settings: each value checked against the declarations of the formats
    // that have the setting (one of them must take it); whether the output's format
    // has it is checked when the job runs.
    for (SettingFlag const& flag : SettingFlags()) {
        tessera::OptionDecl const& decl = flag.decl;
        const std::string name = Flag(decl.name);
        if (decl.type == tessera::OptionType::Bool) {
            // A yes-default Bool is recorded as "no" only when --no-NAME is given, and another
            // Bool as "yes" only when --NAME is given; otherwise the settings get no entry for it.
            if (DefaultsToYes(decl) ? options.Has("--no-" + name.substr(2)) : options.Has(name))
                settings.save.settings[decl.name] = DefaultsToYes(decl) ? "no" : "yes";
            continue;
        }
        if (!options.Has(name))
            continue;
        const std::string value = options.Value(name);
        std::string reason;
        bool taken = false;
        // The value is taken as soon as one declaring format accepts it. Otherwise the first
        // refusal is reported, with the text before its first colon dropped, since the flag name
        // is put in front instead.
        for (auto const& [format, own] : flag.formats) {
            std::string why;
            if (tessera::CheckSettings(format.c_str(), &own, 1, {{decl.name, value}}, why)) {
                taken = true;
                break;
            }
            if (reason.empty())
                reason = why.substr(why.find(':') + 2);
        }
        if (!taken) {
            status = UsageError(command, name + ": " + reason);
            return false;
        }
        settings.save.settings[decl.name] = value;
    }
    if (options.Has("--background")) {
        tessera::Colour colour;
        std::string message;
        if (!tessera::ParseColour(options.Value("--background"), colour, message)) {
            status = UsageError(command, "--background: " + message);
            return false;
        }
        // Flattening leaves no alpha: a background that is not opaque has no meaning.
        if (colour.alpha != 255) {
            status = UsageError(command, "--background: the background must be opaque");
            return false;
        }
        settings.save.background = tessera::ToCColor(colour);
        settings.save.backgroundText = options.Value("--background");
    }
    // Either --to or --out-dir makes a batch, except in the case handled just below.
    settings.batch = options.Has("--to") || options.Has("--out-dir");
    // IN - with --to EXT: one file to standard output, not a batch.
    auto const& files = options.positional;
    // Example: "IN - --to png" has two positionals ending in "-" and no --out-dir, so it is one
    // file to standard output.
    if (files.size() == 2 && files[1] == kStandardStream && !options.Has("--out-dir"))
        settings.batch = false;
    if (options.Has("--to")) {
        std::string ext = options.Value("--to");
        // "PNG" becomes ".PNG" and is then passed as the file name "x.PNG", so LowerExtension
        // reads it the way it reads an output path; a result under two characters is refused.
        if (!ext.empty() && ext[0] != '.')
            ext = "." + ext;
        ext = LowerExtension("x" + ext);
        if (ext.size() < 2 || !WritableExtension(ext)) {
            status =
                UsageError(command, "--to: '" + options.Value("--to") +
                                        "' is not a type the tool writes (writable: " + WritableExtensionList() + ")");
            return false;
        }
        settings.toExtension = ext;
        // The same extension also names the format written to standard output.
        settings.save.streamExtension = ext;
    }
    if (options.Has("--out-dir")) {
        settings.outDir = options.Value("--out-dir");
        if (settings.outDir.empty()) {
            status = UsageError(command, "--out-dir needs a value");
            return false;
        }
    }
    return true;
}

namespace {

// A path for comparisons: absolute, with "." and ".." and symbolic links resolved as
// far as the path exists.
std::string Normal(std::string const& path)
{
    std::error_code ec;
    // On any filesystem error the path is compared as given.
    std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    return ec ? path : p.lexically_normal().string();
}

} // namespace

// Declared ahead because PlanWriterItems, defined first, calls it.
bool PlanItems(std::string const& command, std::vector<std::string> const& files, WriterSettings const& settings,
               std::vector<BatchItem>& items, int& status);

namespace {

// The settings checked against each output's format before any file is read: a
// setting the format does not have, or a value out of its range, is a usage error
// that names the option ("--quality: '0' is not a whole number from 1 to 100").
bool CheckSettingsForOutputs(std::string const& command, std::vector<BatchItem> const& items,
                             WriterSettings const& settings, int& status)
{
    // Each extension is checked once: 100 files all going to one type cost a single Check.
    std::set<std::string> checked;
    for (BatchItem const& item : items) {
        // Standard output takes its format from --to; "x" plus the extension gives OutputFor a
        // name with that extension.
        const std::string ext = item.output == kStandardStream ? settings.toExtension : LowerExtension(item.output);
        if (!checked.insert(ext).second)
            continue;
        tessera::Job job;
        job.output = OutputFor(item.output == kStandardStream ? "x" + ext : item.output, settings.save);
        // The check uses this extension's format whatever the item's path is.
        job.output.kind = tessera::Output::Kind::Bytes;
        job.output.format = ext;
        const tessera::Status bad = tessera::Check(job);
        // A Status that tests true passed (CheckOperations reads it the same way), so only a
        // failure goes on to the message below.
        if (bad)
            continue;
        std::string message = bad.message;
        // rfind with position 0 tests for a prefix: "max_colors: ..." becomes "--max-colors: ...".
        for (SettingFlag const& flag : SettingFlags()) {
            const std::string name = flag.decl.name;
            if (message.rfind(name + ": ", 0) == 0)
                message = Flag(name) + message.substr(name.size());
        }
        status = UsageError(command, message);
        return false;
    }
    return true;
}

} // namespace

bool PlanWriterItems(std::string const& command, std::vector<std::string> const& files, WriterSettings const& settings,
                     std::vector<BatchItem>& items, int& status)
{
    // && stops at the first failure, so the settings are checked only for a complete plan, and
    // status comes from whichever step failed.
    return PlanItems(command, files, settings, items, status) &&
           CheckSettingsForOutputs(command, items, settings, status);
}

bool PlanItems(std::string const& command, std::vector<std::string> const& files, WriterSettings const& settings,
               std::vector<BatchItem>& items, int& status)
{
    items.clear();
    if (!settings.batch) {
        // Without a batch, exactly IN and OUT are required; too few and too many give different
        // messages.
        if (files.size() != 2) {
            status =
                UsageError(command, files.size() < 2 ? "expected IN and OUT"
                                                     : "expected IN and OUT; use --to or --out-dir for several files");
            return false;
        }
        if (files[1] == kStandardStream) {
            if (settings.toExtension.empty()) {
                status = UsageError(command, "standard output (-) needs --to EXT for its format");
                return false;
            }
            // Image bytes are not written to a terminal; the user must redirect the output.
            if (isatty(STDOUT_FILENO)) {
                status = Fail(kStandardOutputName, "is a terminal; redirect it to a file or a pipe");
                return false;
            }
        } else if (!WritableExtension(LowerExtension(files[1]))) {
            // Refused before any work; the name of the file is on the line, like a failed save.
            status = Fail(files[1], NoWriterText());
            return false;
        }
        items.push_back({files[0], files[1]});
        return true;
    }
    if (files.empty()) {
        status = UsageError(command, kNoInputText);
        return false;
    }
    for (auto const& f : files) {
        if (f == kStandardStream) {
            status = UsageError(command, "standard input (-) is read only in the form " + command + " - OUT");
            return false;
        }
    }
    // Each expanded entry carries a relative path, which places its output under --out-dir below.
    const std::vector<InputFile> expanded = ExpandInputs(files, RecursiveInputs());
    // Inputs are normalised so that an output reaching an input under another spelling or through
    // a link is still caught.
    std::set<std::string> inputs;
    for (auto const& f : expanded)
        inputs.insert(Normal(f.path));
    std::set<std::string> outputs;
    for (auto const& input : expanded) {
        namespace fs = std::filesystem;
        std::string const& f = input.path;
        const fs::path in(f);
        // Without --to, each file keeps its own extension, which must be one the tool writes.
        const std::string ext = settings.toExtension.empty() ? LowerExtension(f) : settings.toExtension;
        if (settings.toExtension.empty() && !WritableExtension(ext)) {
            status = UsageError(command, f + ": cannot write '" + ext + "' files; choose an output type with --to");
            return false;
        }
        // Beside the input, or under --out-dir at the input's place in the folder given.
        const fs::path folder = settings.outDir.empty()
                                    ? in.parent_path()
                                    : fs::path(settings.outDir) / fs::path(input.relative).parent_path();
        const std::string out = (folder / (in.stem().string() + ext)).lexically_normal().string();
        const std::string normal = Normal(out);
        if (inputs.count(normal)) {
            status = UsageError(command, out + " would replace an input file; choose another --out-dir or --to");
            return false;
        }
        // Inputs a.jpg and a.png with --to webp would both give a.webp, so the second one is
        // refused.
        if (!outputs.insert(normal).second) {
            status = UsageError(command, "two inputs would both write " + out);
            return false;
        }
        items.push_back({f, out});
    }
    return true;
}

namespace {

// The folders of --out-dir an output in a subfolder (-r) needs: made, and listed so
// that a failed save can remove them again when it leaves them empty.
bool MakeOutputFolders(std::string const& output, WriterSettings const& settings,
                       std::vector<std::filesystem::path>& made, FileFailure& failure)
{
    namespace fs = std::filesystem;
    // Only --out-dir outputs get folders made; standard output needs none.
    if (settings.outDir.empty() || output == kStandardStream)
        return true;
    std::error_code ec;
    // The walk climbs to the first existing folder, inserting each missing one at the front. For
    // out/a/b when only out exists, made is [out/a, out/a/b], and creating the last one creates
    // all.
    for (fs::path p = fs::path(output).parent_path(); !p.empty() && !fs::exists(p, ec); p = p.parent_path())
        made.insert(made.begin(), p);
    // create_directories also returns false without an error when nothing needed making; only a
    // set error code fails.
    if (!made.empty() && !fs::create_directories(made.back(), ec) && ec) {
        failure = {made.back().string(), "cannot make the folder: " + ec.message()};
        return false;
    }
    return true;
}

void RemoveEmptyFolders(std::vector<std::filesystem::path> const& made)
{
    std::error_code ec;
    // Innermost folders go first, so a parent can be empty once its child is removed; a folder
    // holding anything stays.
    for (auto it = made.rbegin(); it != made.rend(); ++it)
        if (std::filesystem::is_empty(*it, ec) && !ec)
            std::filesystem::remove(*it, ec);
}

std::string ReportLine(BatchItem const& item, int width, int height, std::string const& mode)
{
    IMAGE_MODE written = IM_RGB;
    // A recognised mode text is shown by its ModeName, and any other text as given.
    const std::string modeText = tessera::ModeFromText(mode, written) ? ModeName(written) : mode;
    return item.input + " -> " + item.output + " (" + std::to_string(width) + " x " + std::to_string(height) + ", " +
           modeText + ")\n";
}

} // namespace

bool CheckOperations(std::string const& command, tessera::Job const& job, int& status)
{
    const tessera::Status checked = tessera::Check(job);
    if (checked)
        return true;
    status = UsageError(command, checked.message);
    return false;
}

tessera::LoadOptions LoadOptionsOf(LoadChoices const& choices)
{
    tessera::LoadOptions load;
    load.autoOrient = choices.autoOrient;
    load.strict = choices.strict;
    std::string convert;
    // Conversions are joined by commas in a fixed order: --to-rgb with --to-rgb-no-alpha gives
    // "rgb,rgb-no-alpha".
    auto add = [&convert](const char* name) { convert += (convert.empty() ? "" : ",") + std::string(name); };
    if (choices.flags & IOF_TO_RGB)
        add("rgb");
    if (choices.flags & IOF_HUE_TO_RGB)
        add("hue-to-rgb");
    if (choices.flags & IOF_TO_RGB_NO_ALPHA)
        add("rgb-no-alpha");
    load.convert = convert;
    return load;
}

bool RunWriterJob(BatchItem const& item, WriterSettings const& settings, std::vector<tessera::Operation> const& ops,
                  tessera::MetadataPolicy policy, std::string& report, FileFailure& failure)
{
    tessera::Job job;
    const bool stdinInput = item.input == kStandardStream;
    const std::string subject = stdinInput ? std::string(kStandardInputName) : item.input;
    if (stdinInput) {
        std::vector<unsigned char> bytes;
        std::string reason;
        // Standard input is read whole, up to the limit, before the job; a failure names standard
        // input.
        if (!ReadStandardInput(bytes, StandardInputLimitBytes(), reason)) {
            failure = {kStandardInputName, reason};
            return false;
        }
        job.input = tessera::Input::FromBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), subject);
    } else {
        job.input = tessera::Input::FromPath(item.input);
    }
    job.load = LoadOptionsOf(settings.load);
    job.ops = ops;
    job.output = OutputFor(item.output, settings.save);
    // The metadata policy applies only without --strip.
    if (!settings.save.strip)
        job.output.metadata = policy;
    std::vector<std::filesystem::path> made;
    // Folders are made before Run so the job can write into them; they are removed below if it
    // fails.
    if (!MakeOutputFolders(item.output, settings, made, failure))
        return false;
    const tessera::Result result = tessera::Run(job);
    // Warnings are printed whether or not the job succeeded, before any failure is reported.
    for (std::string const& warning : result.status.warnings)
        Notice(subject, warning);
    if (!result.status) {
        RemoveEmptyFolders(made);
        std::error_code ec;
        // A failure on an input that is a folder gets the folder-specific text instead of the
        // job's message.
        if (result.status.file == item.input && !stdinInput && std::filesystem::is_directory(item.input, ec))
            failure = {item.input, FolderFailureText(item.input, RecursiveInputs())};
        else
            failure = {result.status.file.empty() ? subject : result.status.file, result.status.message};
        return false;
    }
    if (!WriteResult(item.output, result, failure))
        return false;
    // Standard output gets no report line.
    if (item.output != kStandardStream)
        report = ReportLine(item, result.width, result.height, result.mode);
    return true;
}

bool SaveWriterResult(BatchItem const& item, CImage& result, CImageMetadata const& metadata,
                      WriterSettings const& settings, std::string& report, FileFailure& failure)
{
    // Standard output goes through SaveOutput directly, with no folders and no report.
    if (item.output == kStandardStream) // the image is all that goes to standard output
        return SaveOutput(item.output, result, &metadata, settings.save, failure);
    std::vector<std::filesystem::path> made;
    if (!MakeOutputFolders(item.output, settings, made, failure))
        return false;
    try {
        // The no-op deleter lends the caller's image without taking ownership, so result is never
        // deleted here; it outlives held and saved, which are locals.
        std::shared_ptr<CImage> lent(&result, [](CImage*) {});
        const tessera::Image held = tessera::MakeImage(lent, metadata);
        const tessera::Result saved = tessera::Save(held, OutputFor(item.output, settings.save));
        if (!WriteResult(item.output, saved, failure)) {
            RemoveEmptyFolders(made);
            return false;
        }
        report = ReportLine(item, saved.width, saved.height, saved.mode);
        return true;
    } catch (...) {
        failure = {item.output, CurrentExceptionText()};
    }
    RemoveEmptyFolders(made);
    return false;
}

} // namespace tool
