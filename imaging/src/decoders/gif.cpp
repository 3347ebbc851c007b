#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include <gif_lib.h>

#include "area_filter.hpp"
#include "byte_reader.hpp"
#include "decoder.hpp"

namespace vistrel::imaging::detail {
namespace {

struct Reader {
  std::span<const std::uint8_t> bytes;
  std::size_t offset = 0;
  bool ran_out = false;  // a read asked for more than was left
};

int read_bytes(GifFileType* gif, GifByteType* out, int wanted) {
  auto& reader = *static_cast<Reader*>(gif->UserData);
  const auto asked = static_cast<std::size_t>(std::max(wanted, 0));
  const std::size_t count = std::min(asked, reader.bytes.size() - reader.offset);
  if (count < asked) reader.ran_out = true;
  std::memcpy(out, reader.bytes.data() + reader.offset, count);
  reader.offset += count;
  return static_cast<int>(count);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

// giflib reports data that ends early as a failed read, and uses the same code for some damage; the
// reader itself knows which of the two happened.
ImageError gif_error(const Reader& reader, int code) {
  if (reader.ran_out) return end_of_data(ImageFormat::Gif);
  const char* text = GifErrorString(code);
  return format_error(ImageFormat::Gif, text != nullptr ? text : "unknown error");
}

// Reads extension and image records up to the first image descriptor, keeping the transparent index of
// the last graphic control extension before it. Later frames are never read.
std::expected<int, ImageError> seek_first_image(GifFileType* gif) {
  const Reader& reader = *static_cast<const Reader*>(gif->UserData);
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return std::unexpected(gif_error(reader, gif->Error));
    if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif) == GIF_ERROR) return std::unexpected(gif_error(reader, gif->Error));
      return transparent;
    }
    if (type == TERMINATE_RECORD_TYPE)
      return std::unexpected(format_error(ImageFormat::Gif, "file has no image"));
    if (type != EXTENSION_RECORD_TYPE) continue;
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR)
      return std::unexpected(gif_error(reader, gif->Error));
    if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
      GraphicsControlBlock control{};
      if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) transparent = control.TransparentColor;
    }
    while (block != nullptr) {
      if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
        return std::unexpected(gif_error(reader, gif->Error));
    }
  }
}

// Row order of an interlaced frame: four passes starting at rows 0, 4, 2, 1 with steps 8, 8, 4, 2.
std::vector<int> row_order(int height, bool interlaced) {
  std::vector<int> rows;
  rows.reserve(static_cast<std::size_t>(height));
  if (!interlaced) {
    for (int y = 0; y < height; ++y)
      rows.push_back(y);
    return rows;
  }
  constexpr int kStart[] = {0, 4, 2, 1};
  constexpr int kStep[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (int y = kStart[pass]; y < height; y += kStep[pass])
      rows.push_back(y);
  }
  return rows;
}

// Opens the file through giflib and checks its logical screen, the canvas the first frame is drawn on,
// against the budget.
std::expected<GifHandle, ImageError> open_screen(Reader& reader) {
  int open_error = 0;
  GifHandle gif(DGifOpen(&reader, read_bytes, &open_error));
  if (!gif) return std::unexpected(gif_error(reader, open_error));
  if (gif->SWidth <= 0 || gif->SHeight <= 0) {
    return std::unexpected(format_error(ImageFormat::Gif, "logical screen has zero width or height"));
  }
  if (auto fits = check_budget(ImageFormat::Gif, static_cast<std::uint32_t>(gif->SWidth),
                               static_cast<std::uint32_t>(gif->SHeight), ColorType::Rgba8);
      !fits) {
    return std::unexpected(fits.error());
  }
  return gif;
}

// The first frame's colour table (its own, else the screen's), once its size is held to the budget: the
// frame is decoded row by row whatever part of it shows, so a small screen must not hide the cost of a
// huge frame.
std::expected<const ColorMapObject*, ImageError> check_frame(const GifFileType& gif) {
  const GifImageDesc& frame = gif.Image;
  const ColorMapObject* colours = frame.ColorMap != nullptr ? frame.ColorMap : gif.SColorMap;
  // Valid (a viewer may then use a table of its own), but no colours are known to show it in.
  if (colours == nullptr) {
    return std::unexpected(
        ImageError{ErrorKind::UnsupportedFeature, ImageFormat::Gif, "frames without a colour table"});
  }
  if (auto fits = check_budget(ImageFormat::Gif, static_cast<std::uint32_t>(std::max(frame.Width, 0)),
                               static_cast<std::uint32_t>(std::max(frame.Height, 0)), ColorType::Rgba8);
      !fits) {
    return std::unexpected(fits.error());
  }
  return colours;
}

// The screen-sized RGBA canvas, cleared: everything the frame does not cover is transparent. Fresh
// mappings of a large canvas are clear already and cost nothing until a visible row is written.
DecodeResult clear_canvas(const GifFileType& gif) {
  auto image = allocate_image(ImageFormat::Gif, static_cast<std::uint32_t>(gif.SWidth),
                              static_cast<std::uint32_t>(gif.SHeight), ColorType::Rgba8, ColorType::Rgba8);
  if (!image) return image;
  image->samples = PixelBuffer::zeroed(image->samples.size());
  if (image->samples.data() == nullptr)
    return std::unexpected(ImageError{ErrorKind::MemoryLimit, ImageFormat::Gif, {}});
  return image;
}

// The frame's colour table as RGBA: indices beyond the table and the transparent index are transparent
// black.
Palette rgba_palette(const ColorMapObject& colours, int transparent) {
  Palette palette{};
  for (int i = 0; i < std::min(colours.ColorCount, 256); ++i) {
    if (i == transparent) continue;
    const GifColorType& c = colours.Colors[i];
    palette[static_cast<std::size_t>(i)] = {c.Red, c.Green, c.Blue, 255};
  }
  return palette;
}

