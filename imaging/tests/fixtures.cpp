/*
 * Builds PNG, JPEG, GIF, WebP and TIFF bytes in memory for the decoder tests. PNGs come either
 * whole from spng or chunk by chunk through zlib, and the chunk helpers then walk, extend or
 * re-checksum a finished one. The JPEG entry points share one compression routine and differ in
 * where rows come from and where output goes. The TIFF block is the payload that the EXIF wrappers
 * splice into a JPEG, PNG or RIFF container. An encoder error ends the process instead of reaching
 * the test as a value.
 */
#include "fixtures.hpp"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <gif_lib.h>
#include <zlib.h>

namespace vistrel::imaging::testing {
namespace {

// spng reports success as 0, the reverse of giflib's convention handled by `made` below.
void check(int rc, const char* what) {
  if (rc != 0) {
    (void)std::fprintf(stderr, "fixture: %s: %s\n", what, spng_strerror(rc));
    std::abort();
  }
}

void put32(Bytes& out, std::uint32_t v) {
  // Most significant byte first, as PNG stores integers: 0x01020304 is appended as 01 02 03 04.
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(v >> shift));
}

std::uint32_t get32(const std::uint8_t* p) {
  // Each byte is widened before shifting, because a plain uint8_t would promote to signed int and
  // a top byte of 0x80 or more would reach the sign bit. The caller guarantees four readable
  // bytes.
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

Bytes encode_png(const spng_ihdr& ihdr, std::span<const std::uint8_t> rows, const spng_plte* plte,
                 const spng_trns* trns, int filters) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  check(spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1), "to buffer");
  if (filters != 0) check(spng_set_option(ctx, SPNG_FILTER_CHOICE, filters), "filters");
  // The spng setters take non-const pointers, so the const inputs are copied into locals first.
  spng_ihdr header = ihdr;
  check(spng_set_ihdr(ctx, &header), "ihdr");
  spng_plte palette{};
  if (plte != nullptr) {
    palette = *plte;
    check(spng_set_plte(ctx, &palette), "plte");
  }
  spng_trns transparency{};
  if (trns != nullptr) {
    transparency = *trns;
    check(spng_set_trns(ctx, &transparency), "trns");
  }
  // SPNG_FMT_RAW takes the rows in the layout the header describes, without conversion. Finalizing
  // writes the closing IEND chunk, which has to happen before the buffer is fetched.
  check(spng_encode_image(ctx, rows.data(), rows.size(), SPNG_FMT_RAW, SPNG_ENCODE_FINALIZE), "encode");
  std::size_t size = 0;
  int error = 0;
  auto* buffer = static_cast<std::uint8_t*>(spng_get_png_buffer(ctx, &size, &error));
  check(error, "buffer");
  Bytes png(buffer, buffer + size);
  std::free(buffer);  // NOLINT(cppcoreguidelines-no-malloc): the library hands over a malloc'd buffer
  spng_ctx_free(ctx);
  return png;
}

Bytes png_chunk(std::string_view type, std::span<const std::uint8_t> data) {
  Bytes out;
  put32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  // The CRC covers the type and data but not the length, hence the skip of 4 bytes. An empty IEND
  // chunk is checksummed over its four type letters alone.
  const auto crc = crc32(0, out.data() + 4, static_cast<uInt>(out.size() - 4));
  put32(out, static_cast<std::uint32_t>(crc));
  return out;
}

