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
class XThread;
}  // namespace Veltrane::QOV

namespace Veltrane::QOV::EPOT {

class XEPOT2D;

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
