// Draws the module's icon and writes it as a Windows .ico file:
//   make_icon OUTPUT.ico
//
// The icon is a parcel with a green arrow pointing into it, drawn from a
// few rectangles and triangles at 32x32 pixels in the 16 colours of the
// standard VGA palette (4 bits per pixel, 744 bytes).  The system makes the
// small icon from it: a 16x16 image of its own would cost the module 300
// bytes of its size budget.  The program takes no input, so every build
// writes the same bytes.
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// The standard 16-colour palette, as red, green, blue.
constexpr uint8_t kPalette[16][3] = {
    {0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
    {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
    {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
    {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255},
};
enum Colour : uint8_t { Black = 0, Olive = 3, Silver = 7, Grey = 8, Green = 2, Lime = 10, Yellow = 11, White = 15 };
constexpr int kTransparent = -1;

struct Canvas {
  int size;
  std::vector<int> pixels;  // palette index or kTransparent, top row first
  explicit Canvas(int s) : size(s), pixels(size_t(s * s), kTransparent) {}
  // Coordinates are given on a 32-unit grid and scaled to the canvas.
  int scale(int v) const { return v * size / 32; }
  void fill(int x0, int y0, int x1, int y1, int colour) {  // [x0,x1) x [y0,y1) in grid units
    for (int y = scale(y0); y < scale(y1); ++y)
      for (int x = scale(x0); x < scale(x1); ++x) pixels[size_t(y * size + x)] = colour;
  }
  void frame(int x0, int y0, int x1, int y1, int colour) {  // one-pixel outline
    int a = scale(x0), b = scale(x1) - 1, c = scale(y0), d = scale(y1) - 1;
    for (int x = a; x <= b; ++x) pixels[size_t(c * size + x)] = pixels[size_t(d * size + x)] = colour;
    for (int y = c; y <= d; ++y) pixels[size_t(y * size + a)] = pixels[size_t(y * size + b)] = colour;
  }
  // Downward triangle: its top edge spans [x0,x1) at row y0, its tip is at row y1.
  void arrowHead(int x0, int x1, int y0, int y1, int colour, int edge) {
    int top = scale(y0), tip = scale(y1), left = scale(x0), right = scale(x1) - 1;
    for (int y = top; y <= tip; ++y) {
      int inset = (y - top) * (right - left) / 2 / (tip - top);
      for (int x = left + inset; x <= right - inset; ++x)
        pixels[size_t(y * size + x)] = (x == left + inset || x == right - inset || y == top) ? edge : colour;
    }
  }
};

Canvas Draw(int size) {
  Canvas c(size);
  c.fill(6, 10, 26, 14, Yellow);   // lid, seen from above
  c.frame(6, 10, 26, 14, Black);
  c.fill(4, 14, 28, 30, Olive);    // front face
  c.frame(4, 14, 28, 30, Black);
  c.fill(14, 14, 18, 30, Silver);  // tape across the front
  c.frame(14, 14, 18, 30, Grey);
  c.fill(13, 1, 19, 10, Lime);     // arrow shaft
  c.frame(13, 1, 19, 10, Green);
  c.arrowHead(8, 24, 9, 20, Lime, Green);
  c.fill(4, 30, 28, 31, Grey);     // shadow under the parcel
  (void)White;
  return c;
}

void Put16(std::vector<uint8_t>& out, unsigned v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& out, unsigned v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// One icon image: BITMAPINFOHEADER, palette, 4-bit colour rows and the
// 1-bit transparency mask, both bottom row first with rows padded to 4 bytes.
std::vector<uint8_t> Image(const Canvas& c) {
  int n = c.size;
  int colourRow = (n * 4 + 31) / 32 * 4, maskRow = (n + 31) / 32 * 4;
  std::vector<uint8_t> out;
  Put32(out, 40);
  Put32(out, unsigned(n));
  Put32(out, unsigned(2 * n));  // colour rows and mask rows together
  Put16(out, 1);
  Put16(out, 4);
  Put32(out, 0);
  Put32(out, unsigned((colourRow + maskRow) * n));
  for (int i = 0; i < 4; ++i) Put32(out, 0);
  for (const auto& p : kPalette) {
    out.push_back(p[2]);
    out.push_back(p[1]);
    out.push_back(p[0]);
    out.push_back(0);
  }
  for (int y = n - 1; y >= 0; --y) {
    std::vector<uint8_t> row(size_t(colourRow), 0);
    for (int x = 0; x < n; ++x) {
      int v = c.pixels[size_t(y * n + x)];
      if (v == kTransparent) v = 0;  // masked pixels are black, as Windows expects
      row[size_t(x / 2)] |= uint8_t(x % 2 ? v : v << 4);
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  for (int y = n - 1; y >= 0; --y) {
    std::vector<uint8_t> row(size_t(maskRow), 0);
    for (int x = 0; x < n; ++x)
      if (c.pixels[size_t(y * n + x)] == kTransparent) row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_icon OUTPUT.ico\n");
    return 2;
  }
  const int sizes[] = {32};
  std::vector<std::vector<uint8_t>> images;
  for (int s : sizes) images.push_back(Image(Draw(s)));

  std::vector<uint8_t> file;
  Put16(file, 0);  // reserved
  Put16(file, 1);  // type: icon
  Put16(file, unsigned(images.size()));
  unsigned offset = 6 + 16 * unsigned(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    file.push_back(uint8_t(sizes[i]));
    file.push_back(uint8_t(sizes[i]));
    file.push_back(16);  // colours
    file.push_back(0);
    Put16(file, 1);      // planes
    Put16(file, 4);      // bits per pixel
    Put32(file, unsigned(images[i].size()));
    Put32(file, offset);
    offset += unsigned(images[i].size());
  }
  for (const auto& image : images) file.insert(file.end(), image.begin(), image.end());

  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok) std::fprintf(stderr, "make_icon: cannot write %s\n", argv[1]);
  return ok ? 0 : 1;
}