Bytes flat_grey_png(std::uint32_t width, std::uint32_t height, std::uint8_t value) {
  Bytes ihdr;
  put32(ihdr, width);
  put32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});  // 8-bit grey, no interlace
  // One filter byte, then one byte per pixel: width 3 and value 7 give 0, 7, 7, 7. All rows are
  // equal, so this single buffer is fed to deflate `height` times.
  Bytes row(std::size_t{width} + 1, value);
  row[0] = 0;  // no filter
  Bytes idat;
  z_stream z{};
  if (deflateInit(&z, Z_BEST_SPEED) != Z_OK) std::abort();
  std::uint8_t out[1 << 16];
  for (std::uint32_t y = 0; y < height; ++y) {
    z.next_in = row.data();
    z.avail_in = static_cast<uInt>(row.size());
    // Only the last row finishes the stream; finishing earlier would end the data before the
    // remaining rows.
    const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = out;
      z.avail_out = sizeof out;
      // A completely filled output buffer may mean more is pending, so deflate is called again
      // until it leaves room. If the output ended exactly at the buffer's edge, that extra call
      // returns Z_BUF_ERROR, which is harmless, so only Z_STREAM_ERROR aborts.
      if (deflate(&z, flush) == Z_STREAM_ERROR) std::abort();
      idat.insert(idat.end(), out, out + (sizeof out - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (const Bytes& chunk : {png_chunk("IHDR", ihdr), png_chunk("IDAT", idat), png_chunk("IEND", {})})
    png.insert(png.end(), chunk.begin(), chunk.end());
  return png;
}

std::size_t find_png_chunk(const Bytes& png, std::string_view type) {
  // The 8-byte signature precedes the first chunk.
  std::size_t at = 8;
  while (at + 8 <= png.size()) {
    // Compares exactly four bytes, so `type` must hold at least four characters.
    if (std::memcmp(png.data() + at + 4, type.data(), 4) == 0) return at;
    // Length, type and CRC take 4 bytes each around the data: an IHDR at 8 with 13 data bytes puts
    // the next chunk at 33.
    at += 12 + get32(png.data() + at);
  }
  return png.size();
}

Bytes with_fixed_png_crcs(Bytes png) {
  // The size test must come first: it keeps the length read in bounds and the subtraction from
  // wrapping below zero. A last chunk cut short ends the loop and keeps its bytes.
  for (std::size_t at = 8; at + 12 <= png.size() && get32(png.data() + at) <= png.size() - at - 12;) {
    const std::uint32_t length = get32(png.data() + at);
    const auto crc = static_cast<std::uint32_t>(crc32(0, png.data() + at + 4, length + 4));
    for (int i = 0; i < 4; ++i)
      png[at + 8 + length + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    at += 12 + std::size_t{length};
  }
  return png;
}

Bytes insert_png_chunk(const Bytes& png, std::string_view before, const Bytes& chunk) {
  // Without a `before` chunk the position is png.size(), so the new chunk lands at the very end.
  const std::size_t at = find_png_chunk(png, before);
  Bytes out(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(at));
  out.insert(out.end(), chunk.begin(), chunk.end());
  out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(at), png.end());
  return out;
}

namespace {

int components(J_COLOR_SPACE in) {
  return in == JCS_GRAYSCALE ? 1 : in == JCS_CMYK ? 4 : 3;
}

// Sets up `cinfo` (its destination already chosen), encodes every row from `rows` and finishes.
void compress(jpeg_compress_struct& cinfo, std::uint32_t width, std::uint32_t height,
              const JpegRowSource& rows, const JpegOptions& options) {
  cinfo.image_width = width;
  cinfo.image_height = height;
  // The input layout must be set before jpeg_set_defaults, which derives the JPEG colour space and
  // component table from it. Quality, sampling and progression follow, since the defaults would
  // overwrite them.
  cinfo.input_components = components(options.in);
  cinfo.in_color_space = options.in;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, options.quality, TRUE);
  if (options.full_chroma) {
    for (int c = 0; c < cinfo.num_components; ++c) {
      cinfo.comp_info[c].h_samp_factor = 1;
      cinfo.comp_info[c].v_samp_factor = 1;
    }
  }
  if (options.progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  // libjpeg accepts extra markers only between jpeg_start_compress and the first scanline.
  if (!options.app1.empty()) {
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, options.app1.data(), static_cast<unsigned>(options.app1.size()));
  }
  std::vector<JSAMPLE> row(std::size_t{width} * static_cast<std::size_t>(cinfo.input_components));
  // jpeg_write_scanlines advances next_scanline, which drives the loop. The row buffer is reused,
  // so samples a source leaves unset keep the previous row's values.
  while (cinfo.next_scanline < cinfo.image_height) {
    rows(cinfo.next_scanline, row);
    JSAMPROW pointer = row.data();
    jpeg_write_scanlines(&cinfo, &pointer, 1);
  }
  jpeg_finish_compress(&cinfo);
}

}  // namespace

Bytes encode_jpeg(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> samples,
                  const JpegOptions& options) {
  // `samples` must hold at least `height` times this many bytes, as rows are copied without a
  // bounds check.
  const std::size_t stride = std::size_t{width} * static_cast<std::size_t>(components(options.in));
  return encode_jpeg(
      width, height,
      [&](std::uint32_t y, std::span<std::uint8_t> row) {
        std::memcpy(row.data(), samples.data() + y * stride, stride);
      },
      options);
}

Bytes encode_jpeg(std::uint32_t width, std::uint32_t height, const JpegRowSource& rows,
                  const JpegOptions& options) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);  // a fixture that cannot be made ends the program
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  compress(cinfo, width, height, rows, options);
  // With a null starting buffer libjpeg allocates its own, and `buffer` and `size` are final only
  // once compression has finished.
  Bytes jpeg(buffer, buffer + size);
  std::free(buffer);  // NOLINT(cppcoreguidelines-no-malloc)
  jpeg_destroy_compress(&cinfo);
  return jpeg;
}

