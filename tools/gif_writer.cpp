#include "tools/gif_writer.h"

#include <algorithm>
#include <cstring>

namespace {

static_assert(surface::paletteSize == 16, "the screen descriptor below is for 16 colours");
constexpr unsigned pixelBits = 4;
constexpr unsigned clearCode = 1U << pixelBits;
constexpr unsigned endCode = clearCode + 1;
constexpr unsigned firstFreeCode = endCode + 1;
// GIF codes have at most 12 bits; the table starts over when it reaches the
// last one.
constexpr unsigned lastCode = 4095;
constexpr std::size_t flushAt = std::size_t{1} << 20;

void put16(std::string& out, int value)
{
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>((value >> 8) & 0xff);
}

}  // namespace

bool GifWriter::open(OutputFile& out, int width, int height, int delayCentiseconds,
                     std::string& error)
{
    out_ = &out;
    width_ = width;
    height_ = height;
    delay_ = delayCentiseconds;
    shown_.reset(width, height);
    allRows_.assign(static_cast<std::size_t>(height), surface::Extent{0, width});
    next_.assign(std::size_t{lastCode + 1} << pixelBits, 0);
    runColour_.assign(lastCode + 1, noRun);
    runLength_.assign(lastCode + 1, 0);
    runCode_.assign(std::size_t{clearCode} * (lastCode + 2), 0);
    runTop_.assign(clearCode, 0);
    nextCode_ = firstFreeCode;
    buffer_.clear();
    buffer_.reserve(flushAt + 4096);

    buffer_ += "GIF89a";
    put16(buffer_, width);
    put16(buffer_, height);
    // Global palette of 2^4 entries, 4 bits of colour resolution.
    buffer_ += static_cast<char>(0x80 | ((4 - 1) << 4) | (pixelBits - 1));
    buffer_ += '\0';  // background colour
    buffer_ += '\0';  // no aspect ratio
    for (const surface::Rgb& c : surface::standardPalette) {
        buffer_ += static_cast<char>(c.r);
        buffer_ += static_cast<char>(c.g);
        buffer_ += static_cast<char>(c.b);
    }
    // The application extension that makes viewers loop forever.
    static constexpr char loop[] = "\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00";
    buffer_.append(loop, sizeof loop - 1);
    return flushIfFull(error);
}

void GifWriter::putByte(std::uint8_t byte)
{
    // Data goes in sub-blocks of up to 255 bytes, each after its length.
    if (buffer_.size() - blockStart_ - 1 == 255) {
        buffer_[blockStart_] = static_cast<char>(255);
        blockStart_ = buffer_.size();
        buffer_ += '\0';
    }
    buffer_ += static_cast<char>(byte);
}

void GifWriter::putCode(unsigned code)
{
    pending_ |= std::uint32_t{code} << pendingBits_;
    pendingBits_ += codeBits_;
    while (pendingBits_ >= 8) {
        putByte(static_cast<std::uint8_t>(pending_ & 0xff));
        pending_ >>= 8;
        pendingBits_ -= 8;
    }
    // The code width grows once the next code to add no longer fits, one
    // code later than the table itself: the decoder adds its entries a code
    // behind the encoder.
    if (nextCode_ >= maxCode_ && code <= lastCode) {
        ++codeBits_;
        maxCode_ <<= 1;
    }
}

void GifWriter::endBlock()
{
    if (pendingBits_ > 0) {
        putByte(static_cast<std::uint8_t>(pending_ & 0xff));
    }
    pending_ = 0;
    pendingBits_ = 0;
    const std::size_t length = buffer_.size() - blockStart_ - 1;
    if (length == 0) {
        buffer_.pop_back();
    } else {
        buffer_[blockStart_] = static_cast<char>(length);
    }
    buffer_ += '\0';  // the end of the image's data
}

void GifWriter::restart()
{
    // Only the codes given out since the last start can be in the table.
    std::fill_n(next_.begin(), std::size_t{nextCode_} << pixelBits, std::uint16_t{0});
    for (unsigned code = firstFreeCode; code < nextCode_; ++code) {
        runColour_[code] = noRun;
    }
    for (unsigned colour = 0; colour < clearCode; ++colour) {
        runColour_[colour] = static_cast<std::uint8_t>(colour);
        runLength_[colour] = 1;
        runCode_[std::size_t{colour} * (lastCode + 2) + 1] = static_cast<std::uint16_t>(colour);
        runTop_[colour] = 1;
    }
    nextCode_ = firstFreeCode;
    codeBits_ = pixelBits + 1;
    maxCode_ = 1U << codeBits_;
}

