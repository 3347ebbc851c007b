// Mutates the PNG files of a folder and decodes every mutant through the imaging layer's three entry
// points and through libpng, then counts the mutants shown as a picture that libpng refuses, by the kind
// of damage libpng names. Run by hand:
//   png_mutation_campaign FOLDER [MUTANTS] [SEED]
// The mutants follow from the seed alone, so that two builds can be compared on the same files.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include <vistrel/imaging.hpp>

#include "imaging/tests/libpng_reference.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace imaging = vistrel::imaging;
namespace testing = vistrel::imaging::testing;

// A whole chunk takes size + 12 bytes: length, type, data and CRC. The offsets belong to the byte
// vector they were read from, so an edit that moves bytes makes the records behind it stale.
struct Chunk {
  std::size_t at;      // where its length field starts
  std::uint32_t size;  // its data's length
  std::array<char, 4> type;
};

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

void put_be32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// The whole chunks after the signature, as far as their lengths hold.
std::vector<Chunk> chunks_of(const Bytes& png) {
  std::vector<Chunk> out;
  // The 8 signature bytes are skipped unread. The test below asks for 12 more, the size of a chunk
  // without data, so be32 and the type copy stay inside the file.
  std::size_t at = 8;
  while (at + 12 <= png.size()) {
    const std::uint32_t size = be32(png.data() + at);
    // The loop condition keeps this subtraction from wrapping. With 100 bytes and a chunk at 33,
    // 55 are left for data, so a length of 60 ends the list: where the next chunk would start is
    // unknown.
    if (size > png.size() - at - 12) break;
    Chunk c{at, size, {}};
    std::memcpy(c.type.data(), png.data() + at + 4, 4);
    out.push_back(c);
    at += 12 + std::size_t{size};
  }
  return out;
}

// Makes every whole chunk's CRC right again.
void fix_crcs(Bytes& png) {
  // A CRC covers the type and the data but not the length field, hence the start at + 4 and the 4
  // added to the size. Writing it moves no byte, so the list stays right throughout the loop.
  // Chunks behind an impossible length are not listed and keep the CRC they have.
  for (const Chunk& c : chunks_of(png)) {
    const auto crc = static_cast<std::uint32_t>(crc32(0, png.data() + c.at + 4, c.size + 4));
    put_be32(png.data() + c.at + 8 + c.size, crc);
  }
}

bool is_type(const Chunk& c, const char* type) {
  return std::memcmp(c.type.data(), type, 4) == 0;
}

// Copies the chunk with its length and CRC, so the result stays good while the file it came from
// is edited.
Bytes chunk_bytes(const Bytes& png, const Chunk& c) {
  return {png.begin() + static_cast<std::ptrdiff_t>(c.at),
          png.begin() + static_cast<std::ptrdiff_t>(c.at + 12 + c.size)};
}

Bytes make_chunk(const char* type, const Bytes& data) {
  Bytes out(12 + data.size());
  put_be32(out.data(), static_cast<std::uint32_t>(data.size()));
  std::memcpy(out.data() + 4, type, 4);
  std::copy(data.begin(), data.end(), out.begin() + 8);
  put_be32(out.data() + 8 + data.size(),
           static_cast<std::uint32_t>(crc32(0, out.data() + 4, static_cast<uInt>(data.size() + 4))));
  return out;
}

// The order must match kNames in mutation_name. Count is no mutation: it is the number of kinds
// mutate draws from, so it stays last.
enum class Mutation {
  BitFlip,
  ImageDataBitFlip,
  Byte,
  Truncation,
  ChunkDropped,
  ChunkRepeated,
  ChunksSwapped,
  ChunkTypeByte,
  AdlerRemoved,
  AdlerChanged,
  SecondPalette,
  ChunkLength,
  Count
};

const char* mutation_name(Mutation m) {
  constexpr std::array kNames = {"bit flip",         "image data bit flip", "byte changed",
                                 "truncation",       "chunk dropped",       "chunk repeated",
                                 "chunks swapped",   "chunk type byte",     "Adler-32 removed",
                                 "Adler-32 changed", "second palette",      "chunk length"};
  return kNames[static_cast<std::size_t>(m)];
}

struct Mutant {
  Bytes bytes;
  Mutation kind;
  bool crc_fixed;
};