bool write_jpeg(const std::filesystem::path& file, std::uint32_t width, std::uint32_t height,
                const JpegRowSource& rows, const JpegOptions& options) {
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr) return false;
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);  // a fixture that cannot be made ends the program
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, out);
  compress(cinfo, width, height, rows, options);
  jpeg_destroy_compress(&cinfo);
  // The error flag is read before fclose, after which the stream is gone; fclose stands first in
  // the return so that the file is closed even when a write failed.
  const bool written = std::ferror(out) == 0;
  return std::fclose(out) == 0 && written;
}

// A TIFF structure whose IFD0 holds one entry (and an unrelated tag before it).
Bytes tiff_block(bool little, std::uint16_t type, std::uint32_t value, std::uint16_t tag) {
  Bytes b;
  const auto put16 = [&](std::uint32_t v) {
    little ? b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)})
           : b.insert(b.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
  };
  const auto put32 = [&](std::uint32_t v) {
    little ? (put16(v & 0xFFFF), put16(v >> 16)) : (put16(v >> 16), put16(v & 0xFFFF));
  };
  b.insert(b.end(), little ? std::initializer_list<std::uint8_t>{'I', 'I'}
                           : std::initializer_list<std::uint8_t>{'M', 'M'});
  put16(42);
  // IFD0 follows the 8-byte header directly. Its count is at 8, its entries at 10 and 22, and the
  // next-IFD offset at 34, making 38 bytes in all.
  put32(8);
  put16(2);
  put16(271);  // Make, an ASCII string stored elsewhere
  put16(2);
  put32(6);
  // Offset 100 lies beyond those 38 bytes: the block declares the string but does not contain it.
  put32(100);
  put16(tag);
  put16(type);
  put32(1);
  // A SHORT sits in the first two bytes of the 4-byte value field. Big-endian 6 must be 00 06 00
  // 00; written as a LONG it would be 00 00 00 06 and read back as 0.
  if (type == 3) {
    put16(value);
    put16(0);
  } else {
    put32(value);
  }
  put32(0);
  return b;
}

