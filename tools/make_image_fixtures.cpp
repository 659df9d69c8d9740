// Writes the small logo fixtures of tests/fixtures/images, one per format the decoder reads.
// Build and run once, by hand, when a fixture has to change:
//   g++ -std=c++20 -O1 tools/make_image_fixtures.cpp -o /tmp/make_image_fixtures \
//       -lstb -lwebp -ltiff -ltinyexr && /tmp/make_image_fixtures tests/fixtures/images
// The pattern of every format fixture is 16 x 8 pixels: the left half black, the right white.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <stb/stb_image_write.h>
#include <tiffio.h>
#include <webp/encode.h>
#define QOI_IMPLEMENTATION
#include <qoi.h>
#include <tinyexr.h>

namespace {

constexpr int W = 16, H = 8;
std::string dir;

using Buf = std::vector<std::uint8_t>;

std::uint8_t level(int x) { return x < W / 2 ? 0 : 255; }

Buf rgba_pattern() {
  Buf px;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) px.insert(px.end(), {level(x), level(x), level(x), 255});
  return px;
}

void save(const std::string& name, const Buf& data) {
  std::ofstream(dir + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                          static_cast<std::streamsize>(data.size()));
}

void le(Buf& b, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void be(Buf& b, std::uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void write_png_rgba(const std::string& name, int w, int h, const Buf& rgba) {
  stbi_write_png((dir + "/" + name).c_str(), w, h, 4, rgba.data(), w * 4);
}

// Two colours, LZW code size 2: a clear code before every two pixels keeps the codes 3 bits wide.
void write_gif() {
  Buf b = {'G', 'I', 'F', '8', '9', 'a'};
  le(b, W, 2), le(b, H, 2);
  b.insert(b.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255});  // global table of two colours
  b.push_back(','), le(b, 0, 4), le(b, W, 2), le(b, H, 2), b.push_back(0);
  b.push_back(2);
  Buf codes;
  std::uint32_t acc = 0;
  int bits = 0;
  auto emit = [&](std::uint32_t code) {
    acc |= code << bits, bits += 3;
    while (bits >= 8) codes.push_back(static_cast<std::uint8_t>(acc)), acc >>= 8, bits -= 8;
  };
  for (int i = 0; i < W * H; ++i) {
    if (i % 2 == 0) emit(4);
    emit(level(i % W) ? 1 : 0);
  }
  emit(5);
  if (bits) codes.push_back(static_cast<std::uint8_t>(acc));
  for (std::size_t at = 0; at < codes.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, codes.size() - at);
    b.push_back(static_cast<std::uint8_t>(n));
    b.insert(b.end(), codes.begin() + at, codes.begin() + at + n);
  }
  b.push_back(0), b.push_back(';');
  save("pattern.gif", b);
}

void write_tiff() {
  TIFF* t = TIFFOpen((dir + "/pattern.tif").c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, W);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, H);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, H);
  for (int y = 0; y < H; ++y) {
    Buf row;
    for (int x = 0; x < W; ++x) row.insert(row.end(), {level(x), level(x), level(x)});
    TIFFWriteScanline(t, row.data(), y, 0);
  }
  TIFFClose(t);
}

// One 32-bit picture without a PNG inside: BITMAPINFOHEADER, bottom-up BGRA rows, AND mask.
void write_ico() {
  Buf dib;
  le(dib, 40, 4), le(dib, W, 4), le(dib, H * 2, 4), le(dib, 1, 2), le(dib, 32, 2);
  le(dib, 0, 4), le(dib, 0, 4), le(dib, 0, 4), le(dib, 0, 4), le(dib, 0, 4), le(dib, 0, 4);
  for (int y = H - 1; y >= 0; --y)
    for (int x = 0; x < W; ++x) dib.insert(dib.end(), {level(x), level(x), level(x), 255});
  for (int y = 0; y < H; ++y) le(dib, 0, 4);  // AND mask rows: 16 bits padded to 32
  Buf b;
  le(b, 0, 2), le(b, 1, 2), le(b, 1, 2);
  b.insert(b.end(), {W, H, 0, 0}), le(b, 1, 2), le(b, 32, 2);
  le(b, static_cast<std::uint32_t>(dib.size()), 4), le(b, 22, 4);
  b.insert(b.end(), dib.begin(), dib.end());
  save("pattern.ico", b);
}

void write_farbfeld() {
  Buf b = {'f', 'a', 'r', 'b', 'f', 'e', 'l', 'd'};
  be(b, W, 4), be(b, H, 4);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const std::uint32_t v = level(x) * 257u;
      be(b, v, 2), be(b, v, 2), be(b, v, 2), be(b, 65535, 2);
    }
  save("pattern.ff", b);
}

