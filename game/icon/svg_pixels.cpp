// Build tool: draws the game's picture (stakko.svg, the desktop entry's icon)
// into ARGB pixels and writes them as a C++ source, so that the window shows
// the same picture as the desktop. It knows the few parts of SVG the picture
// uses: <svg viewBox>, <g> and <rect> with x, y, width, height, rx, fill,
// stroke and stroke-width (inherited from <g>), colours as #RRGGBB. Anything
// else ends it with an error, so a picture it cannot draw is found at build
// time. Usage: stakko-svg-pixels PICTURE.svg SIZE NAME OUT.cpp
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Paint {
  bool set = false;
  double r = 0, g = 0, b = 0;
};

struct Style {
  Paint fill, stroke;
  double strokeWidth = 1;
  bool fillGiven = false;  // a rect without fill anywhere above is filled black
};

struct Rect {
  double x, y, w, h, rx;
  Style style;
};

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "stakko-svg-pixels: %s\n", why.c_str());
  std::exit(1);
}

Paint Colour(const std::string& text) {
  Paint p;
  if (text == "none") return p;
  if (text.size() != 7 || text[0] != '#') Fail("colour \"" + text + "\" is not #RRGGBB");
  unsigned long v = std::strtoul(text.c_str() + 1, nullptr, 16);
  p.set = true;
  p.r = double((v >> 16) & 0xFF) / 255;
  p.g = double((v >> 8) & 0xFF) / 255;
  p.b = double(v & 0xFF) / 255;
  return p;
}

std::map<std::string, std::string> Attributes(const std::string& tag) {
  std::map<std::string, std::string> a;
  size_t at = tag.find_first_of(" \t\n");
  while (at != std::string::npos && at < tag.size()) {
    size_t nameStart = tag.find_first_not_of(" \t\n/", at);
    if (nameStart == std::string::npos) break;
    size_t eq = tag.find('=', nameStart);
    if (eq == std::string::npos) break;
    size_t open = tag.find('"', eq);
    size_t close = open == std::string::npos ? open : tag.find('"', open + 1);
    if (close == std::string::npos) Fail("attribute without a quoted value in <" + tag + ">");
    a[tag.substr(nameStart, eq - nameStart)] = tag.substr(open + 1, close - open - 1);
    at = close + 1;
  }
  return a;
}

double Number(const std::map<std::string, std::string>& a, const char* name, double fallback) {
  auto it = a.find(name);
  return it == a.end() ? fallback : std::atof(it->second.c_str());
}

void ApplyStyle(const std::map<std::string, std::string>& a, Style* s) {
  for (const auto& [name, value] : a) {
    if (name == "fill") {
      s->fill = Colour(value);
      s->fillGiven = true;
    } else if (name == "stroke") {
      s->stroke = Colour(value);
    } else if (name == "stroke-width") {
      s->strokeWidth = std::atof(value.c_str());
    }
  }
}