namespace {
Bytes concat(std::initializer_list<std::span<const std::uint8_t>> parts) {
  Bytes out;
  for (auto p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

Bytes exif_in_jpeg(const Bytes& tiff) {
  const std::uint8_t grey[64] = {};
  const Bytes jpeg = encode_jpeg(8, 8, grey, JpegOptions{.in = JCS_GRAYSCALE});
  const std::uint8_t exif[6] = {'E', 'x', 'i', 'f', 0, 0};
  // The segment length counts its own 2 bytes and the 6-byte Exif prefix but not the marker: a
  // 38-byte block gives 46. The 16-bit field limits `tiff` to 65527 bytes.
  const auto length = static_cast<std::uint16_t>(tiff.size() + 8);
  const std::uint8_t app1[4] = {0xFF, 0xE1, std::uint8_t(length >> 8), std::uint8_t(length)};
  // After SOI and the encoder's own JFIF segment, as cameras write it after APP0.
  const std::size_t app0_end = 4 + static_cast<std::size_t>((jpeg[4] << 8) | jpeg[5]);
  // SOI and the APP0 marker take 4 bytes, and the APP0 length includes itself, so a 16-byte JFIF
  // segment ends at offset 20.
  return concat({std::span(jpeg).first(app0_end), app1, exif, tiff, std::span(jpeg).subspan(app0_end)});
}

Bytes exif_in_png(const Bytes& tiff) {
  const spng_ihdr ihdr{1, 1, 8, SPNG_COLOR_TYPE_GRAYSCALE, 0, 0, 0};
  const std::uint8_t row[1] = {9};
  return insert_png_chunk(encode_png(ihdr, row), "IDAT", png_chunk("eXIf", tiff));
}

Bytes exif_in_webp(const Bytes& tiff) {
  const auto le = [](std::uint32_t v) {
    return Bytes{std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
  };
  // A chunk of odd size first, so that the padding rule matters.
  const Bytes iccp = {'I', 'C', 'C', 'P', 3, 0, 0, 0, 1, 2, 3, 0};
  const Bytes exif = concat({Bytes{'E', 'X', 'I', 'F'}, le(static_cast<std::uint32_t>(tiff.size())), tiff});
  const Bytes body = concat({Bytes{'W', 'E', 'B', 'P'}, iccp, exif});
  // The RIFF size covers everything after itself, including the WEBP tag: 4 + 12 + 8 + 38 = 62 for
  // a 38-byte block.
  return concat({Bytes{'R', 'I', 'F', 'F'}, le(static_cast<std::uint32_t>(body.size())), body});
}

namespace {

// A fixture that cannot be made ends the program, as the other encoders' error handlers do.
void made(int outcome) {
  if (outcome != GIF_OK) std::abort();
}

// giflib's write callback: UserData is the first argument given to EGifOpen, here the output
// vector. Returning `size` reports that everything was written.
int append(GifFileType* gif, const GifByteType* data, int size) {
  auto& out = *static_cast<Bytes*>(gif->UserData);
  out.insert(out.end(), data, data + size);
  return size;
}

}  // namespace

Bytes encode_gif(int width, int height, const std::vector<GifColorType>& global,
                 const std::vector<GifFrame>& frames) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, append, &error);
  // Must precede the screen descriptor, as that call writes the version into the file header.
  EGifSetGifVersion(gif, true);
  ColorMapObject* map =
      global.empty() ? nullptr : GifMakeMapObject(static_cast<int>(global.size()), global.data());
  made(EGifPutScreenDesc(gif, width, height, 8, 0, map));
  // giflib keeps its own copy of the map, so this one can be freed at once; a null map is
  // accepted. GifMakeMapObject wants a power of two as the colour count.
  GifFreeMapObject(map);
  for (const GifFrame& frame : frames) {
    GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 10, frame.transparent};
    GifByteType extension[4];
    const auto length = EGifGCBToExtension(&control, extension);
    // A graphics control extension applies to the image that follows, so it goes out before the
    // descriptor.
    made(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension));
    ColorMapObject* local =
        frame.local_colours.empty()
            ? nullptr
            : GifMakeMapObject(static_cast<int>(frame.local_colours.size()), frame.local_colours.data());
    made(EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, frame.interlaced, local));
    GifFreeMapObject(local);
    std::vector<int> rows;
    if (frame.interlaced) {
      // Start and step of the four interlace passes. Eleven rows go out as 0, 8, 4, 2, 6, 10, 1,
      // 3, 5, 7, 9, while `indices` stays in top-to-bottom order.
      for (const auto& [start, step] : {std::pair{0, 8}, std::pair{4, 8}, std::pair{2, 4}, std::pair{1, 2}}) {
        for (int y = start; y < frame.height; y += step)
          rows.push_back(y);
      }
    } else {
      for (int y = 0; y < frame.height; ++y)
        rows.push_back(y);
    }
    for (const int y : rows) {
      // EGifPutLine takes a mutable pointer, so it gets a copy of the row. `indices` must hold
      // width times height entries.
      std::vector<GifPixelType> line(frame.indices.begin() + y * frame.width,
                                     frame.indices.begin() + (y + 1) * frame.width);
      made(EGifPutLine(gif, line.data(), frame.width));
    }
  }
  // Closing writes the trailer through `append`, so `out` is complete only after this call, which
  // also releases `gif`.
  made(EGifCloseFile(gif, &error));
  return out;
}

}  // namespace vistrel::imaging::testing
