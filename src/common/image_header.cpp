/*
 * Finds an image's width and height by reading a few header fields, without decoding any pixels.
 * read_image_dimensions picks one parser by the leading signature, and that parser checks the
 * length before it reads at fixed offsets. Sizes pass through make, which turns a zero side into
 * nullopt. check_image_pixels then maps the result to an error code, so an unreadable header is
 * refused just as an oversized one is.
 */
#include "common/image_header.h"

#include <cctype>

namespace pixmerel {

namespace {

// The byte readers do no bounds check, so callers must test the length first. The unsigned char
// casts stop a byte such as 0xFF from widening to a negative number; 0x01 0x2C reads as 300.
std::uint32_t be16(std::string_view b, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 8) | static_cast<unsigned char>(b[at + 1]);
}
std::uint32_t be32(std::string_view b, std::size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }
std::uint32_t le16(std::string_view b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8);
}
std::uint32_t le24(std::string_view b, std::size_t at) {
  return le16(b, at) | (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16);
}
std::uint32_t le32(std::string_view b, std::size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }

bool starts_with(std::string_view b, std::string_view prefix) { return b.substr(0, prefix.size()) == prefix; }

std::optional<ImageDimensions> make(std::uint64_t w, std::uint64_t h, const char* format) {
  if (w == 0 || h == 0) return std::nullopt;
  return ImageDimensions{w, h, format};
}

std::optional<ImageDimensions> png(std::string_view b) {
  // 24 bytes reach to the end of the height field, and IHDR must be the first chunk for these
  // offsets to hold.
  if (b.size() < 24 || b.substr(12, 4) != "IHDR") return std::nullopt;
  return make(be32(b, 16), be32(b, 20), "png");
}

std::optional<ImageDimensions> jpeg(std::string_view b) {
  // Starts after the two signature bytes and walks from segment to segment until a frame header
  // gives the size.
  std::size_t pos = 2;
  while (pos + 4 <= b.size()) {
    if (static_cast<unsigned char>(b[pos]) != 0xFF) return std::nullopt;
    const unsigned char marker = static_cast<unsigned char>(b[pos + 1]);
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
      pos += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // end or scan before any frame header
    const std::uint32_t len = be16(b, pos + 2);
    if (len < 2) return std::nullopt;
    // C4, C8 and CC lie within the frame range but are not frame headers, so they are skipped by
    // length like other segments.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      // Marker, length, precision, height and width take 2 + 2 + 1 + 2 + 2 = 9 bytes; the length
      // field counts all but the marker, hence 7.
      if (pos + 9 > b.size() || len < 7) return std::nullopt;
      // Height 0 (defined later by a DNL segment) counts as no size.
      return make(be16(b, pos + 7), be16(b, pos + 5), "jpeg");
    }
    // The length includes its own two bytes but not the marker: a segment at 2 with length 16 puts
    // the next one at 20.
    pos += 2 + len;
  }
  return std::nullopt;
}

std::optional<ImageDimensions> gif(std::string_view b) {
  if (b.size() < 10) return std::nullopt;
  return make(le16(b, 6), le16(b, 8), "gif");
}

std::optional<ImageDimensions> bmp(std::string_view b) {
  if (b.size() < 26) return std::nullopt;
  const std::uint32_t header = le32(b, 14);
  // The old 12-byte header stores 16-bit sizes; headers of 40 bytes or more store signed 32-bit
  // ones.
  if (header == 12) return make(le16(b, 18), le16(b, 20), "bmp");
  if (header < 40) return std::nullopt;
  const auto w = static_cast<std::int32_t>(le32(b, 18));
  const auto h = static_cast<std::int32_t>(le32(b, 22));
  if (w <= 0 || h == 0 || h == INT32_MIN) return std::nullopt;
  // A negative height marks rows stored top to bottom, so -480 counts as 480. The value is widened
  // before it is negated.
  return make(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h < 0 ? -static_cast<std::int64_t>(h) : h),
              "bmp");
}

std::optional<ImageDimensions> webp(std::string_view b) {
  if (b.size() < 30) return std::nullopt;
  const std::string_view chunk = b.substr(12, 4);
  // VP8X and VP8L store each side minus one, so 1919 means 1920 and a zero side cannot occur.
  if (chunk == "VP8X") return make(le24(b, 24) + 1ull, le24(b, 27) + 1ull, "webp");
  if (chunk == "VP8L") {
    if (static_cast<unsigned char>(b[20]) != 0x2F) return std::nullopt;
    // Two 14-bit fields packed one after the other, width in the low bits.
    const std::uint32_t bits = le32(b, 21);
    return make((bits & 0x3FFF) + 1ull, ((bits >> 14) & 0x3FFF) + 1ull, "webp");
  }
  if (chunk == "VP8 ") {
    if (static_cast<unsigned char>(b[23]) != 0x9D || static_cast<unsigned char>(b[24]) != 0x01 ||
        static_cast<unsigned char>(b[25]) != 0x2A)
      return std::nullopt;
    // The top two bits of each field hold a scaling hint, not size, and are masked off.
    return make(le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF, "webp");
  }
  return std::nullopt;
}

