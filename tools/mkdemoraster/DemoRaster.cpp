/*
 * Cuts one colour channel out of an RGBA picture and stores a window of it as a georeferenced
 * raster dataset. The picture, channel and window are checked first; then the whole channel goes
 * into an in-memory band, from which the saver takes only the window. The output file is opened
 * before the saver gets it and closed after the header is saved, and a failure at any of these
 * steps ends in false with a text in the error argument.
 */
#include "tools/mkdemoraster/DemoRaster.h"

#include "foundation/XException.h"
#include "foundation/XFile.h"
#include "pyramid/XEPOT2D.h"
#include "pyramid/XEPOTLayout.h"
#include "raster/XDMBandEPOT.h"
#include "raster/XRSFile.h"
#include "raster/XRSFileSaver.h"
#include "rastergrid/XDataType.h"

#include <cstdint>
#include <vector>

namespace Veltrane::QOV::Tools {

namespace {

constexpr int32_t kTile = 256;

// The channel of the whole picture as a level-0 store held in memory.
bool MakeChannelBand(const tagKliPicture& picture, int nChannel, RS::XDMBandEPOT& band, std::string& error)
{
    const int32_t w = picture.nWidth, h = picture.nHeight;
    std::vector<uint8_t> plane(size_t(w) * size_t(h));
    // The picture holds four bytes a pixel, so for green (channel 1) pixel 5 is read from byte 5 *
    // 4 + 1 = 21.
    for (size_t i = 0; i < plane.size(); ++i)
        plane[i] = picture.rgba[i * 4 + size_t(nChannel)];
    // The buffer's size is that of the same store laid out by the store itself.
    EPOT::XEPOT2D sizer;
    // Dimensions, type, tile sides, level count and compression must stay equal to those given to
    // OpenBuffer below, because the byte count holds only for that layout.
    if (!sizer.Create(EPOT::XEPOT_CM_NONE, w, h, UINT08, kTile, kTile, 0)) {
        error = "the channel store could not be laid out";
        return false;
    }
    const int64_t nBytes = sizer.GetTotalSize();
    sizer.Close();
    // The trailing parentheses zero the buffer, so bytes the picture does not fill are 0.
    auto* pBuffer = new uint8_t[size_t(nBytes)]();
    if (!band.OpenBuffer(pBuffer, nBytes, w, h, UINT08, kTile, kTile, 0, EPOT::XEPOT_CM_NONE)) {
        // The buffer is deleted here only because the open failed; the failure return further down
        // leaves it with the band.
        delete[] pBuffer;
        error = "the channel band did not open over its buffer";
        return false;
    }
    // The column and row bounds are inclusive, hence w - 1 and h - 1.
    if (!band.WriteBuffer(plane.data(), 0, w - 1, 0, h - 1)) {
        error = "the channel did not go into its band";
        return false;
    }
    // The picture spans the globe: pixel corners at 360 / w and 180 / h degrees.
    band.SetUpperLeft(-180.0, 90.0);
    // A 2048 x 1024 picture gives 360 / 2048 = 180 / 1024 = 0.17578125 degrees both ways.
    band.SetPixelSize(360.0 / w, 180.0 / h);
    band.GetSpatialReference().SetWellKnownGeogCS("WGS84");
    static const char* const kNames[] = {"red", "green", "blue"};
    // The name table has three entries and no check here; WriteDemoRaster has already limited the
    // channel to 0..2.
    band.SetName(XString("earth ") + kNames[nChannel]);
    return true;
}

}  // namespace

bool WriteDemoRaster(const tagKliPicture& picture, const std::string& dataPath, const tagDemoRasterWindow& window,
                     std::string& error)
{
    const tagDemoRasterWindow& o = window;
    // The product is taken in size_t so that large sides do not overflow int. The exact match
    // keeps the channel copy inside the RGBA bytes.
    if (picture.nWidth < 1 || picture.nHeight < 1 ||
        picture.rgba.size() != size_t(picture.nWidth) * size_t(picture.nHeight) * 4) {
        error = "the picture is empty";
        return false;
    }
    if (o.nChannel < 0 || o.nChannel > 2) {
        error = "the channel must be 0, 1 or 2";
        return false;
    }
    // Subtracting the window from the picture avoids the overflow that nX0 + nWidth could have. In
    // a 2048-pixel picture a 512-pixel window may start at column 1536 at the latest.
    if (o.nWidth < 1 || o.nHeight < 1 || o.nX0 < 0 || o.nY0 < 0 || o.nX0 > picture.nWidth - o.nWidth ||
        o.nY0 > picture.nHeight - o.nHeight) {
        error = "the window does not lie inside the " + std::to_string(picture.nWidth) + " x " +
                std::to_string(picture.nHeight) + " picture";
        return false;
    }
    RS::XDMBandEPOT band;
    if (!MakeChannelBand(picture, o.nChannel, band, error))
        return false;

    XFile file;
    // Open can fail by returning false or by throwing, and both become a message and false.
    try {
        if (!file.Open(dataPath.c_str(), XFile::modeCreate | XFile::modeReadWrite)) {
            error = "cannot create " + dataPath;
            return false;
        }
    } catch (const XException& e) {
        error = "cannot create " + dataPath + ": " + static_cast<const char*>(e.GetErrorText());
        return false;
    }
    // Last column and row are inclusive: the default window ends at column 1376 + 512 - 1 = 1887
    // and row 639.
    const int32_t x1 = o.nX0 + o.nWidth - 1, y1 = o.nY0 + o.nHeight - 1;
    RS::XRSFileSaver saver;
    saver.SetOutputFile(&file);
    saver.CreateDocument();
    saver.AddBand();
    int64_t nOffset = 0;
    XString message;
    bool ok = saver.WriteBandData(&nOffset, &band, o.nLevels, o.nX0, x1, o.nY0, y1, nullptr, 0, 100, &message);
    // The header fields are filled and saved only once the pixels are written.
    if (ok) {
        saver.WriteBandIdentity(&band);
        saver.WriteCompression(EPOT::XEPOT_CM_TIP);
        saver.WriteUpperLeft(&band, o.nX0, o.nY0, y1);
        saver.WriteProjection(&band);
        saver.WritePixelSize(&band);
        ok = saver.Save();
        if (!ok)
            message = "the header beside it was not saved";
    }
    // The file is closed even after a failed write. A throw here turns success into failure and
    // replaces any earlier message.
    try {
        file.Close();
    } catch (const XException& e) {
        ok = false;
        message = e.GetErrorText();
    }
    if (!ok)
        error = dataPath + ": " + static_cast<const char*>(message);
    return ok;
}

}  // namespace Veltrane::QOV::Tools
