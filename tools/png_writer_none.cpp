// The PNG writer of a build without libpng: it writes nothing and says why.
// The recorder refuses --course in such a build before it gets here.

#include "tools/png_writer.h"

bool hasPngOutput()
{
    return false;
}

bool writePng(OutputFile&, const surface::Surface&, std::string& error)
{
    error = "this build has no PNG output";
    return false;
}

bool writeArgbPng(OutputFile&, int, int, std::span<const std::uint32_t>, std::string& error)
{
    error = "this build has no PNG output";
    return false;
}
