// Animated GIF of palette surfaces, through giflib: a looping animation in
// the standard palette. Each frame after the first is stored as the smallest
// rectangle holding every pixel that changed, drawn over the frame before.
#pragma once

#include "platform/surface.h"
#include "tools/output_file.h"

#include <cstdint>
#include <string>
#include <vector>

struct GifFileType;

class GifWriter {
  public:
    GifWriter() = default;
    GifWriter(const GifWriter&) = delete;
    GifWriter& operator=(const GifWriter&) = delete;
    ~GifWriter();

    // Starts the file: screen size, palette and the endless-loop extension.
    bool open(OutputFile& out, int width, int height, int delayCentiseconds, std::string& error);

    // Adds the picture on `frame`, which has the size given to open.
    bool addFrame(surface::Surface frame, std::string& error);

    // Ends the file; the caller then commits `out`.
    bool close(std::string& error);

  private:
    static int sink(GifFileType* gif, const unsigned char* data, int length);
    bool fail(const char* what, std::string& error);

    GifFileType* gif_ = nullptr;
    OutputFile* out_ = nullptr;
    std::string writeError_;
    std::vector<std::uint8_t> previous_;
    int width_ = 0;
    int height_ = 0;
    int delay_ = 0;
    bool first_ = true;
};
