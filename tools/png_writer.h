// A palette surface as a PNG in the standard palette, through libpng. A build
// without libpng links png_writer_none.cpp instead.
#pragma once

#include "platform/surface.h"
#include "tools/output_file.h"

#include <string>

// Whether this build can write PNG pictures.
bool hasPngOutput();

// Writes `picture` to `out`; the caller then commits `out`.
bool writePng(OutputFile& out, const surface::Surface& picture, std::string& error);
