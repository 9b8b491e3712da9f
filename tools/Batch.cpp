#include "tools/Batch.h"

#include "tools/Progress.h"
#include "tools/Signals.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

namespace tool {

std::vector<BatchItem> ReadOnlyItems(std::vector<std::string> const& files)
{
    std::vector<BatchItem> items;
    items.reserve(files.size());
    for (auto const& f : files)
        items.push_back({f, std::string()});
    return items;
}

int RunBatch(Batch const& batch, BatchJob const& job)
{
    namespace fs = std::filesystem;
    // The folder and those of its parents that do not exist yet, outermost first.
    std::vector<fs::path> made;
    if (!batch.outDir.empty()) {
        std::error_code ec;
        for (fs::path p = fs::absolute(batch.outDir, ec).lexically_normal(); !p.empty() && !fs::exists(p, ec);
             p = p.parent_path()) {
            made.insert(made.begin(), p);
            if (p == p.parent_path())
                break;
        }
        ec.clear();
        fs::create_directories(batch.outDir, ec);
        if (ec || !fs::is_directory(batch.outDir))
            return Fail(batch.outDir, "cannot make the output folder: " +
                                          (ec ? ec.message() : std::string("a file of that name is in the way")));
    }

    // One file is not a batch: a signal ends it at once, as any other command.
    std::unique_ptr<StopBetweenFiles> gentle;
    if (batch.items.size() > 1)
        gentle = std::make_unique<StopBetweenFiles>();
    Progress progress(static_cast<double>(batch.items.size()));
    size_t succeeded = 0, failed = 0;
    bool interrupted = false;
    for (size_t i = 0; i < batch.items.size(); ++i) {
        if (StopRequested()) {
            interrupted = true;
            break;
        }
        BatchItem const& item = batch.items[i];
        const std::string label = batch.command + " " + item.input;
        progress.Update(static_cast<double>(i), label);
        std::string report;
        FileFailure failure{item.input, std::string()};
        bool ok = false;
        try {
            ok = job(item, report, failure,
                     [&](double fraction) { progress.Update(static_cast<double>(i) + fraction, label); });
        } catch (...) {
            failure.reason = CurrentExceptionText();
        }
        progress.Clear();
        if (ok) {
            ++succeeded;
            std::fputs(report.c_str(), stdout);
            std::fflush(stdout);
        } else {
            ++failed;
            Fail(failure.file, failure.reason.empty() ? std::string("failed") : failure.reason);
        }
    }
    progress.Clear();
    if (!batch.verb.empty() && batch.items.size() > 1)
        std::printf("%zu of %zu files %s%s\n", succeeded, batch.items.size(), batch.verb.c_str(),
                    failed ? (", " + std::to_string(failed) + " failed").c_str() : "");
    if (interrupted)
        std::fprintf(stderr, "tessera: %s: interrupted; %zu of %zu files done, the rest not started\n",
                     batch.command.c_str(), succeeded + failed, batch.items.size());
    if (succeeded == 0) {
        // Remove the folders the batch made, innermost first, when they stayed empty.
        std::error_code ec;
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            if (fs::is_empty(*it, ec) && !ec)
                fs::remove(*it, ec);
    }
    if (interrupted)
        return kStatusInterrupted;
    return failed ? kStatusFailed : 0;
}

} // namespace tool
