// RGB and HSV, every component in [0, 1] (inputs are clamped first); hue is a fraction of the
// full circle.
#pragma once

namespace glimSync::reflect::colorutil {

struct HSV {
  double H = 0, S = 0, V = 0;
};
struct RGB {
  double R = 0, G = 0, B = 0;
};

HSV RGBToHSV(double r, double g, double b);
RGB HSVToRGB(double h, double s, double v);

}  // namespace glimSync::reflect::colorutil
