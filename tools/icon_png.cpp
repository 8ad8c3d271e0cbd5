// Writes the program's icon (platform/icon.h) as a PNG picture SIDE pixels
// square, for the desktop's icon theme. Run by the build, so that no
// picture need be kept in the sources.
//   icon_png SIDE FILE

#include "platform/icon.h"
#include "tools/output_file.h"
#include "tools/png_writer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const int side = argc == 3 ? std::atoi(argv[1]) : 0;
    if (side < 1 || side > 1024) {
        std::fputs("usage: icon_png SIDE FILE (SIDE from 1 to 1024)\n", stderr);
        return 2;
    }
    std::vector<std::uint32_t> pixels;
    pixels.reserve(static_cast<std::size_t>(side) * static_cast<std::size_t>(side));
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            pixels.push_back(icon::pixel(side, x, y));
        }
    }
    OutputFile out;
    std::string error;
    if (!out.open(argv[2], error) || !writeArgbPng(out, side, side, pixels, error) ||
        !out.commit(error)) {
        std::fprintf(stderr, "icon_png: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
