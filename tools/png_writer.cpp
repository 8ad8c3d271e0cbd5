#include "tools/png_writer.h"

#include <png.h>

#include <csetjmp>

namespace {

struct Sink {
    OutputFile* out;
    std::string* error;
};

void write(png_structp png, png_bytep data, png_size_t length)
{
    auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
    if (!sink->out->write({reinterpret_cast<const char*>(data), length}, *sink->error)) {
        png_error(png, "write failed");
    }
}

void flush(png_structp /*png*/) {}

void onError(png_structp png, png_const_charp message)
{
    auto* sink = static_cast<Sink*>(png_get_error_ptr(png));
    if (sink->error->empty()) {
        *sink->error = std::string("cannot write the PNG: ") + message;
    }
    png_longjmp(png, 1);
}

void onWarning(png_structp /*png*/, png_const_charp /*message*/) {}

// Kept apart from writePng so that nothing with a destructor lives in the
// frame that libpng's error handling jumps out of.
bool encode(Sink& sink, surface::Surface picture, png_colorp colours)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, onError, onWarning);
    if (png == nullptr) {
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &sink, write, flush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width),
                 static_cast<png_uint_32>(picture.height), 4, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, colours, static_cast<int>(surface::paletteSize));
    png_write_info(png, info);
    png_set_packing(png);  // one index a byte in, two a byte out
    for (int y = 0; y < picture.height; ++y) {
        png_write_row(png, picture.pixels + static_cast<std::size_t>(y) *
                                                static_cast<std::size_t>(picture.width));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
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
    error.clear();
    Sink sink{&out, &error};
    if (!encode(sink, picture, colours)) {
        if (error.empty()) {
            error = "cannot write the PNG";
        }
        return false;
    }
    return true;
}