// BC1: each 4x4 block is one solid colour (index 0), black on the left, white on the right.
void write_dds() {
  Buf b = {'D', 'D', 'S', ' '};
  le(b, 124, 4), le(b, 0x1007, 4), le(b, H, 4), le(b, W, 4), le(b, W * H / 2, 4);
  le(b, 0, 4), le(b, 1, 4);
  for (int i = 0; i < 11; ++i) le(b, 0, 4);
  le(b, 32, 4), le(b, 0x4, 4), b.insert(b.end(), {'D', 'X', 'T', '1'});
  for (int i = 0; i < 5; ++i) le(b, 0, 4);
  le(b, 0x1000, 4), le(b, 0, 4), le(b, 0, 4), le(b, 0, 4), le(b, 0, 4);
  for (int by = 0; by < H / 4; ++by)
    for (int bx = 0; bx < W / 4; ++bx) {
      const std::uint32_t colour = bx < W / 8 ? 0x0000 : 0xFFFF;
      le(b, colour, 2), le(b, 0, 2), le(b, 0, 4);  // c0 <= c1 for black: index 0 is still c0
    }
  save("pattern.dds", b);
}

void write_pnm() {
  std::string p6 = "P6\n# binary colour\n16 8\n255\n", p1 = "P1\n16 8\n";
  Buf ppm(p6.begin(), p6.end());
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      ppm.insert(ppm.end(), {level(x), level(x), level(x)});
      p1 += level(x) ? "0 " : "1 ";
    }
    p1 += "\n";
  }
  save("pattern.ppm", ppm);
  save("pattern.pbm", Buf(p1.begin(), p1.end()));
}

void write_float_formats() {
  std::vector<float> rgb, rgba;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const float v = level(x) / 255.0f;
      rgb.insert(rgb.end(), {v, v, v});
      rgba.insert(rgba.end(), {v, v, v, 1.0f});
    }
  stbi_write_hdr((dir + "/pattern.hdr").c_str(), W, H, 3, rgb.data());
  const char* err = nullptr;
  SaveEXR(rgba.data(), W, H, 4, 1, (dir + "/pattern.exr").c_str(), &err);
}

void write_lib_formats() {
  const Buf rgba = rgba_pattern();
  write_png_rgba("pattern.png", W, H, rgba);
  stbi_write_jpg((dir + "/pattern.jpg").c_str(), W, H, 4, rgba.data(), 95);
  stbi_write_bmp((dir + "/pattern.bmp").c_str(), W, H, 4, rgba.data());
  std::uint8_t* webp = nullptr;
  const std::size_t n = WebPEncodeLosslessRGBA(rgba.data(), W, H, W * 4, &webp);
  save("pattern.webp", Buf(webp, webp + n));
  WebPFree(webp);
  qoi_desc desc{W, H, 4, QOI_SRGB};
  int qoi_size = 0;
  auto* qoi = static_cast<std::uint8_t*>(qoi_encode(rgba.data(), &desc, &qoi_size));
  save("pattern.qoi", Buf(qoi, qoi + qoi_size));
  free(qoi);
}

// Fixtures for the pipeline: sizes that exercise the fitting, thresholds, transparency.
void write_pipeline_fixtures() {
  auto solid = [](int w, int h, Buf px) {
    Buf out;
    for (int i = 0; i < w * h; ++i) out.insert(out.end(), px.begin(), px.end());
    return out;
  };
  write_png_rgba("black_800x200.png", 800, 200, solid(800, 200, {0, 0, 0, 255}));
  write_png_rgba("black_300x120.png", 300, 120, solid(300, 120, {0, 0, 0, 255}));
  write_png_rgba("white_40x10.png", 40, 10, solid(40, 10, {255, 255, 255, 255}));
  write_png_rgba("transparent_black_40x10.png", 40, 10, solid(40, 10, {0, 0, 0, 0}));
  // A logo-like picture for the benchmark: a colour gradient, rings and bars.
  Buf logo;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 800; ++x) {
      const int dx = x - 100, dy = y - 100, r2 = dx * dx + dy * dy;
      const bool ring = r2 < 90 * 90 && (r2 / 400) % 2 == 0;
      const bool bar = x > 240 && (x / 12) % 3 != 0 && y > 60 && y < 140;
      const auto v = static_cast<std::uint8_t>(ring || bar ? 30 : 255 - (x * 120 / 800));
      logo.insert(logo.end(), {v, static_cast<std::uint8_t>(255 - v / 2), static_cast<std::uint8_t>(y), 255});
    }
  write_png_rgba("logo_800x200.png", 800, 200, logo);
  const std::uint8_t greys[2] = {199, 200};
  stbi_write_png((dir + "/grey_199_200.png").c_str(), 2, 1, 1, greys, 2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_image_fixtures DIR\n");
    return 2;
  }
  dir = argv[1];
  write_lib_formats();
  write_gif();
  write_tiff();
  write_ico();
  write_farbfeld();
  write_dds();
  write_pnm();
  write_float_formats();
  write_pipeline_fixtures();
  return 0;
}
