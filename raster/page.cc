// kvps' page geometry: single-precision scale, truncated box and factors.
#include "page.h"

// Chooses the side that limits the picture's size, derives one scale from it, and truncates the
// box and factors to whole points.
PageGeometry page_geometry(int width, int height)
{
    PageGeometry g;
    g.turned = width > height;
    int long_side = g.turned ? width : height;
    int short_side = g.turned ? height : width;
    g.ratio = static_cast<float>(static_cast<double>(long_side) / short_side);

    double s;
    if (g.ratio < 1.38) {
        g.points_per_pixel = static_cast<float>(468.0 / short_side);
        s = g.points_per_pixel;
        g.llx = 72;
        g.urx = 540;
        g.lly = static_cast<std::int16_t>((792.0 - long_side * s) / 2.0);
        // The already truncated lly is used here, not its exact value: 138 x 100 gives 73 from
        // 73.08, then 645.84 + 73 truncates to 718.
        g.ury = static_cast<std::int16_t>(long_side * s + g.lly);
    } else {
        g.points_per_pixel = static_cast<float>(648.0 / long_side);
        s = g.points_per_pixel;
        g.lly = 72;
        g.ury = 720;
        g.llx = static_cast<std::int16_t>((612.0 - short_side * s) / 2.0);
        g.urx = static_cast<std::int16_t>(short_side * s + g.llx);
    }
    g.translate_x = g.llx;
    g.translate_y = g.turned ? g.ury : g.lly;
    g.scale_x = static_cast<int>((g.turned ? height : width) * s);
    g.scale_y = static_cast<int>((g.turned ? width : height) * s);
    return g;
}
