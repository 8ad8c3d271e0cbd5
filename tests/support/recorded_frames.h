// The run as the recorder makes it, to hold what a window shows against.
#pragma once

#include "tests/support/common.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace e2e {

// The first frames of the run, from the recorder's GIF, which stays in a
// folder of its own for as long as this lives. Frames are read back from it
// one at a time as indices into the standard palette, so that a picture
// (0xRRGGBB) is held against each in turn: a pixel of a colour outside the
// palette matches no frame.
class RecordedFrames {
  public:
    // Runs `recorder` for `count` frames.
    RecordedFrames(const std::string& recorder, int count);

    RecordedFrames(const RecordedFrames&) = delete;
    RecordedFrames& operator=(const RecordedFrames&) = delete;

    ~RecordedFrames();

    // How many frames the GIF holds: 0 when the recorder failed.
    int count() const { return count_; }

    struct Match {
        int frame = 0;                  // the first frame shown exactly, from 1; 0 for none
        std::size_t fewestDiffering{};  // pixels that differ from the nearest frame
    };

    // For each picture, the first frame it shows: all in one reading.
    std::vector<Match> match(std::span<const Picture> pictures) const;

    Match match(const Picture& picture) const;

    // For each frame after the first, how many of its pixels differ from
    // the frame before: what a window must be sent to follow the run.
    std::vector<std::size_t> changedPixels() const;

    // What a frame has drawn on the cleared black: its pixels of another
    // colour, and the runs of them along its rows.
    struct Drawn {
        std::size_t pixels = 0;
        std::size_t runs = 0;
    };

    // For each frame, from the first.
    std::vector<Drawn> drawn() const;

  private:
    using Indices = std::vector<std::uint8_t>;

    // Calls `frame` with each frame in turn until it returns false; false
    // when the GIF cannot be read.
    bool Read(const std::function<bool(const Indices&)>& frame) const;

    std::string dir_, gif_;
    int count_ = 0;
};

}  // namespace e2e
