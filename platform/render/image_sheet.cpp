/*
 * Loads the PNGs first, then draws them row by row onto one cairo surface and writes that out as a
 * PNG. Loading and drawing are separate passes because the row height depends on the tallest
 * scaled image. The cairo objects sit in unique_ptrs, so an early return through `fail` frees
 * whatever was already loaded.
 */
#include "platform/render/image_sheet.h"

#include <cairo.h>

#include <algorithm>
#include <memory>

namespace platform {

namespace {
struct SurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextFree {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceFree>;
using Context = std::unique_ptr<cairo_t, ContextFree>;

constexpr int kGap = 8;
constexpr int kCaption = 22;
}  // namespace

bool SaveImageSheet(const std::vector<SheetImage>& images, int columns, int cellWidth,
                    const std::string& out, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (images.empty() || columns < 1 || cellWidth < 1) return fail("nothing to put on the sheet");
  std::vector<Surface> loaded;
  int cellHeight = 1;
  for (const SheetImage& image : images) {
    Surface s(cairo_image_surface_create_from_png(image.file.c_str()));
    if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS)
      return fail("cannot read " + image.file);
    int w = cairo_image_surface_get_width(s.get());
    int h = cairo_image_surface_get_height(s.get());
    // Integer maths: a 1600 x 900 image in a cell 400 wide gives 900 * 400 / 1600 = 225. The
    // largest result becomes the height of each row.
    cellHeight = std::max(cellHeight, h * cellWidth / std::max(w, 1));
    loaded.push_back(std::move(s));
  }
  const int count = static_cast<int>(images.size());
  // Rounds up, so a part-filled last row counts: 7 images in 3 columns give (7 + 2) / 3 = 3.
  const int rows = (count + columns - 1) / columns;
  const int width = kGap + columns * (cellWidth + kGap);
  const int height = kGap + rows * (cellHeight + kCaption + kGap);
  Surface sheet(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  Context cr(cairo_create(sheet.get()));
  cairo_set_source_rgb(cr.get(), 0.12, 0.12, 0.14);
  cairo_paint(cr.get());
  cairo_select_font_face(cr.get(), "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr.get(), 15);
  for (int i = 0; i < count; ++i) {
    const double x = kGap + (i % columns) * (cellWidth + kGap);
    const double y = kGap + (i / columns) * (cellHeight + kCaption + kGap);
    cairo_surface_t* s = loaded[static_cast<size_t>(i)].get();
    const double scale =
        static_cast<double>(cellWidth) / std::max(cairo_image_surface_get_width(s), 1);
    // The caption is placed in sheet coordinates, so the image's translation and scale must be
    // undone before it is drawn.
    cairo_save(cr.get());
    cairo_translate(cr.get(), x, y);
    cairo_scale(cr.get(), scale, scale);
    cairo_set_source_surface(cr.get(), s, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_GOOD);
    cairo_paint(cr.get());
    cairo_restore(cr.get());
    cairo_set_source_rgb(cr.get(), 0.92, 0.92, 0.92);
    cairo_move_to(cr.get(), x + 2, y + cellHeight + kCaption - 6);
    cairo_show_text(cr.get(), images[static_cast<size_t>(i)].caption.c_str());
  }
  cairo_surface_flush(sheet.get());
  if (cairo_surface_write_to_png(sheet.get(), out.c_str()) != CAIRO_STATUS_SUCCESS)
    return fail("cannot write " + out);
  return true;
}

}  // namespace platform
