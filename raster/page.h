// kvps' page: a picture fit, keeping its proportions, into 468 x 648
// points centred on a 612 x 792 page, turned when wider than tall.
#pragma once

#include <cstdint>

struct PageGeometry {
    bool turned = false;          // wider than tall: rotated by -90 degrees
    float ratio = 0.0f;           // long side / short side
    float points_per_pixel = 0.0f;
    std::int16_t llx = 0, lly = 0, urx = 0, ury = 0; // bounding box
    int translate_x = 0, translate_y = 0;
    int scale_x = 0, scale_y = 0;
};

// The picture fit into 468 x 648 points centred on a 612 x 792 page.
// Width and height must be positive.
PageGeometry page_geometry(int width, int height);
