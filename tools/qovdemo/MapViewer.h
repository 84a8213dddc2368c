#pragma once
// The demo's map viewer: one map engine, one view in an X11 window over the
// scale catalogue made at build time from the demo data; the window's
// messages go through the engine, so the mouse pans (left button), rotates
// (right button) and zooms (wheel; Ctrl + wheel changes the drawing ratio).

#include <string>

namespace Veltrane::QOV::Tools {

struct tagViewerOptions {
    int nFrames = 60;           ///< frames drawn before the picture is read back (at least 1)
    std::string strPng;         ///< the picture of the whole globe
    std::string strChartPng;    ///< the picture of the first chart, when the catalogue has an RPF scale
    std::string strCatalogue;   ///< the scale catalogue document
    std::string strCharts;      ///< a list of RPF tables of contents, one path a line, put in front of the imagery
    std::string strChartCache;  ///< the tile cache folder of those charts
    std::string strEdgePng;     ///< the picture of the imagery scale across the first chart's eastern edge
    std::string strNamesPng;    ///< the picture of western Europe with the label scale's place names
    std::string strRaster;      ///< a raster dataset's data file (header beside it) drawn over the map; "" none
    bool bInteractive = false;  ///< keep the window until it is closed
};

/// Opens the window, shows the whole globe at the coarsest scale, lets the
/// render thread draw until every visible tile is loaded and the frames are
/// drawn, writes the frame to the PNG file (and, when the catalogue holds an
/// RPF scale, a second picture at that scale's native pixels over the middle
/// of its first zone; when a chart list is given, the charts stand in
/// front of the base imagery in the imagery scale of their zones' level, and
/// a third picture shows that scale across the first zone's eastern edge;
/// a fourth shows western Europe on the level-1 imagery magnified to a pixel
/// size the label scale serves, with its place names) and prints what it
/// did. The view carries a grid layer, as every host view does: the degree
/// graticule over the globe, the GARS grid over the chart, none over the
/// edge and the names. A raster dataset, when given, is drawn over the
/// map as a one-band colour-table composite in the view's image-process
/// layer; every picture waits for the layer's frame of its view. With
/// bInteractive it then keeps the window until the user closes it. 0 on
/// success; 1, with a message saying why, without an X display or GL, or
/// when a step fails.
int RunMapViewer(const tagViewerOptions& options);

}  // namespace Veltrane::QOV::Tools
