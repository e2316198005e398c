// The pictures every resource module carries (PNG bytes), drawn by the generator.
#pragma once

#include <vector>

namespace kvrcgen {

struct Picture {
    int id;
    int width;
    int height;
    std::vector<unsigned char> png; // empty when drawing failed
};

// Prompt background 8007, error background 10439, skinned button faces 10429 (pressed), 10430
// (disabled), 10431 (normal), 10432 (hover) and the application icon 8006.
std::vector<Picture> DrawPictures();

} // namespace kvrcgen
