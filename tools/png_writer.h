// A palette surface as a PNG in the standard palette, and a picture in
// colour (the program's icon), through libpng. A build without libpng links
// png_writer_none.cpp instead.
#pragma once

#include "platform/surface.h"
#include "tools/output_file.h"

#include <cstdint>
#include <span>
#include <string>

// Whether this build can write PNG pictures.
bool hasPngOutput();

// Writes `picture` to `out`; the caller then commits `out`.
bool writePng(OutputFile& out, const surface::Surface& picture, std::string& error);

// Writes the `width` by `height` pixels, rows top first, each 0xAARRGGBB,
// as an 8-bit RGBA picture; the caller then commits `out`.
bool writeArgbPng(OutputFile& out, int width, int height, std::span<const std::uint32_t> pixels,
                  std::string& error);
