// The job API from an outside program: resizes a photo of any format the toolkit
// reads into a WebP thumbnail. Usage: tessera-job IN OUT [SIZE]
//
// <tessera/tessera.hpp> defines no macros and brings in none of the older interface's
// types, so a program may use the names TRUE, FALSE or IDOK for its own purposes.
#include <tessera/tessera.hpp>

#include <cstdio>

enum class Answer { TRUE, FALSE, IDOK };

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: tessera-job IN OUT [SIZE]\n");
        return 2;
    }
    tessera::Job job;
    job.input = tessera::Input::FromPath(argv[1]);
    job.ops = {tessera::op::Thumbnail(argc > 3 ? argv[3] : "")};
    job.output = tessera::Output::ToPath(argv[2], {{"quality", "80"}});
    const tessera::Result result = tessera::Run(job);
    for (std::string const& warning : result.status.warnings)
        std::fprintf(stderr, "%s: %s\n", argv[1], warning.c_str());
    if (!result.status) {
        std::fprintf(stderr, "%s\n", result.status.Text().c_str());
        return 1;
    }
    const Answer answer = result.width > 0 ? Answer::TRUE : Answer::FALSE;
    std::printf("%s -> %s (%d x %d, %s)\n", argv[1], argv[2], result.width, result.height, result.mode.c_str());
    return answer == Answer::TRUE ? 0 : 1;
}
