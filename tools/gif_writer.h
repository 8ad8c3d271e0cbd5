// Animated GIF of palette surfaces: a looping animation in the standard
// palette. Each frame after the first is stored as the smallest rectangle
// holding every pixel that changed, drawn over the frame before.
//
// The encoder is the project's own: GIF's LZW with a direct code table (one
// slot per code and pixel value) instead of a hash, runs of one colour (most
// of a frame is background) taken in one move, its output gathered into
// large writes. It writes the same bytes as the giflib encoder the recorder
// first used (the tests hold it to that), so files keep their size and decode
// to the same pictures.
#pragma once

#include "platform/shown.h"
#include "platform/surface.h"
#include "tools/output_file.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

class GifWriter {
  public:
    // Starts the file: screen size, palette and the endless-loop extension.
    bool open(OutputFile& out, int width, int height, int delayCentiseconds, std::string& error);

    // Adds the picture on `frame`, which has the size given to open. When
    // `changes` is given (one extent per row), pixels outside it are known to
    // equal the frame before, and only the rest is compared and kept.
    bool addFrame(const surface::Surface& frame, std::string& error,
                  std::span<const surface::Extent> changes = {});

    // Ends the file; the caller then commits `out`.
    bool close(std::string& error);

  private:
    struct Box {
        int left, top, width, height;
    };

    void encode(surface::Surface frame, Box box);
    void restart();
    void extend(unsigned& current, unsigned pixel);
    void putCode(unsigned code);
    void putByte(std::uint8_t byte);
    void endBlock();
    bool flushIfFull(std::string& error);

    OutputFile* out_ = nullptr;
    std::string buffer_;
    // The frame before, as a viewer shows it; one box a frame.
    surface::ShownPicture shown_{16, 1};
    std::vector<surface::Extent> allRows_;
    // next_[code << 4 | pixel]: the code of string `code` followed by
    // `pixel`, or 0 when there is none (0 is never a code that gets added).
    std::vector<std::uint16_t> next_;
    // The table's strings that are runs of one colour: their colour (noRun
    // for the others) and length, and per colour the codes of its runs of
    // length 1 to runTop_. Runs only ever grow by one, so a colour's runs
    // in the table are exactly those of length 1 to runTop_.
    static constexpr std::uint8_t noRun = 0xff;
    std::vector<std::uint8_t> runColour_;
    std::vector<std::uint16_t> runLength_;
    std::vector<std::uint16_t> runCode_;  // [colour][length]
    std::vector<std::uint16_t> runTop_;
    int width_ = 0;
    int height_ = 0;
    int delay_ = 0;

    // LZW output state of the image being written.
    unsigned codeBits_ = 0;
    unsigned nextCode_ = 0;
    unsigned maxCode_ = 0;
    std::uint32_t pending_ = 0;
    unsigned pendingBits_ = 0;
    std::size_t blockStart_ = 0;  // where the current sub-block's length byte is
};