// Inside the rectangle grown by `grow` on every side (shrunk when negative),
// its corners rounded with radius max(rx + grow, 0).
bool Inside(const Rect& r, double grow, double px, double py) {
  double x0 = r.x - grow, y0 = r.y - grow, x1 = r.x + r.w + grow, y1 = r.y + r.h + grow;
  if (px < x0 || px >= x1 || py < y0 || py >= y1) return false;
  double radius = std::max(r.rx + grow, 0.0);
  double cx = std::min(std::max(px, x0 + radius), x1 - radius);
  double cy = std::min(std::max(py, y0 + radius), y1 - radius);
  return (px - cx) * (px - cx) + (py - cy) * (py - cy) <= radius * radius;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) Fail("usage: stakko-svg-pixels PICTURE.svg SIZE NAME OUT.cpp");
  std::ifstream in(argv[1]);
  if (!in) Fail(std::string("can't read ") + argv[1]);
  std::stringstream whole;
  whole << in.rdbuf();
  std::string svg = whole.str();
  int size = std::atoi(argv[2]);
  if (size < 1 || size > 1024) Fail("size out of range");

  double viewW = 0, viewH = 0;
  std::vector<Style> styles = {Style{}};
  std::vector<Rect> rects;
  for (size_t at = svg.find('<'); at != std::string::npos; at = svg.find('<', at + 1)) {
    size_t end = svg.find('>', at);
    if (end == std::string::npos) Fail("unclosed tag");
    std::string tag = svg.substr(at + 1, end - at - 1);
    if (tag.rfind("?", 0) == 0 || tag.rfind("!", 0) == 0) continue;
    if (tag == "/g") {
      if (styles.size() < 2) Fail("</g> without <g>");
      styles.pop_back();
      continue;
    }
    if (tag == "/svg") continue;
    std::string name = tag.substr(0, tag.find_first_of(" \t\n/"));
    auto a = Attributes(tag);
    if (name == "svg") {
      std::istringstream box(a["viewBox"]);
      double x, y;
      if (!(box >> x >> y >> viewW >> viewH) || x != 0 || y != 0 || viewW <= 0 || viewH <= 0)
        Fail("the picture needs a viewBox \"0 0 W H\"");
      ApplyStyle(a, &styles.back());
    } else if (name == "g") {
      styles.push_back(styles.back());
      ApplyStyle(a, &styles.back());
      if (tag.back() == '/') styles.pop_back();
    } else if (name == "rect") {
      Rect r{Number(a, "x", 0), Number(a, "y", 0), Number(a, "width", 0), Number(a, "height", 0),
             Number(a, "rx", 0), styles.back()};
      ApplyStyle(a, &r.style);
      if (!r.style.fillGiven) r.style.fill = Colour("#000000");
      rects.push_back(r);
    } else {
      Fail("<" + name + "> is not drawn by this tool");
    }
  }
  if (viewW <= 0) Fail("no <svg> element");

  // 8 x 8 samples a pixel, painted in order; the pixel is their average,
  // with the alpha of the samples that were painted.
  const int samples = 8;
  std::vector<uint32_t> pixels(size_t(size) * size);
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < samples; ++sy) {
        for (int sx = 0; sx < samples; ++sx) {
          double x = (px + (sx + 0.5) / samples) * viewW / size, y = (py + (sy + 0.5) / samples) * viewH / size;
          const Paint* painted = nullptr;
          for (const Rect& rect : rects) {
            double half = rect.style.strokeWidth / 2;
            bool stroked = rect.style.stroke.set && Inside(rect, half, x, y) && !Inside(rect, -half, x, y);
            if (stroked) painted = &rect.style.stroke;
            else if (rect.style.fill.set && Inside(rect, 0, x, y)) painted = &rect.style.fill;
          }
          if (!painted) continue;
          r += painted->r, g += painted->g, b += painted->b, a += 1;
        }
      }
      double n = samples * samples;
      auto byte = [](double v) { return uint32_t(std::lround(std::min(std::max(v, 0.0), 1.0) * 255)); };
      uint32_t alpha = byte(a / n);
      uint32_t pixel = a > 0 ? alpha << 24 | byte(r / a) << 16 | byte(g / a) << 8 | byte(b / a) : 0;
      pixels[size_t(py) * size + px] = pixel;
    }
  }

  std::ofstream out(argv[4]);
  out << "// Made by stakko-svg-pixels from " << argv[1] << "; not to be edited.\n"
      << "#include <cstdint>\n\n"
      << "extern const int32_t " << argv[3] << "Size = " << size << ";\n"
      << "// ARGB, row by row from the top, " << size << " x " << size << ".\n"
      << "extern const uint32_t " << argv[3] << "[] = {\n";
  for (size_t i = 0; i < pixels.size(); ++i) {
    char word[16];
    std::snprintf(word, sizeof word, "0x%08X,", pixels[i]);
    out << (i % 8 == 0 ? "    " : " ") << word << (i % 8 == 7 ? "\n" : "");
  }
  out << "};\n";
  if (!out) Fail(std::string("can't write ") + argv[4]);
  return 0;
}
