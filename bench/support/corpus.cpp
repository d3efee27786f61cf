/*
 * Generates test data in memory from a seed; the makers mostly append pieces until the requested
 * size is reached, then cut the result to exactly that size. The two image makers share a
 * container builder, which collects the pictures first and puts the header and directory in front
 * of them afterwards. Helpers take the Rng by reference, so the number and order of draws decide
 * the bytes: one extra draw changes what follows it in that output. MakeCorpus gives each maker
 * its own seed.
 */
#include "bench/support/corpus.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "support/byte_order.h"

namespace quorvel::bench {

uint64_t Rng::Next() {
  // splitmix64: every seed, 0 included, gives a well-mixed sequence.
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  // The multiplications carry low bits upwards and the shifts bring high bits back down. Below
  // takes a remainder, so the low bits must be well mixed too.
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

namespace {

using Bytes = std::vector<uint8_t>;

void PutText(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// Saturates instead of wrapping. The palette ramps rely on it: with a tint of 40, entry 0 computes
// -40 and 275, which become 0 and 255.
uint8_t Clamp(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

// --- Shape-file-like images -----------------------------------------------

// The picture content shared by both pixel depths: a gradient with some
// flat rectangles laid over it (sprites, menu panels) and a little noise.
struct Picture {
  int width, height;
  // The slopes count quarter steps per pixel: a gx of 2 raises the value by one every two pixels.
  int gx, gy, base;                // gradient slope and offset
  int noise;                       // noise amplitude
  std::array<int, 8> rects;        // two rectangles: x0, y0, x1, y1
  std::array<int, 2> rect_values;  // their flat values
};

// Each draw is a statement of its own, which fixes their order; as arguments of one call they
// could be evaluated in a different order by another compiler.
Picture RandomPicture(Rng& rng) {
  Picture p{};
  p.width = 64 << rng.Below(4);   // 64 to 512
  p.height = 64 << rng.Below(4);
  p.gx = static_cast<int>(rng.Below(5)) - 2;
  p.gy = static_cast<int>(rng.Below(5)) - 2;
  p.base = static_cast<int>(rng.Below(256));
  p.noise = static_cast<int>(rng.Below(4));
  for (int r = 0; r < 2; ++r) {
    const int x0 = static_cast<int>(rng.Below(static_cast<uint32_t>(p.width)));
    const int y0 = static_cast<int>(rng.Below(static_cast<uint32_t>(p.height)));
    p.rects[r * 4 + 0] = x0;
    p.rects[r * 4 + 1] = y0;
    // The end is exclusive and stays inside the picture: with width 64 and x0 60, Below(4) gives 0
    // to 3 and x1 is 61 to 64. As x0 is less than the width, the bound is never 0.
    p.rects[r * 4 + 2] = x0 + static_cast<int>(rng.Below(static_cast<uint32_t>(p.width - x0))) + 1;
    p.rects[r * 4 + 3] = y0 + static_cast<int>(rng.Below(static_cast<uint32_t>(p.height - y0))) + 1;
    p.rect_values[r] = static_cast<int>(rng.Below(256));
  }
  return p;
}

// The value of one channel at (x, y); `channel` shifts the gradient so the
// channels of a true-colour pixel differ.
int PictureValue(const Picture& p, Rng& rng, int x, int y, int channel) {
  // Where the rectangles overlap, the first one wins. A pixel inside a rectangle returns before
  // the noise is drawn, so flat areas use up no random numbers.
  for (int r = 0; r < 2; ++r) {
    if (x >= p.rects[r * 4] && y >= p.rects[r * 4 + 1] && x < p.rects[r * 4 + 2] &&
        y < p.rects[r * 4 + 3]) {
      return (p.rect_values[r] + channel * 40) & 0xFF;
    }
  }
  // The sum may leave the byte range and is wrapped by the mask below, so a long gradient becomes
  // a sawtooth: base 250, gx 2 and x 20 give 260 on channel 0 and row 0, stored as 4.
  int value = p.base + channel * 30 + (x * p.gx + y * p.gy) / 4;
  // Centres the noise on zero: an amplitude of 3 draws 0 to 6 and adds -3 to 3. An amplitude of 0
  // draws nothing.
  if (p.noise > 0) value += static_cast<int>(rng.Below(static_cast<uint32_t>(2 * p.noise + 1))) - p.noise;
  return value & 0xFF;
}

// The record that opens each image: its kind, the offset to the next one
// (left 0 here), the size and a centre point.
void PutImageHeader(Bytes& out, uint8_t kind, const Picture& p) {
  out.push_back(kind);
  out.insert(out.end(), 3, 0);
  quorvel::AppendLittle16(out, static_cast<uint32_t>(p.width));
  quorvel::AppendLittle16(out, static_cast<uint32_t>(p.height));
  quorvel::AppendLittle16(out, static_cast<uint32_t>(p.width / 2));
  quorvel::AppendLittle16(out, static_cast<uint32_t>(p.height / 2));
  quorvel::AppendLittle32(out, 0);
}

// One byte per pixel, row by row, then a palette record whose header has the same 16-byte layout
// as the image's. A 64 x 64 picture takes 16 + 4096 + 16 + 1024 = 5152 bytes.
void PutPalettisedImage(Bytes& out, Rng& rng) {
  const Picture p = RandomPicture(rng);
  PutImageHeader(out, 0x08, p);
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) out.push_back(static_cast<uint8_t>(PictureValue(p, rng, x, y, 0)));
  }
  // The palette: 256 colours of 4 bytes, smooth ramps.
  out.push_back(0x03);
  out.insert(out.end(), 3, 0);
  quorvel::AppendLittle16(out, 256);
  quorvel::AppendLittle16(out, 1);
  quorvel::AppendLittle32(out, 0);
  quorvel::AppendLittle16(out, 0);
  quorvel::AppendLittle16(out, 0);
  const int tint = static_cast<int>(rng.Below(64));
  for (int i = 0; i < 256; ++i) {
    out.push_back(Clamp(i));
    out.push_back(Clamp(i - tint));
    out.push_back(Clamp(255 - i + tint / 2));
    out.push_back(0xFF);
  }
}

void PutTrueColourImage(Bytes& out, Rng& rng) {
  const Picture p = RandomPicture(rng);
  PutImageHeader(out, 0x20, p);
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      for (int channel = 0; channel < 3; ++channel) {
        // Noise is drawn anew for each channel, so the three colour bytes of a pixel jitter
        // independently.
        out.push_back(static_cast<uint8_t>(PictureValue(p, rng, x, y, channel)));
      }
      out.push_back(0xFF);  // alpha: opaque
    }
  }
}

// Offsets are first noted relative to the images, because the directory's size depends on their
// count, and are shifted by header_size when written. The group must be four characters long to
// fit the 16 fixed bytes, and put_image must append something on each call or the loop would not
// end.
template <typename PutImage>
Bytes MakeShapes(size_t size, uint64_t seed, std::string_view group, PutImage put_image) {
  Rng rng(seed);
  Bytes images;
  std::vector<uint32_t> offsets;
  while (images.size() < size) {
    offsets.push_back(static_cast<uint32_t>(images.size()));
    put_image(images, rng);
  }
  // Header: "SHPI", the file size, the image count and a group tag, then a
  // directory of four-character names and offsets.
  const auto header_size = static_cast<uint32_t>(16 + 8 * offsets.size());
  Bytes out{'S', 'H', 'P', 'I'};
  out.reserve(header_size + images.size());
  quorvel::AppendLittle32(out, static_cast<uint32_t>(header_size + images.size()));
  quorvel::AppendLittle32(out, static_cast<uint32_t>(offsets.size()));
  PutText(out, group);
  for (size_t i = 0; i < offsets.size(); ++i) {
    // Four characters without a terminator. Image 27 is named b170; the first two characters tell
    // 260 images apart, and image 260 is a000 again, like image 0.
    const char name[4] = {static_cast<char>('a' + i % 26), static_cast<char>('0' + i / 26 % 10),
                          static_cast<char>('0' + i % 10), '0'};
    out.insert(out.end(), name, name + 4);
    quorvel::AppendLittle32(out, header_size + offsets[i]);
  }
  out.insert(out.end(), images.begin(), images.end());
  // The images alone already reach the size, so this can only shorten the file, usually in the
  // middle of the last picture.
  out.resize(size);
  return out;
}

// --- Text -----------------------------------------------------------------

constexpr std::string_view kWords[] = {
    "the",     "of",      "and",     "to",     "in",      "track",   "car",     "race",
    "driver",  "lap",     "time",    "speed",  "engine",  "wheel",   "road",    "turn",
    "a",       "is",      "for",     "with",   "on",      "that",    "by",      "this",
    "texture", "shape",   "archive", "file",   "entry",   "palette", "colour",  "image",
    "menu",    "option",  "select",  "player", "season",  "team",    "score",   "goal",
    "player's", "league", "stadium", "crowd",  "weather", "rain",    "night",   "replay",
    "camera",  "view",    "sound",   "music",  "volume",  "control", "button",  "press",
};

Bytes MakeTextBytes(size_t size, uint64_t seed) {
  Rng rng(seed);
  Bytes out;
  bool sentence_start = true;
  size_t line = 0;
  while (out.size() < size) {
    std::string word(kWords[rng.Below(std::size(kWords))]);
    // Relies on every entry of kWords starting with a lower-case ASCII letter.
    if (sentence_start) word[0] = static_cast<char>(word[0] - 'a' + 'A');
    // A number may replace the word even at the start of a sentence, after the word has been drawn
    // and capitalised.
    if (rng.Below(40) == 0) word = std::to_string(rng.Below(2000));
    PutText(out, word);
    line += word.size();
    sentence_start = rng.Below(12) == 0;
    if (sentence_start) out.push_back(rng.Below(5) == 0 ? '?' : '.');
    else if (rng.Below(15) == 0) out.push_back(',');
    // The limit is redrawn after each word: a line may break once its count reaches 61 and surely
    // does at 75. Punctuation is not counted.
    if (line > 60 + rng.Below(15)) {
      PutText(out, "\r\n");
      line = 0;
      if (rng.Below(8) == 0) PutText(out, "\r\n");
    } else {
      out.push_back(' ');
      ++line;
    }
  }
  out.resize(size);
  return out;
}

// --- Program-like bytes ---------------------------------------------------

// One instruction-ish sequence: common opcodes with register bytes and
// small or address-like operands.
void PutInstruction(Bytes& out, Rng& rng, uint32_t image_base) {
  // The ten cases are equally likely, with 9 falling to the default.
  switch (rng.Below(10)) {
    case 0:  // mov r32, imm32 (small constant)
      out.push_back(static_cast<uint8_t>(0xB8 + rng.Below(8)));
      quorvel::AppendLittle32(out, rng.Below(256));
      break;
    case 1:  // call rel32
      out.push_back(0xE8);
      // A backward displacement in two's complement: 0x10 becomes F0 FF FF FF, so the high bytes
      // repeat often, as calls to earlier code do.
      quorvel::AppendLittle32(out, static_cast<uint32_t>(-static_cast<int32_t>(rng.Below(0x40000))));
      break;
    case 2:  // mov r32, [ebp+disp8]
      out.push_back(0x8B);
      // The register goes into bits 3 to 5, giving 0x45 to 0x7D. The displacement after it runs
      // from 0xFC down to 0xC0, or -4 to -64.
      out.push_back(static_cast<uint8_t>(0x45 + 8 * rng.Below(8)));
      out.push_back(static_cast<uint8_t>(0x100 - 4 * (1 + rng.Below(16))));
      break;
    case 3:  // push r32 / pop r32
      out.push_back(static_cast<uint8_t>(0x50 + rng.Below(16)));
      break;
    case 4:  // jcc rel8
      out.push_back(static_cast<uint8_t>(0x70 + rng.Below(16)));
      out.push_back(static_cast<uint8_t>(rng.Below(256)));
      break;
    case 5:  // mov r32, [abs32]
      out.push_back(0xA1);
      // The addresses span 16 KB in steps of 4, so their two upper bytes are the same each time.
      quorvel::AppendLittle32(out, image_base + 0x10000 + 4 * rng.Below(4096));
      break;
    case 6:  // add/sub/cmp r32, imm8
      out.push_back(0x83);
      out.push_back(static_cast<uint8_t>(0xC0 + rng.Below(64)));
      out.push_back(static_cast<uint8_t>(rng.Below(32)));
      break;
    case 7:  // test/xor r32, r32
      out.push_back(rng.Below(2) ? 0x85 : 0x33);
      out.push_back(static_cast<uint8_t>(0xC0 + rng.Below(64)));
      break;
    case 8:  // function end and padding, then a prologue
      out.push_back(0xC3);
      out.insert(out.end(), rng.Below(12), 0xCC);
      // The literal becomes a string_view that ends at the first zero byte, so byte strings passed
      // this way must contain none.
      PutText(out, "\x55\x8B\xEC");
      if (rng.Below(2)) PutText(out, "\x83\xEC\x10");
      break;
    default:  // mov [esp+disp8], r32
      PutText(out, "\x89\x44\x24");
      out.push_back(static_cast<uint8_t>(4 * rng.Below(16)));
  }
}

Bytes MakeBinaryBytes(size_t size, uint64_t seed) {
  Rng rng(seed);
  const uint32_t image_base = 0x00400000;
  Bytes out;
  while (out.size() < size) {
    // Of 20 draws, 16 choose code, 2 an address table, 1 a string table and 1 zero padding. These
    // are shares of blocks, not of bytes, as the blocks differ in length.
    const uint32_t kind = rng.Below(20);
    if (kind < 16) {
      for (int i = 0; i < 64; ++i) PutInstruction(out, rng, image_base);
    } else if (kind < 18) {
      // A table of increasing addresses (jump tables, vtables).
      uint32_t address = image_base + rng.Below(0x80000);
      for (uint32_t i = 32 + rng.Below(96); i > 0; --i) {
        quorvel::AppendLittle32(out, address);
        // Steps of 4 to 64 keep the table strictly rising and its entries aligned with the first.
        address += 4 + 4 * rng.Below(16);
      }
    } else if (kind == 18) {
      // A string table.
      for (int i = 0; i < 16; ++i) {
        PutText(out, kWords[rng.Below(std::size(kWords))]);
        PutText(out, rng.Below(3) ? ".dat" : "_init");
        out.push_back(0);
      }
    } else {
      // Zero-filled section padding.
      out.insert(out.end(), 256 + rng.Below(3840), 0);
    }
  }
  out.resize(size);
  return out;
}

}  // namespace

