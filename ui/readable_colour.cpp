/*
 * Computes how strongly two colours contrast and shifts a wanted colour toward black or white
 * until the contrast suffices. Both public functions rest on the luminance of linearised channels.
 */
#include "ui/readable_colour.h"

#include <algorithm>
#include <cmath>

namespace {

double Linear(int channel) {
  const double c = channel / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor& colour) {
  return 0.2126 * Linear(colour.red()) + 0.7152 * Linear(colour.green()) +
         0.0722 * Linear(colour.blue());
}

}  // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableOn(const QColor& wanted, const QColor& background, double ratio) {
  // About 0.18 is where black and white contrast equally: black gives 0.23 / 0.05 = 4.6, white
  // 1.05 / 0.23 = 4.57.
  const bool lightBackground = Luminance(background) > 0.18;
  const QColor target = lightBackground ? QColor(0, 0, 0) : QColor(255, 255, 255);
  QColor colour = wanted;
  // Mixing toward black or white keeps the hue: a darker green is still green.
  for (int step = 1; step <= 20 && ContrastRatio(colour, background) < ratio; ++step) {
    // Mixed from `wanted`, not the previous step, so step 20 is exactly the target. Green (0, 255,
    // 0) on white at ratio 4.5 stops at step 10 as (0, 128, 0).
    const double keep = 1.0 - step / 20.0;
    colour =
        QColor(static_cast<int>(std::lround(wanted.red() * keep + target.red() * (1 - keep))),
               static_cast<int>(std::lround(wanted.green() * keep + target.green() * (1 - keep))),
               static_cast<int>(std::lround(wanted.blue() * keep + target.blue() * (1 - keep))));
  }
  return colour;
}
