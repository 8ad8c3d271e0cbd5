// writePng where there is no PNG library to build on: it writes nothing and
// says why. The recorder refuses --course in such a build before it gets here.

#include "tools/png_writer.h"

bool writePng(OutputFile&, const surface::Surface&, std::string& error)
{
    error = "this build has no PNG output";
    return false;
}