// All draws come from the caller's generator in a fixed order: the kind, the CRC choice, then what
// the kind needs. One draw more or fewer changes every later mutant of the same seed. A kind that
// finds nothing to work on leaves the bytes alone and is still counted under its name.
Mutant mutate(const Bytes& source, std::mt19937_64& rng) {
  // Gives 0 to n - 1; for n == 0 it gives 0 without a draw, which avoids a division by zero.
  const auto pick = [&rng](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
  Bytes png = source;
  const auto kind = static_cast<Mutation>(pick(static_cast<std::size_t>(Mutation::Count)));
  const std::vector<Chunk> chunks = chunks_of(png);
  // Empty IDAT chunks are left out, as a position drawn in one would fall outside its data.
  std::vector<Chunk> data;
  std::copy_if(chunks.begin(), chunks.end(), std::back_inserter(data),
               [](const Chunk& c) { return is_type(c, "IDAT") && c.size > 0; });
  // Half the content changes have their CRCs made right, so that they reach past the CRC check.
  bool fix = pick(2) == 0;
  switch (kind) {
    case Mutation::BitFlip: {
      // The signature stays whole, so the decoders still see a PNG; lengths, types, data and CRCs
      // can all be hit.
      const std::size_t at = 8 + pick(png.size() - 8);
      png[at] ^= static_cast<std::uint8_t>(1U << pick(8));
      break;
    }
    case Mutation::ImageDataBitFlip: {
      if (data.empty()) break;
      const Chunk& c = data[pick(data.size())];
      // C++ evaluates the right side of an assignment first, so the bit is drawn before the byte's
      // position.
      png[c.at + 8 + pick(c.size)] ^= static_cast<std::uint8_t>(1U << pick(8));
      break;
    }
    case Mutation::Byte:
      png[8 + pick(png.size() - 8)] = static_cast<std::uint8_t>(rng());
      break;
    case Mutation::Truncation:
      // Keeps 0 to size - 1 bytes, so at least one is lost, and the cut may fall inside the
      // signature.
      png.resize(pick(png.size()));
      fix = false;
      break;
    case Mutation::ChunkDropped:
    case Mutation::ChunkRepeated: {
      if (chunks.empty()) break;
      const Chunk& c = chunks[pick(chunks.size())];
      const Bytes whole = chunk_bytes(png, c);
      const auto at = png.begin() + static_cast<std::ptrdiff_t>(c.at);
      if (kind == Mutation::ChunkDropped) {
        png.erase(at, at + static_cast<std::ptrdiff_t>(whole.size()));
      } else {
        // The copy goes in front of the original, so the twins are neighbours. It is inserted from
        // its own vector because a vector cannot insert a range of itself.
        png.insert(at, whole.begin(), whole.end());
      }
      fix = false;
      break;
    }
    case Mutation::ChunksSwapped: {
      if (chunks.size() < 2) break;
      const std::size_t i = pick(chunks.size() - 1);
      const Bytes first = chunk_bytes(png, chunks[i]);
      const Bytes second = chunk_bytes(png, chunks[i + 1]);
      auto at = png.begin() + static_cast<std::ptrdiff_t>(chunks[i].at);
      // Both chunks were copied out first, as this overwrites them in place. Chunks of 21 and 40
      // bytes become 40 and 21 in the same 61 bytes, so nothing behind them moves, and each brings
      // its own CRC along.
      at = std::copy(second.begin(), second.end(), at);
      std::copy(first.begin(), first.end(), at);
      fix = false;
      break;
    }
    case Mutation::ChunkTypeByte: {
      if (chunks.empty()) break;
      const Chunk& c = chunks[pick(chunks.size())];
      png[c.at + 4 + pick(4)] = static_cast<std::uint8_t>(rng());
      break;
    }
    case Mutation::AdlerRemoved:
    case Mutation::AdlerChanged: {
      if (data.empty()) break;
      const Chunk& last = data.back();
      // The Adler-32 is the last four bytes of the zlib stream. A shorter last chunk holds only
      // part of it, so the file is left alone.
      if (last.size < 4) break;
      const std::size_t end = last.at + 8 + last.size;
      if (kind == Mutation::AdlerChanged) {
        // The XOR value runs from 1 to 255 and is never 0, so the chosen byte does change.
        png[end - 1 - pick(4)] ^= static_cast<std::uint8_t>(1 + pick(255));
      } else {
        png.erase(png.begin() + static_cast<std::ptrdiff_t>(end - 4),
                  png.begin() + static_cast<std::ptrdiff_t>(end));
        // The length field lies before the erased bytes, so last.at still points at it. With the
        // old length, a reader would take the next chunk's first four bytes for this one's.
        put_be32(png.data() + last.at, last.size - 4);
        // The CRC is always mended here, or the file would be refused for its CRC and not for the
        // missing Adler-32.
        fix = true;
      }
      break;
    }
    case Mutation::SecondPalette: {
      if (data.empty()) break;
      // One to 256 colours of three bytes each, so the length is always a multiple of three.
      Bytes entries(3 * (1 + pick(256)));
      for (auto& b : entries)
        b = static_cast<std::uint8_t>(rng());
      const Bytes chunk = make_chunk("PLTE", entries);
      png.insert(png.begin() + static_cast<std::ptrdiff_t>(data.front().at), chunk.begin(), chunk.end());
      fix = false;
      break;
    }
    case Mutation::ChunkLength: {
      if (chunks.empty()) break;
      const Chunk& c = chunks[pick(chunks.size())];
      // Changes the length by -4 to +4, with 0 possible. Below zero it wraps: an empty chunk with
      // a draw of 1 gets 0xFFFFFFFD.
      put_be32(png.data() + c.at, static_cast<std::uint32_t>(c.size + pick(9)) - 4);
      // fix_crcs would follow the wrong length and write its CRC over other bytes.
      fix = false;
      break;
    }
    case Mutation::Count:
      break;
  }
  // Runs after the edit and reads the lengths anew, so it follows the chunks as they now are.
  if (fix) fix_crcs(png);
  return {std::move(png), kind, fix};
}

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// mutants is the sum of libpng_refused, both_read and refused_read; shown_refused is a part of the
// first and pixels_differ a part of the second.
struct Tally {
  int mutants = 0;
  int libpng_refused = 0;
  int shown_refused = 0;  // shown by any entry point although libpng refuses
  int both_read = 0;
  int pixels_differ = 0;  // both read, decode_rgba8's pixels not libpng's
  int refused_read = 0;   // libpng reads, decode_rgba8 refuses
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    (void)std::fprintf(stderr, "usage: %s FOLDER [MUTANTS] [SEED]\n", argv[0]);
    return 2;
  }
  const int count = argc > 2 ? std::stoi(argv[2]) : 18000;
  std::mt19937_64 rng(argc > 3 ? std::stoull(argv[3]) : 17);
  std::vector<Bytes> sources;
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".png" && name[0] != 'x') paths.push_back(entry.path());
  }
  // Directory order is unspecified, and the generator picks sources by index, so without the sort
  // one seed could give other mutants elsewhere.
  std::sort(paths.begin(), paths.end());
  sources.reserve(paths.size());
  for (const auto& path : paths)
    sources.push_back(read_file(path));
  if (sources.empty()) return 2;

  std::map<std::string, Tally> by_refusal;  // libpng's kind of refusal
  std::map<std::string, Tally> by_mutation;
  Tally total;
  for (int i = 0; i < count; ++i) {
    const Mutant m = mutate(sources[rng() % sources.size()], rng);
    const testing::LibpngAnswer reference = testing::read_with_libpng(m.bytes);
    const testing::LibpngRefusal refusal = testing::refusal_kind(m.bytes, reference);
    const auto stored = imaging::decode(m.bytes);
    const auto direct = imaging::decode_rgba8(m.bytes);
    const auto fitted = imaging::decode_rgba8_fitted(m.bytes, {16, 16, false});
    const bool shown = stored.has_value() || direct.has_value() || fitted.has_value();
    // Each mutant enters one row of each table and the total, so both tables add up to it. A map's
    // elements do not move, so the pointers hold while new rows appear.
    for (Tally* t :
         {&total, &by_refusal[testing::refusal_name(refusal)], &by_mutation[mutation_name(m.kind)]}) {
      ++t->mutants;
      if (refusal != testing::LibpngRefusal::None) {
        ++t->libpng_refused;
        if (shown) ++t->shown_refused;
      } else if (direct) {
        ++t->both_read;
        const auto pixels = direct->pixels.bytes();
        // The sizes are compared too, since 2 x 8 and 4 x 4 pictures have equally many bytes.
        if (direct->width != reference.width || direct->height != reference.height ||
            !std::equal(pixels.begin(), pixels.end(), reference.rgba.begin(), reference.rgba.end()))
          ++t->pixels_differ;
      } else {
        ++t->refused_read;
      }
    }
    const bool refused_read = refusal == testing::LibpngRefusal::None && !direct;
    // A fourth argument names a folder for the mutants worth a look. The number in the file name
    // is the loop index, so the same seed and sources give it again.
    if (argc > 4 && refused_read) {
      const std::string name = std::string(argv[4]) + "/read_" + std::to_string(i) + ".png";
      std::ofstream(name, std::ios::binary)
          .write(reinterpret_cast<const char*>(m.bytes.data()), static_cast<std::streamsize>(m.bytes.size()));
      (void)std::fprintf(stderr, "%s: %s (ours: %s)\n", name.c_str(), mutation_name(m.kind),
                         imaging::to_string(direct.error()).c_str());
    }
    if (shown && refusal != testing::LibpngRefusal::None && argc > 4) {
      const std::string name = std::string(argv[4]) + "/" + std::to_string(i) + ".png";
      std::ofstream(name, std::ios::binary)
          .write(reinterpret_cast<const char*>(m.bytes.data()), static_cast<std::streamsize>(m.bytes.size()));
      (void)std::fprintf(stderr, "%s: %s (libpng: %s)\n", name.c_str(), mutation_name(m.kind),
                         reference.error.c_str());
    }
  }
  const auto row = [](const std::string& name, const Tally& t) {
    std::printf("%-22s %8d %8d %8d %8d %8d %8d\n", name.c_str(), t.mutants, t.libpng_refused, t.shown_refused,
                t.both_read, t.pixels_differ, t.refused_read);
  };
  std::printf("%-22s %8s %8s %8s %8s %8s %8s\n", "", "mutants", "libpng_x", "shown_x", "both", "px_diff",
              "we_x");
  std::printf("by libpng's verdict\n");
  for (const auto& [name, t] : by_refusal)
    row(name, t);
  std::printf("by mutation\n");
  for (const auto& [name, t] : by_mutation)
    row(name, t);
  row("total", total);
  // The counts do not change the exit status; they have to be read from the table.
  return 0;
}
