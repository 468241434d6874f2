/*
 * Converts between RGB and HSV by splitting the hue circle into six sectors; HSVToRGB rebuilds
 * what RGBToHSV took apart, up to rounding.
 */
#include "glimSync/reflect/colorutil/colorutil.h"

#include <algorithm>
#include <cmath>

namespace glimSync::reflect::colorutil {

namespace {
double ClampUnit(double v) { return std::clamp(v, 0.0, 1.0); }
}  // namespace

HSV RGBToHSV(double r, double g, double b) {
  r = ClampUnit(r);
  g = ClampUnit(g);
  b = ClampUnit(b);
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn;
  HSV out;
  out.V = mx;
  // Grey keeps H and S at 0; leaving here also spares black a division by mx = 0.
  if (d == 0) return out;
  double sector = 0;
  if (r == mx) {
    sector = (g - b) / d;
  } else if (g == mx) {
    sector = 2 + (b - r) / d;
  } else if (b == mx) {
    sector = 4 + (r - g) / d;
  }
  out.S = d / mx;
  out.H = std::fmod(sector, 6.0) / 6.0;
  // fmod keeps the sign: (1, 0, 0.5) gives sector -0.5, H -0.083, then 0.917.
  if (out.H < 0) out.H += 1;
  return out;
}

RGB HSVToRGB(double h, double s, double v) {
  h = ClampUnit(h) * 6;
  s = ClampUnit(s);
  v = ClampUnit(v);
  // h = 0.25 with s = v = 1 becomes 1.5, so x = 0.5 and the result is (0.5, 1, 0).
  const double c = s * v, x = c * (1 - std::fabs(std::fmod(h, 2.0) - 1)), m = v - c;
  RGB o;
  if (0 <= h && h <= 1) {
    o = {c, x, 0};
  } else if (h <= 2) {
    o = {x, c, 0};
  } else if (h <= 3) {
    o = {0, c, x};
  } else if (h <= 4) {
    o = {0, x, c};
  } else if (h <= 5) {
    o = {x, 0, c};
  } else {
    o = {c, 0, x};
  }
  return {o.R + m, o.G + m, o.B + m};
}

}  // namespace glimSync::reflect::colorutil