std::optional<ImageDimensions> tiff(std::string_view b) {
  if (b.size() < 8) return std::nullopt;
  const bool little = b[0] == 'I';
  const auto u16 = [&](std::size_t at) { return little ? le16(b, at) : be16(b, at); };
  const auto u32 = [&](std::size_t at) { return little ? le32(b, at) : be32(b, at); };
  if (u16(2) != 42) return std::nullopt;  // BigTIFF and others: unknown
  // Kept in 64 bits so that adding to an offset near the 32-bit limit cannot wrap past the bounds
  // checks.
  const std::uint64_t ifd = u32(4);
  if (ifd + 2 > b.size()) return std::nullopt;
  const std::uint32_t count = u16(static_cast<std::size_t>(ifd));
  std::uint64_t w = 0, h = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Entries are 12 bytes and follow the 2-byte count: with the directory at 8, entry 2 starts at
    // 8 + 2 + 24 = 34.
    const std::uint64_t at = ifd + 2 + 12ull * i;
    if (at + 12 > b.size()) return std::nullopt;
    const std::size_t e = static_cast<std::size_t>(at);
    const std::uint32_t tag = u16(e), type = u16(e + 2);
    if (tag != 256 && tag != 257) continue;
    std::uint64_t value = 0;
    // Type 3 is a 16-bit value and type 4 a 32-bit one. A short sits in the first two bytes of the
    // value field in either byte order, so both are read at e + 8.
    if (type == 3)
      value = u16(e + 8);
    else if (type == 4)
      value = u32(e + 8);
    else
      return std::nullopt;
    std::uint64_t& slot = tag == 256 ? w : h;
    if (slot != 0) return std::nullopt;  // a repeated tag: readers disagree on which counts
    slot = value;
  }
  return make(w, h, "tiff");
}

// The decoders read these headers differently at the edges (OpenCV takes the
// byte after a number as its delimiter whatever it is and ends a comment at CR
// or LF; Qt treats "#" right after a number as a comment and ends comments at
// LF only), so a header is taken only in the form both read alike: numbers
// followed by white space, comments without CR.
std::optional<ImageDimensions> pnm(std::string_view b) {
  if (b.size() < 3 || b[1] < '1' || b[1] > '6' || !std::isspace(static_cast<unsigned char>(b[2]))) return std::nullopt;
  std::size_t pos = 2;
  std::uint64_t values[2] = {0, 0};
  for (std::uint64_t& v : values) {
    for (;;) {  // blanks and comments
      while (pos < b.size() && std::isspace(static_cast<unsigned char>(b[pos]))) ++pos;
      if (pos < b.size() && b[pos] == '#') {
        while (pos < b.size() && b[pos] != '\n') {
          if (b[pos] == '\r') return std::nullopt;
          ++pos;
        }
        continue;
      }
      break;
    }
    std::size_t digits = 0;
    while (pos < b.size() && std::isdigit(static_cast<unsigned char>(b[pos]))) {
      // Twelve digits at most keep the value below 10^12, so the 64-bit sum cannot overflow.
      if (++digits > 12) return std::nullopt;
      v = v * 10 + static_cast<std::uint64_t>(b[pos] - '0');
      ++pos;
    }
    // Input that ends right after the second number is refused too: "P6 640 480" needs one more
    // white space character.
    if (digits == 0 || pos >= b.size() || !std::isspace(static_cast<unsigned char>(b[pos]))) return std::nullopt;
  }
  return make(values[0], values[1], "pnm");
}

}  // namespace

std::optional<ImageDimensions> read_image_dimensions(std::string_view b) {
  if (starts_with(b, "\x89PNG\r\n\x1a\n")) return png(b);
  if (starts_with(b, "\xFF\xD8")) return jpeg(b);
  if (starts_with(b, "GIF87a") || starts_with(b, "GIF89a")) return gif(b);
  if (starts_with(b, "BM")) return bmp(b);
  // The length test must come before substr, which throws when its start lies beyond the end.
  if (starts_with(b, "RIFF") && b.size() >= 12 && b.substr(8, 4) == "WEBP") return webp(b);
  // The explicit length 4 keeps the zero byte in the signature; a plain literal would end at it.
  if (starts_with(b, std::string_view("II*\0", 4)) || starts_with(b, std::string_view("MM\0*", 4))) return tiff(b);
  if (starts_with(b, "P")) return pnm(b);
  return std::nullopt;
}

bool decoded_by_opencv_itself(const std::string& format) {
  return format == "png" || format == "jpeg" || format == "bmp" || format == "tiff" || format == "pnm";
}

std::string check_image_pixels(const std::optional<ImageDimensions>& dims, double max_megapixels) {
  if (!dims) return "image_size_unknown";
  // Multiplied as doubles because two 12-digit PNM sides would overflow 64 bits. A product exactly
  // at the limit passes: 25000 x 10000 fits 250 megapixels.
  const double pixels = static_cast<double>(dims->width) * static_cast<double>(dims->height);
  return pixels > max_megapixels * 1e6 ? "image_too_large" : std::string();
}

}  // namespace pixmerel
