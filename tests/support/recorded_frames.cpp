/*
 * Runs an external recorder that writes a GIF of the run into a fresh folder under /tmp, then
 * decodes that GIF with giflib into canvases of standard-palette indices. Read is the one decoding
 * path: it maps the GIF's global colours to palette indices, lays each image record over the
 * canvas in turn, and passes the whole canvas to a callback that may stop the reading. The
 * constructor counts frames through Read, and changedPixels, drawn and match each reopen the file
 * and make their own pass. The destructor deletes the GIF and its folder, so every query must come
 * while the object lives.
 */
#include "tests/support/recorded_frames.h"

#include "platform/surface.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace e2e {

namespace {

// A picture's pixel that is no palette colour, and a frame's.
constexpr std::uint8_t notInPalette = 0xff;
// A frame pixel whose GIF colour is not in the palette; kept apart from notInPalette so that such
// a pixel in a picture never equals one in a frame.
constexpr std::uint8_t notInTheFrames = 0xfe;
// Keeps both marker values above every real palette index.
static_assert(surface::standardPalette.size() < notInTheFrames);

// Linear search on packed 0xRRGGBB (r 0x12, g 0x34, b 0x56 gives 0x123456); the first equal entry
// wins, and no match gives notInPalette.
std::uint8_t PaletteIndex(std::uint32_t rgb)
{
    for (std::size_t k = 0; k < surface::standardPalette.size(); ++k) {
        const surface::Rgb& c = surface::standardPalette[k];
        if (rgb == (std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b)) {
            return static_cast<std::uint8_t>(k);
        }
    }
    return notInPalette;
}

// Deleter for unique_ptr, so every early return in Read or drawn closes the file; the close error
// is not looked at.
struct CloseGif {
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

// Skips an extension block and its sub-blocks.
bool SkipExtension(GifFileType* gif)
{
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) != GIF_OK) {
        return false;
    }
    // giflib sets block to null after the last sub-block, which ends the loop.
    while (block != nullptr) {
        if (DGifGetExtensionNext(gif, &block) != GIF_OK) {
            return false;
        }
    }
    return true;
}

}  // namespace

RecordedFrames::RecordedFrames(const std::string& recorder, int count)
{
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array; on failure
    // dir_ stays empty, count_ stays 0 and the destructor deletes nothing.
    char dir[] = "/tmp/planeten-e2e.XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        return;
    }
    dir_ = dir;
    gif_ = dir_ + "/run.gif";
    const std::string command = recorder + " --frames " + std::to_string(count) + " --gif " + gif_;
    // Any nonzero status leaves count_ at 0, but dir_ is already set, so the folder is still
    // removed.
    if (std::system(command.c_str()) != 0) {
        return;
    }
    int frames = 0;
    // A counting pass: if Read fails partway, count_ stays 0 even though frames were seen.
    if (Read([&frames](const Indices&) {
            ++frames;
            return true;
        })) {
        count_ = frames;
    }
}

RecordedFrames::~RecordedFrames()
{
    if (!dir_.empty()) {
        unlink(gif_.c_str());
        rmdir(dir_.c_str());
    }
}

bool RecordedFrames::Read(const std::function<bool(const Indices&)>& frame) const
{
    int error = 0;
    const std::unique_ptr<GifFileType, CloseGif> gif(DGifOpenFileName(gif_.c_str(), &error));
    // Without a global colour map there is nothing to build the index table from.
    if (gif == nullptr || gif->SColorMap == nullptr) {
        return false;
    }
    // The GIF's colours as palette indices.
    std::array<std::uint8_t, 256> index{};
    // Pixel values at or beyond ColorCount read as notInTheFrames.
    index.fill(notInTheFrames);
    const ColorMapObject& colours = *gif->SColorMap;
    // Capped at 256 so the table cannot overrun.
    for (int k = 0; k < std::min(colours.ColorCount, 256); ++k) {
        const GifColorType& c = colours.Colors[k];
        const std::uint8_t i =
            PaletteIndex(std::uint32_t{c.Red} << 16 | std::uint32_t{c.Green} << 8 | c.Blue);
        index[static_cast<std::size_t>(k)] = i == notInPalette ? notInTheFrames : i;
    }
    // Each frame is drawn over the one before, starting from colour 0.
    const int width = gif->SWidth, height = gif->SHeight;
    // Extensions are skipped, so each image's pixels overwrite the canvas with no transparency or
    // disposal.
    Indices canvas(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), index[0]);
    std::vector<GifPixelType> row;
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    while (DGifGetRecordType(gif.get(), &type) == GIF_OK && type != TERMINATE_RECORD_TYPE) {
        if (type == EXTENSION_RECORD_TYPE && !SkipExtension(gif.get())) {
            return false;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) {
            continue;
        }
        if (DGifGetImageDesc(gif.get()) != GIF_OK) {
            return false;
        }
        const GifImageDesc& d = gif->Image;
        // Keeps every write inside the canvas: with width 100, Left 90 and Width 20, 110 > 100 and
        // reading fails.
        if (d.Left < 0 || d.Top < 0 || d.Width < 0 || d.Height < 0 || d.Left + d.Width > width ||
            d.Top + d.Height > height) {
            return false;
        }
        row.resize(static_cast<std::size_t>(d.Width));
        for (int y = 0; y < d.Height; ++y) {
            if (DGifGetLine(gif.get(), row.data(), d.Width) != GIF_OK) {
                return false;
            }
            // Row y lands at (Top + y) * width + Left: width 100, Top 2, y 1, Left 5 starts at
            // 305.
            std::transform(row.begin(), row.end(),
                           canvas.begin() + static_cast<std::ptrdiff_t>(d.Top + y) * width + d.Left,
                           [&index](GifPixelType p) { return index[p]; });
        }
        // A callback returning false ends the reading early, and that still counts as success.
        if (!frame(canvas)) {
            return true;
        }
    }
    // A failed record read leaves type at its last value, which is never TERMINATE_RECORD_TYPE, so
    // that failure returns false.
    return type == TERMINATE_RECORD_TYPE;
}

