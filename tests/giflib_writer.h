// The recorder's first GIF encoder, through giflib, kept as the reference the
// project's own encoder must match byte for byte and as the floor of its
// benchmark: a looping animation in the standard palette, each frame after
// the first stored as the smallest rectangle holding every pixel that
// changed, drawn over the frame before.
#pragma once

#include "platform/surface.h"
#include "tools/output_file.h"

#include <cstdint>
#include <string>
#include <vector>

struct GifFileType;

class GiflibWriter {
  public:
    GiflibWriter() = default;
    GiflibWriter(const GiflibWriter&) = delete;
    GiflibWriter& operator=(const GiflibWriter&) = delete;
    ~GiflibWriter();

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
