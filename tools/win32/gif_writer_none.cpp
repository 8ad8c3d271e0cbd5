// GifWriter where there is no GIF library to build on: it writes nothing and
// says why. The recorder refuses --gif in such a build before it gets here.

#include "tools/gif_writer.h"

namespace {

constexpr const char* noGif = "this build has no GIF output";

}  // namespace

GifWriter::~GifWriter() = default;

bool GifWriter::open(OutputFile&, int, int, int, std::string& error)
{
    error = noGif;
    return false;
}

bool GifWriter::addFrame(surface::Surface, std::string& error)
{
    error = noGif;
    return false;
}

bool GifWriter::close(std::string& error)
{
    error = noGif;
    return false;
}
