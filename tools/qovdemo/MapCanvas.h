#pragma once
// The demo's map canvas: one window whose frames the render thread draws from
// the level-0 tiles of the global grid, with the degree grid
// layer on top.

#include <string>

namespace Veltrane::QOV::Tools {

/// Opens the window, lets the render thread draw `nFrames` frames (at least
/// 1), reads the last one back into the PNG file `strPng` and prints what it
/// did. 0 on success; 1, with a message saying why, without an X display or
/// GL, or when a step fails.
int RunMapCanvas(int nFrames, const std::string& strPng);

}  // namespace Veltrane::QOV::Tools
