// Encoder settings as the pipeline checks them: against the declarations of the
// output's codec entry (io/Codecs.h), before any file is read.
#include "io/Codecs.h"
#include "jpeg/JpegEntry.h"
#include "pipeline/pipeline_internal.h"

namespace tessera {
namespace pipeline {

bool CheckCodecSettings(CodecEntry const& codec, SaveSettings const& settings, std::string& reason)
{
    return CheckSettings(codec.name, codec.saveOptions, codec.saveOptionCount, settings, reason);
}

bool JpegSettings(SaveSettings const& settings, JpegWriteOptions& options, std::string& reason)
{
    CodecEntry const& jpeg = JpegCodec();
    if (!CheckCodecSettings(jpeg, settings, reason))
        return false;
    options = JpegOptionsOf(SettingValues(jpeg.saveOptions, jpeg.saveOptionCount, settings));
    return true;
}

} // namespace pipeline
} // namespace tessera