// The part of the frame that lies on the screen: columns [begin, end) of the screen, frame rows
// [0, rows).
struct Visible {
  long begin = 0;
  long end = 0;
  long rows = 0;
};

Visible visible_part(const GifFileType& gif) {
  const GifImageDesc& frame = gif.Image;
  const long left = frame.Left;
  Visible visible;
  visible.begin = std::clamp<long>(left, 0, gif.SWidth);
  visible.end = std::clamp<long>(left + frame.Width, 0, gif.SWidth);
  visible.rows =
      visible.end > visible.begin ? std::clamp<long>(gif.SHeight - long{frame.Top}, 0, frame.Height) : 0;
  return visible;
}

// Decodes the frame's rows onto the canvas (screen-wide RGBA rows). Decoding stops once the last visible
// row has come, which for an interlaced frame is somewhere in its fourth pass; the rows after it are
// never decoded.
std::expected<void, ImageError> draw_frame(GifFileType* gif, const Reader& reader, const Palette& palette,
                                           const Visible& visible, std::uint8_t* canvas) {
  const GifImageDesc& frame = gif->Image;
  const auto screen_width = static_cast<std::size_t>(gif->SWidth);
  std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
  long rows_left = visible.rows;
  for (const int row : row_order(frame.Height, frame.Interlace)) {
    if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR)
      return std::unexpected(gif_error(reader, gif->Error));
    if (row >= visible.rows) continue;
    const long y = long{frame.Top} + row;
    std::uint8_t* out = canvas + static_cast<std::size_t>(y) * screen_width * 4;
    for (long x = visible.begin; x < visible.end; ++x) {
      std::memcpy(out + x * 4, palette[line[static_cast<std::size_t>(x - frame.Left)]].data(), 4);
    }
    if (--rows_left == 0) break;
  }
  return {};
}

}  // namespace

DecodeResult decode_gif(std::span<const std::uint8_t> bytes, Target /*target*/) {
  Reader reader{bytes};
  const auto gif = open_screen(reader);
  if (!gif) return std::unexpected(gif.error());
  // The records up to the first frame are read before the canvas exists, so that a file without a
  // frame costs no canvas at all.
  const auto transparent = seek_first_image(gif->get());
  if (!transparent) return std::unexpected(transparent.error());
  const auto colours = check_frame(**gif);
  if (!colours) return std::unexpected(colours.error());
  auto image = clear_canvas(**gif);
  if (!image) return image;
  const Visible visible = visible_part(**gif);
  if (visible.rows == 0) return image;
  if (auto drawn = draw_frame(gif->get(), reader, rgba_palette(**colours, *transparent), visible,
                              image->samples.data());
      !drawn) {
    return std::unexpected(drawn.error());
  }
  return image;
}

namespace {

// Whether the first frame fills the screen, row after row: then every row of the canvas is written once,
// in order, and the canvas need never exist.
bool fills_screen_in_order(const GifFileType& gif) {
  const GifImageDesc& frame = gif.Image;
  return !frame.Interlace && frame.Left == 0 && frame.Top == 0 && frame.Width == gif.SWidth &&
         frame.Height >= gif.SHeight;
}

}  // namespace

DecodeResult decode_gif_fitted(std::span<const std::uint8_t> bytes, Fit fit, PictureSize& full) {
  const auto no_memory = [] {
    return std::unexpected(ImageError{ErrorKind::MemoryLimit, ImageFormat::Gif, {}});
  };
  Reader reader{bytes};
  const auto gif = open_screen(reader);
  if (!gif) return std::unexpected(gif.error());
  const auto transparent = seek_first_image(gif->get());
  if (!transparent) return std::unexpected(transparent.error());
  const auto colours = check_frame(**gif);
  if (!colours) return std::unexpected(colours.error());
  full = {static_cast<std::uint32_t>((*gif)->SWidth), static_cast<std::uint32_t>((*gif)->SHeight)};
  const PictureSize shown = shown_size(full.width, full.height, fit);
  const bool smaller = shown.width != full.width || shown.height != full.height;
  if (!smaller || !fills_screen_in_order(**gif)) {
    // The canvas whole, filtered down when it is shown smaller.
    auto image = decode_gif(bytes, Target::Rgba8);
    if (!image || !smaller) return image;
    Rgba8Image out = shrink_decoded(*image, shown);
    if (out.pixels.data() == nullptr) return no_memory();
    return as_decoded(std::move(out));
  }
  // The rows of indices go to the area filter as they are decoded, which is filtering one run of them on
  // other threads, by the colours' light, while the next is decoded.
  Rgba8Image out{shown.width, shown.height, PixelBuffer(std::size_t{shown.width} * shown.height * 4), false};
  if (out.pixels.data() == nullptr) return no_memory();
  {
    const Palette palette = rgba_palette(**colours, *transparent);
    RowSink sink(full.width, full.height, out, indexed_form(palette));
    if (!sink.ready()) return no_memory();
    const int width = (*gif)->SWidth;
    for (std::uint32_t y = 0; y < full.height; ++y) {
      std::uint8_t* row = sink.next_row();
      if (row == nullptr) return no_memory();
      if (DGifGetLine(gif->get(), row, width) == GIF_ERROR)
        return std::unexpected(gif_error(reader, (*gif)->Error));
    }
    if (!sink.finish()) return no_memory();
  }
  return as_decoded(std::move(out));
}

}  // namespace vistrel::imaging::detail
