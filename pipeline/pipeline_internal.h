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

// A JPEG output encoded while a streamed resize makes its rows.
struct StreamedJpeg {
    bool wanted = false;
    SaveSettings settings;
    MetadataPolicy metadata = MetadataPolicy::Keep;
    std::vector<unsigned char> bytes;
    bool encoded = false;
};
// The JPEG file (its bytes) resized as a whole-image load and ResizeImage would,
// byte for byte, its rows decoded and reduced a band at a time. Null when the path
// does not apply or anything fails: the caller then takes the whole-image path.
ImagePtr StreamResizeJpeg(std::vector<unsigned char> const& bytes, int minWidth, int minHeight, ResizePlan const& plan,
                          CImageMetadata& metadata, StreamedJpeg* jpeg);

// ---- Output ----

// The metadata the policy keeps of the file's.
CImageMetadata KeptMetadata(CImageMetadata const& file, MetadataPolicy policy);
// JPEG settings for CJpegIO from declared settings; false with reason for a bad one.
bool JpegSettings(SaveSettings const& settings, struct JpegWriteOptions& options, std::string& reason);

} // namespace pipeline
} // namespace tessera

namespace tessera {
namespace pipeline {
// A format's encoder settings, declared once.
std::vector<OptionDecl> FormatSettings(ImageFormat format);
// Settings checked against the format's declarations and turned into its writer's options.
bool SaveOptionsFor(ImageFormat format, SaveSettings const& settings, ImageSaveOptions& options, std::string& reason);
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
