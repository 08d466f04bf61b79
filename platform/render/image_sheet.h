#pragma once
// One PNG made of several: the images in rows of `columns` cells, each scaled to the cell's width
// (keeping its shape) with its caption under it. For contact sheets of screenshots.
#include <string>
#include <vector>

namespace platform {

struct SheetImage {
  std::string file;  // a PNG
  std::string caption;
};

// False with `error` when an image does not load or the sheet cannot be written.
bool SaveImageSheet(const std::vector<SheetImage>& images, int columns, int cellWidth,
                    const std::string& out, std::string* error = nullptr);

}  // namespace platform
