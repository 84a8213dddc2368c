#pragma once
// Writers of complete codec-mode EPOT stores (wavelet mode 2, progressive
// mode 3, DXT1 mode 4) from source stores into a caller's file at an offset.
// Each codes level 0 tile by tile and makes every coarser level itself, keeping
// the level in progress in a temporary mode-0 store beside the output; the
// wavelet writers can meet a compression ratio by cutting their embedded
// streams. They run on the caller's thread, poll the progress object for a stop
// and report whole percents. Result: bytes written from the offset, or -1 (bad
// input, a stop, a file error); temporary files are gone on every way out.

#include "foundation/QOVDefs.h"

#include <cstdint>

namespace Veltrane::QOV {
class XFile;
class XGrid;
class XThread;
}  // namespace Veltrane::QOV

namespace Veltrane::QOV::EPOT {

class XEPOT2D;

/// What a writer reads of its source: the level-0 size and type and level-0
/// windows (inclusive), each read into a grid sized to the window. Stores and
/// bands provide one each, so every writer runs the same frame over either.
class QOV_API XEPOTWriterSource {
public:
    virtual ~XEPOTWriterSource() = default;
    /// False when the source cannot be read at all.
    virtual bool IsReady() const = 0;
    virtual int32_t GetWidth() const = 0;
    virtual int32_t GetHeight() const = 0;
    virtual int32_t GetDataType() const = 0;
    virtual int32_t GetDataSize() const = 0;
    virtual bool ReadLevel0Window(XGrid* pGrid, int32_t x0, int32_t x1, int32_t y0, int32_t y1) = 0;
};

/// The writers over any source; the forms below bind stores to them.
QOV_API int64_t WritePyramidWavelet(XEPOTWriterSource* pSource, XFile* pOut, int64_t nOffset, int32_t tileWidth,
                                    int32_t levels, double ratio, XThread* pProgress);
QOV_API int64_t WritePyramidProgressive(XEPOTWriterSource* pSource, XFile* pOut, int64_t nOffset,
                                        int32_t tileWidth, int32_t levels, double ratio, XThread* pProgress);
QOV_API int64_t WritePyramidDXT(XEPOTWriterSource* pSource, XFile* pOut, int64_t nOffset, int32_t tileWidth,
                                int32_t levels, XThread* pProgress);
/// pFourth may be null (BGR tiles).
QOV_API int64_t WritePyramidDXTChannels(XEPOTWriterSource* pFirst, XEPOTWriterSource* pSecond,
                                        XEPOTWriterSource* pThird, XEPOTWriterSource* pFourth, XFile* pOut,
                                        int64_t nOffset, int32_t tileWidth, int32_t levels, XThread* pProgress);

/// Mode 2 from a store of UINT08 .. SINT32 (or GRAY); tile width a power of
/// two; a ratio above 1 cuts every record by one factor to meet it.
QOV_API int64_t WritePyramidWaveletFromStore(XEPOT2D* pSource, XFile* pOut, int64_t nOffset, int32_t tileWidth,
                                             int32_t levels, double ratio, XThread* pProgress);
/// Mode 3 (each tile refines its parent) from the same sources.
QOV_API int64_t WritePyramidProgressiveFromStore(XEPOT2D* pSource, XFile* pOut, int64_t nOffset, int32_t tileWidth,
                                                 int32_t levels, double ratio, XThread* pProgress);
/// Mode 4 from a store of UINT08, GRAY, BGR or BGRA; tile width a multiple of 4.
QOV_API int64_t WritePyramidDXTFromStore(XEPOT2D* pSource, XFile* pOut, int64_t nOffset, int32_t tileWidth,
                                         int32_t levels, XThread* pProgress);
/// Mode 4 of BGR (three sources) or BGRA (a fourth) tiles interleaved from
/// 8-bit sources of one size: byte k of a pixel comes from source k.
QOV_API int64_t WritePyramidDXTChannelsFromStore(XEPOT2D* pFirst, XEPOT2D* pSecond, XEPOT2D* pThird,
                                                 XEPOT2D* pFourth, XFile* pOut, int64_t nOffset, int32_t tileWidth,
                                                 int32_t levels, XThread* pProgress);

}  // namespace Veltrane::QOV::EPOT
