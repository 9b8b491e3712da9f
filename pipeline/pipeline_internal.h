// What the pipeline's source files share (internal): statuses made from the readers'
// and writers' own, the resize plan, the operations, and the streamed JPEG resize.
#pragma once

#include "image/Image.h"
#include "image/ImageHeader.h"
#include "image/Metadata.h"
#include "io/ImageFile.h"
#include "pipeline/ImageData.h"
#include "transform/Geometry.h"
#include <tessera/tessera.hpp>

#include <memory>
#include <string>
#include <vector>

namespace tessera {
namespace pipeline {

using ImagePtr = std::unique_ptr<CImage>;

// ---- Status ----

Status Failure(StatusKind kind, std::string const& file, std::string message, int code = 0, int sysError = 0);
// A load's or a save's ImageFileStatus as a Status; the operating system's errno is
// found again for failures to open or write the file.
Status FromLoad(ImageFileStatus const& status, std::string const& file, bool isPath);
Status FromSave(ImageFileStatus const& status, std::string const& file);
// "image data ends early: 40 of 300 rows"
std::string PartialText(CImageMetadata::PartialRows const& partial);

// ---- Resize ----

// A resize or thumbnail operation, read from its arguments.
struct ResizePlan {
    std::string text; // the geometry as given, for messages
    CGeometry geometry;
    bool crop = false;    // cut the box out of the centre of a fill
    bool nearest = false; // nearest source pixel instead of filtering
};
// False with status set (BadArgument) for a geometry that cannot be read.
bool ReadResizePlan(Operation const& op, ResizePlan& plan, Status& status);
// The reduced decode for a source whose header is known (0 x 0: full size).
void ReducedDecode(ResizePlan const& plan, ImageHeader const& header, bool autoOrient, int& minWidth, int& minHeight);
// The image resized and cropped as planned; null with status set.
ImagePtr ResizeImage(CImage const& image, ResizePlan const& plan, Status& status);
ImagePtr CropToPlan(ImagePtr result, ResizePlan const& plan);

// Runs the job by rows where every stage allows it (a copy into another format, or
// one resize), with the bytes of the whole-image path: true when it did (result set,
// success or a final failure to write), false when the caller must load the image
// whole (nothing written). plan: the job's one resize, or null for none.
bool RunByRows(Job const& job, ImageHeader const& header, ImageFormat inFormat, ResizePlan const* plan,
               struct CodecEntry const* output, int minWidth, int minHeight, Result& result);
// "JPEG"
std::string FormatNameOf(ImageFormat format);

// ---- Rotate ----

// The arguments of a rotate operation checked; false with status set (BadArgument).
bool CheckRotate(Operation const& op, Status& status);
// The image turned (and scaled first when the operation gives a size); null with
// status set.
ImagePtr RotateImage(CImage const& image, Operation const& op, Status& status);

// ---- Output ----

// The metadata the policy keeps of the file's.
CImageMetadata KeptMetadata(CImageMetadata const& file, MetadataPolicy policy);
// JPEG settings for CJpegIO from declared settings; false with reason for a bad one.
bool JpegSettings(SaveSettings const& settings, struct JpegWriteOptions& options, std::string& reason);

} // namespace pipeline
} // namespace tessera

namespace tessera {
struct CodecEntry;
namespace pipeline {
// Settings checked against the codec's declarations; false with reason ("PNG has no
// setting 'quality'").
bool CheckCodecSettings(CodecEntry const& codec, SaveSettings const& settings, std::string& reason);
} // namespace pipeline
} // namespace tessera

namespace tessera {
namespace pipeline {
// "RGB", "RGBA", "L", "P", "I;16", ... (Pillow's names where Pillow has the mode).
std::string ModeText(IMAGE_MODE mode);
// The opaque colour alpha is flattened onto; false with reason for a bad text.
bool BackgroundColour(std::string const& text, CColor& colour, std::string& reason);
} // namespace pipeline
} // namespace tessera
