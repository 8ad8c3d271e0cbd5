/*
 * Encodes an animation as a GIF through giflib into an OutputFile. open writes the screen
 * descriptor with the standard palette as the global colour map, then the looping extension. Each
 * addFrame writes a control extension and one image: the whole screen for the first frame, and
 * afterwards only the rectangle that differs from previous_, which holds the last frame written.
 * close ends the file, and giflib hands every encoded byte to sink, which forwards it to out_ and
 * keeps the output's error in writeError_ for fail and close to report.
 */
#include "tests/giflib_writer.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>

namespace {

struct Box {
    int left, top, width, height;
};

// The smallest rectangle holding every pixel where `a` and `b` differ; one
// pixel when they are equal, since a frame needs an image.
Box changedBox(const std::uint8_t* a, const std::uint8_t* b, int width, int height)
{
    const auto stride = static_cast<std::size_t>(width);
    auto sameRow = [&](int y) {
        const std::size_t at = static_cast<std::size_t>(y) * stride;
        return std::memcmp(a + at, b + at, stride) == 0;
    };
    int top = 0;
    while (top < height && sameRow(top)) {
        ++top;
    }
    // Every row is equal, so the box is 1 by 1 at the origin, and that frame redraws one pixel
    // with its own value.
    if (top == height) {
        return {0, 0, 1, 1};
    }
    // No lower bound is needed: row top differs, so this scan stops there at the latest.
    int bottom = height - 1;
    while (sameRow(bottom)) {
        --bottom;
    }
    // left starts past the last column and right before the first, so each row's scans only look
    // at columns that would widen the box. Example: with width 10 and changed rows 3 to 5, where
    // row 3 differs at columns 4 and 7 and row 5 at column 2, left becomes 2 and right becomes 7.
    // Row 4 finds nothing, and the box is {2, 3, 6, 3}.
    int left = width, right = -1;
    for (int y = top; y <= bottom; ++y) {
        const std::uint8_t* ra = a + static_cast<std::size_t>(y) * stride;
        const std::uint8_t* rb = b + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < left; ++x) {
            if (ra[x] != rb[x]) {
                left = x;
                break;
            }
        }
        for (int x = width - 1; x > right; --x) {
            if (ra[x] != rb[x]) {
                right = x;
                break;
            }
        }
    }
    return {left, top, right - left + 1, bottom - top + 1};
}

}  // namespace

// Closes the giflib handle when close was never reached, for instance after a failed frame, and
// drops its error code.
GiflibWriter::~GiflibWriter()
{
    if (gif_ != nullptr) {
        int ignored = 0;
        EGifCloseFile(gif_, &ignored);
    }
}

// This is giflib's output callback, and UserData is the writer given to EGifOpen in open.
// Returning 0 instead of length makes giflib treat the write as failed, while the output's own
// message stays in writeError_.
int GiflibWriter::sink(GifFileType* gif, const unsigned char* data, int length)
{
    auto* self = static_cast<GiflibWriter*>(gif->UserData);
    const std::string_view bytes(reinterpret_cast<const char*>(data),
                                 static_cast<std::size_t>(length));
    return self->out_->write(bytes, self->writeError_) ? length : 0;
}

// Prefers the output's message, since a failed sink leaves giflib with only a generic write error.
// It always returns false, so callers can return its result directly.
bool GiflibWriter::fail(const char* what, std::string& error)
{
    if (!writeError_.empty()) {
        error = writeError_;
    } else {
        const char* reason =
            GifErrorString(gif_ != nullptr ? gif_->Error : E_GIF_ERR_NOT_WRITEABLE);
        error = std::string(what) + ": " + (reason != nullptr ? reason : "GIF error");
    }
    return false;
}

bool GiflibWriter::open(OutputFile& out, int width, int height, int delayCentiseconds,
                        std::string& error)
{
    out_ = &out;
    width_ = width;
    height_ = height;
    delay_ = delayCentiseconds;
    previous_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    first_ = true;

    int status = 0;
    gif_ = EGifOpen(this, sink, &status);
    if (gif_ == nullptr) {
        error = std::string("cannot start the GIF: ") + GifErrorString(status);
        return false;
    }
    // Asks for GIF89, the version that the graphics control and application extensions written
    // later belong to.
    EGifSetGifVersion(gif_, true);

    GifColorType colours[surface::paletteSize];
    for (unsigned k = 0; k < surface::paletteSize; ++k) {
        colours[k] = {surface::standardPalette[k].r, surface::standardPalette[k].g,
                      surface::standardPalette[k].b};
    }
    ColorMapObject* map = GifMakeMapObject(surface::paletteSize, colours);
    if (map == nullptr) {
        return fail("cannot make the GIF palette", error);
    }
    const int described = EGifPutScreenDesc(gif_, width, height, 4, 0, map);
    GifFreeMapObject(map);
    if (described == GIF_ERROR) {
        return fail("cannot write the GIF header", error);
    }

    // The application extension that makes viewers loop forever.
    static const GifByteType netscape[] = "NETSCAPE2.0";
    // Sub-block 1 is followed by a little-endian loop count of 0, which viewers read as looping
    // without end. Only 11 bytes of netscape are written, so its terminating zero is left out.
    static const GifByteType loopForever[] = {1, 0, 0};
    if (EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(gif_, 11, netscape) == GIF_ERROR ||
        EGifPutExtensionBlock(gif_, 3, loopForever) == GIF_ERROR ||
        EGifPutExtensionTrailer(gif_) == GIF_ERROR) {
        return fail("cannot write the GIF loop extension", error);
    }
    return true;
}

bool GiflibWriter::addFrame(surface::Surface frame, std::string& error)
{
    const Box box = first_ ? Box{0, 0, width_, height_}
                           : changedBox(frame.pixels, previous_.data(), width_, height_);

    GraphicsControlBlock control{};
    // Keeping the frame in place and having no transparent colour makes the box's pixels overwrite
    // the picture shown so far. That is what makes writing only the changed box correct.
    control.DisposalMode = DISPOSE_DO_NOT;
    control.UserInputFlag = false;
    control.DelayTime = delay_;
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    if (EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_ERROR ||
        EGifPutImageDesc(gif_, box.left, box.top, box.width, box.height, false, nullptr) ==
            GIF_ERROR) {
        return fail("cannot write a GIF frame", error);
    }
    // Rows go out one at a time from the box's left column, since the box can be narrower than a
    // frame row.
    for (int y = box.top; y < box.top + box.height; ++y) {
        const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                               static_cast<std::size_t>(box.left);
        if (EGifPutLine(gif_, frame.pixels + at, box.width) == GIF_ERROR) {
            return fail("cannot write a GIF frame", error);
        }
    }
    // previous_ and first_ change only once the whole frame is written, so a failed frame leaves
    // them as they were.
    std::memcpy(previous_.data(), frame.pixels, previous_.size());
    first_ = false;
    return true;
}

bool GiflibWriter::close(std::string& error)
{
    int status = 0;
    // Finishing pushes the last bytes through sink, so an output error can surface here.
    const int closed = EGifCloseFile(gif_, &status);
    // gif_ is cleared in every case, so the destructor does not close the handle a second time.
    gif_ = nullptr;
    if (closed == GIF_ERROR) {
        if (!writeError_.empty()) {
            error = writeError_;
        } else {
            error = std::string("cannot finish the GIF: ") + GifErrorString(status);
        }
        return false;
    }
    return true;
}
