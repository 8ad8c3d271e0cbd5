// A palette surface as a PNG in the standard palette, through libpng.
#pragma once

#include "platform/surface.h"
#include "tools/output_file.h"

#include <string>

// Writes `picture` to `out`; the caller then commits `out`.
bool writePng(OutputFile& out, const surface::Surface& picture, std::string& error);