// The first frame is only a baseline, so n frames give n−1 counts; a failed read returns what was
// counted so far.
std::vector<std::size_t> RecordedFrames::changedPixels() const
{
    std::vector<std::size_t> counts;
    Indices before;
    Read([&](const Indices& canvas) {
        if (!before.empty()) {
            std::size_t differing = 0;
            for (std::size_t k = 0; k < canvas.size(); ++k) {
                differing += canvas[k] != before[k] ? 1 : 0;
            }
            counts.push_back(differing);
        }
        before = canvas;
        return true;
    });
    return counts;
}

std::vector<RecordedFrames::Drawn> RecordedFrames::drawn() const
{
    std::vector<Drawn> frames;
    // If black is not in the palette this is notInPalette, which no canvas holds, so every pixel
    // counts as drawn.
    const std::uint8_t black = PaletteIndex(0);
    std::size_t width = 0;
    {
        // The GIF's width, which the frames' rows are.
        int error = 0;
        const std::unique_ptr<GifFileType, CloseGif> gif(DGifOpenFileName(gif_.c_str(), &error));
        if (gif == nullptr) {
            return frames;
        }
        // Read does not expose the width, so the file is opened once more just for it.
        width = static_cast<std::size_t>(gif->SWidth);
    }
    Read([&](const Indices& canvas) {
        Drawn d;
        for (std::size_t k = 0; k < canvas.size(); ++k) {
            const bool drawn = canvas[k] != black;
            d.pixels += drawn ? 1 : 0;
            // A run starts at a row's first pixel or after black, so runs never join across rows
            // and k−1 is never read at k 0. A row black, X, X, black, X gives pixels 3, runs 2.
            d.runs += drawn && (k % width == 0 || canvas[k - 1] == black) ? 1 : 0;
        }
        frames.push_back(d);
        return true;
    });
    return frames;
}

std::vector<RecordedFrames::Match> RecordedFrames::match(std::span<const Picture> pictures) const
{
    std::vector<Indices> shown;
    std::vector<Match> matches;
    for (const Picture& picture : pictures) {
        Indices indices(picture.size());
        // Picture pixels outside the palette become 0xff, which no canvas holds, so they differ
        // from every frame.
        std::transform(picture.begin(), picture.end(), indices.begin(), PaletteIndex);
        shown.push_back(std::move(indices));
        // Starts at the picture's size, the most a frame of equal size can differ; a picture of
        // another size keeps it, with frame 0.
        matches.push_back({0, picture.size()});
    }
    int frame = 0;
    Read([&](const Indices& canvas) {
        // Frames are numbered from 1, so 0 can mean none.
        ++frame;
        bool left = false;
        for (std::size_t s = 0; s < shown.size(); ++s) {
            Match& m = matches[s];
            if (m.frame != 0 || shown[s].size() != canvas.size()) {
                continue;  // found, or never to be found
            }
            // Counted a block at a time: most of a frame is as it was.
            std::size_t differing = 0;
            constexpr std::size_t block = 512;
            // Counting stops once it reaches the best so far, so only the nearest frame's count is
            // exact; the min below keeps the best.
            for (std::size_t at = 0; at < canvas.size() && differing < m.fewestDiffering;
                 at += block) {
                const std::size_t n = std::min(block, canvas.size() - at);
                // Equal blocks are skipped whole; only unequal ones are counted pixel by pixel.
                if (std::memcmp(canvas.data() + at, shown[s].data() + at, n) != 0) {
                    for (std::size_t k = at; k < at + n; ++k) {
                        differing += canvas[k] != shown[s][k] ? 1 : 0;
                    }
                }
            }
            m.fewestDiffering = std::min(m.fewestDiffering, differing);
            if (differing == 0) {
                m.frame = frame;
            } else {
                left = true;
            }
        }
        // False once every picture is found or of another size, which ends the reading.
        return left;
    });
    return matches;
}

RecordedFrames::Match RecordedFrames::match(const Picture& picture) const
{
    // Wraps the one picture as a span of length 1.
    return match(std::span<const Picture>(&picture, 1)).front();
}

}  // namespace e2e
