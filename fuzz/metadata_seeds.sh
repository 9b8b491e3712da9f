#!/bin/sh
# Seeds with metadata for the JPEG and TIFF fuzz targets: a 16 x 16 rose with EXIF
# (IFD0 and EXIF IFD fields), XMP, a comment and Pillow's sRGB ICC profile (588
# bytes: one APP2 chunk; the tests cover profiles of several chunks). Needs
# ImageMagick, exiftool and Pillow. Run from the repository root.
set -e
out=fuzz/corpus
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
/usr/bin/python3 -c "
import sys
from PIL import ImageCms
p = ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB')).tobytes()
sys.stdout.buffer.write(p)" > "$tmp/srgb.icc"
tags="-Make=Acme -Model=Cam -DateTimeOriginal=2021:02:03\ 04:05:06 -Orientation#=6 -ExposureTime=1/125 -FNumber=2.8 -XMP-dc:Title=rose"
convert -comment 'a rose' rose: -resize 16x16 -profile "$tmp/srgb.icc" "$out/jpeg_load/metadata.jpg"
eval exiftool -q -overwrite_original $tags "$out/jpeg_load/metadata.jpg"
# ImageMagick's TIFF writer drops EXIF: exiftool adds it to the written file.
convert -comment 'a rose' rose: -resize 16x16 -profile "$tmp/srgb.icc" -compress lzw "$out/tiff_load/metadata-exif.tif"
eval exiftool -q -overwrite_original $tags "$out/tiff_load/metadata-exif.tif"