Bytes MakePalettisedShapes(size_t size, uint64_t seed) {
  return MakeShapes(size, seed, "QV08", PutPalettisedImage);
}

Bytes MakeTrueColourShapes(size_t size, uint64_t seed) {
  return MakeShapes(size, seed, "QV32", PutTrueColourImage);
}

Bytes MakeText(size_t size, uint64_t seed) { return MakeTextBytes(size, seed); }

Bytes MakeBinary(size_t size, uint64_t seed) { return MakeBinaryBytes(size, seed); }

Bytes MakeRandom(size_t size, uint64_t seed) {
  Rng rng(seed);
  Bytes out(size);
  for (size_t i = 0; i < size; i += 8) {
    const uint64_t word = rng.Next();
    // Shifting takes the low byte first whatever the machine's byte order. The last word may be
    // used in part: a size of 10 takes two bytes from the second draw.
    for (size_t k = 0; k < 8 && i + k < size; ++k) out[i + k] = static_cast<uint8_t>(word >> (8 * k));
  }
  return out;
}

Bytes MakeRuns(size_t size, uint64_t seed) {
  Rng rng(seed);
  Bytes out;
  while (out.size() < size) {
    // Mostly short runs, some past the longest single copy.
    const uint32_t length = rng.Below(4) ? 1 + rng.Below(40) : 1 + rng.Below(5000);
    // Only eight values are used, so neighbouring runs can join when the stretch between them is
    // empty.
    out.insert(out.end(), length, static_cast<uint8_t>(rng.Below(8)));
    for (uint32_t i = rng.Below(6); i > 0; --i) out.push_back(static_cast<uint8_t>(rng.Below(256)));
  }
  out.resize(size);
  return out;
}

// Separate seeds keep the files independent: changing the size or maker of one leaves the bytes of
// the others as they were.
std::vector<CorpusFile> MakeCorpus(uint64_t seed) {
  constexpr size_t kMB = 1000 * 1000;
  std::vector<CorpusFile> files;
  files.push_back({"shapes8.fsh", MakePalettisedShapes(8 * kMB, seed + 1)});
  files.push_back({"shapes32.fsh", MakeTrueColourShapes(8 * kMB, seed + 2)});
  files.push_back({"text.txt", MakeText(5 * kMB, seed + 3)});
  files.push_back({"program.exe", MakeBinary(5 * kMB, seed + 4)});
  files.push_back({"random.bin", MakeRandom(2 * kMB, seed + 5)});
  files.push_back({"runs.bin", MakeRuns(3 * kMB, seed + 6)});
  return files;
}

}  // namespace quorvel::bench
