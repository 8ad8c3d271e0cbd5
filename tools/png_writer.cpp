/*
 * Encodes pictures as PNG through libpng and sends the bytes to an OutputFile. Both public writers
 * fill a Picture with the header fields and the rows, then hand it to writePicture. writePicture
 * clears the error string, wraps it with the file in a Sink and calls encode. libpng calls write
 * for each block of output and onError on any failure. onError keeps the first message and jumps
 * back to encode's setjmp, which frees libpng's structs and returns false.
 */
#include "tools/png_writer.h"

#include <png.h>

#include <csetjmp>
#include <vector>

namespace {

// Given to libpng as both the I/O pointer and the error pointer, so write and onError reach the
// same file and message.
struct Sink {
    OutputFile* out;
    std::string* error;
};

void write(png_structp png, png_bytep data, png_size_t length)
{
    auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
    // A failed write leaves OutputFile's own message in error, so when png_error reaches onError,
    // that message is kept.
    if (!sink->out->write({reinterpret_cast<const char*>(data), length}, *sink->error)) {
        png_error(png, "write failed");
    }
}

// Each block goes straight to OutputFile::write, so nothing is held here to flush.
void flush(png_structp /*png*/) {}

void onError(png_structp png, png_const_charp message)
{
    auto* sink = static_cast<Sink*>(png_get_error_ptr(png));
    if (sink->error->empty()) {
        *sink->error = std::string("cannot write the PNG: ") + message;
    }
    // Returns to encode's setjmp with a nonzero value.
    png_longjmp(png, 1);
}

void onWarning(png_structp /*png*/, png_const_charp /*message*/) {}

// What libpng is given: the header's fields and the rows, `stride` bytes
// apart.
struct Picture {
    png_uint_32 width;
    png_uint_32 height;
    int depth;
    int colourType;
    png_colorp colours;  // a palette picture's, else null
    const png_byte* rows;
    std::size_t stride;
};

// Kept apart from the writers so that nothing with a destructor lives in
// the frame that libpng's error handling jumps out of.
bool encode(Sink& sink, const Picture& picture)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, onError, onWarning);
    if (png == nullptr) {
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // setjmp is nonzero again after onError's jump, so failures at any later step land on this
    // cleanup.
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &sink, write, flush);
    png_set_IHDR(png, info, picture.width, picture.height, picture.depth, picture.colourType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (picture.colours != nullptr) {
        png_set_PLTE(png, info, picture.colours, static_cast<int>(surface::paletteSize));
    }
    png_write_info(png, info);
    if (picture.depth < 8) {
        png_set_packing(png);  // one index a byte in, several a byte out
    }
    for (png_uint_32 y = 0; y < picture.height; ++y) {
        png_write_row(png, picture.rows + y * picture.stride);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool writePicture(OutputFile& out, const Picture& picture, std::string& error)
{
    error.clear();
    Sink sink{&out, &error};
    // error stays empty when png_create_write_struct fails, since no message ever reaches onError.
    if (!encode(sink, picture)) {
        if (error.empty()) {
            error = "cannot write the PNG";
        }
        return false;
    }
    return true;
}

}  // namespace

bool hasPngOutput()
{
    return true;
}

bool writePng(OutputFile& out, const surface::Surface& picture, std::string& error)
{
    png_color colours[surface::paletteSize];
    for (unsigned k = 0; k < surface::paletteSize; ++k) {
        colours[k] = {surface::standardPalette[k].r, surface::standardPalette[k].g,
                      surface::standardPalette[k].b};
    }
    // The surface holds one palette index per byte, so a row is width bytes apart; encode packs
    // two 4-bit indices into each output byte.
    const auto width = static_cast<std::size_t>(picture.width);
    return writePicture(out,
                        {static_cast<png_uint_32>(picture.width),
                         static_cast<png_uint_32>(picture.height), 4, PNG_COLOR_TYPE_PALETTE,
                         colours, picture.pixels, width},
                        error);
}

bool writeArgbPng(OutputFile& out, int width, int height, std::span<const std::uint32_t> pixels,
                  std::string& error)
{
    std::vector<png_byte> rows;
    rows.reserve(pixels.size() * 4);
    for (const std::uint32_t p : pixels) {
        // Reorders 0xAARRGGBB into R, G, B, A bytes: 0x80FF2010 becomes FF 20 10 80.
        for (const unsigned shift : {16U, 8U, 0U, 24U}) {
            rows.push_back(static_cast<png_byte>(p >> shift & 0xffU));
        }
    }
    // Four bytes per pixel, so a width of 16 gives rows 64 bytes apart.
    const auto stride = static_cast<std::size_t>(width) * 4;
    return writePicture(out,
                        {static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                         PNG_COLOR_TYPE_RGB_ALPHA, nullptr, rows.data(), stride},
                        error);
}