// LZW's step: `current` followed by `pixel` is a string of the table, or
// `current` is written, the new string added, and `pixel` starts anew.
void GifWriter::extend(unsigned& current, unsigned pixel)
{
    std::uint16_t& slot = next_[current << pixelBits | pixel];
    if (slot != 0) {
        current = slot;
        return;
    }
    putCode(current);
    if (nextCode_ >= lastCode) {
        putCode(clearCode);
        restart();
    } else {
        slot = static_cast<std::uint16_t>(nextCode_);
        if (runColour_[current] == pixel) {
            const unsigned length = runLength_[current] + 1U;
            runColour_[nextCode_] = static_cast<std::uint8_t>(pixel);
            runLength_[nextCode_] = static_cast<std::uint16_t>(length);
            runCode_[std::size_t{pixel} * (lastCode + 2) + length] =
                static_cast<std::uint16_t>(nextCode_);
            runTop_[pixel] = static_cast<std::uint16_t>(length);
        }
        ++nextCode_;
    }
    current = pixel;
}

void GifWriter::encode(surface::Surface frame, Box box)
{
    buffer_ += static_cast<char>(pixelBits);  // the LZW minimum code size
    blockStart_ = buffer_.size();
    buffer_ += '\0';

    restart();
    putCode(clearCode);

    constexpr unsigned mask = (1U << pixelBits) - 1;
    unsigned current = 0;
    bool started = false;
    for (int y = box.top; y < box.top + box.height; ++y) {
        const std::uint8_t* row = frame.pixels +
                                  static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                                  static_cast<std::size_t>(box.left);
        int x = 0;
        if (!started) {
            current = row[x++] & mask;
            started = true;
        }
        while (x < box.width) {
            const unsigned pixel = row[x] & mask;
            int end = x + 1;
            while (end < box.width && (row[end] & mask) == pixel) {
                ++end;
            }
            // Pixels [x, end) are one colour. Where the current string is a
            // run of it, the table holds every longer run up to runTop_:
            // follow them in one move instead of a pixel at a time.
            while (x < end) {
                if (runColour_[current] != pixel) {
                    extend(current, pixel);
                    ++x;
                    continue;
                }
                const unsigned length = runLength_[current];
                const unsigned top = runTop_[pixel];
                const auto left = static_cast<unsigned>(end - x);
                const std::uint16_t* runs = runCode_.data() + std::size_t{pixel} * (lastCode + 2);
                if (length + left <= top) {
                    current = runs[length + left];
                    x = end;
                } else {
                    current = runs[top];
                    x += static_cast<int>(top - length);
                    extend(current, pixel);  // the run one longer is not there yet
                    ++x;
                }
            }
        }
    }
    putCode(current);
    putCode(endCode);
    endBlock();
    // Leave the table clean for the next image, at the cost of what it used.
    restart();
}

bool GifWriter::addFrame(const surface::Surface& frame, std::string& error,
                         std::span<const surface::Extent> changes)
{
    // One box, the smallest that holds every change; one pixel when nothing
    // changed, since a frame needs an image.
    const std::span<const surface::Box> changed =
        shown_.changes(frame, changes.empty() ? allRows_ : changes);
    const Box box = changed.empty()
                        ? Box{0, 0, 1, 1}
                        : Box{changed[0].left, changed[0].top, changed[0].right - changed[0].left,
                              changed[0].bottom - changed[0].top};

    // Graphic control: leave the frame in place, the delay, no transparency.
    buffer_ += "\x21\xf9\x04\x04";
    put16(buffer_, delay_);
    buffer_ += "\xff";
    buffer_ += '\0';
    // Image descriptor: the box, no local palette, not interlaced.
    buffer_ += ',';
    put16(buffer_, box.left);
    put16(buffer_, box.top);
    put16(buffer_, box.width);
    put16(buffer_, box.height);
    buffer_ += '\0';
    encode(frame, box);
    shown_.shown(frame);
    return flushIfFull(error);
}

bool GifWriter::flushIfFull(std::string& error)
{
    if (buffer_.size() < flushAt) {
        return true;
    }
    const bool ok = out_->write(buffer_, error);
    buffer_.clear();
    return ok;
}

bool GifWriter::close(std::string& error)
{
    buffer_ += ';';
    const bool ok = out_->write(buffer_, error);
    buffer_.clear();
    return ok;
}
