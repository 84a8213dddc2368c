#pragma once
// The band forms of the pyramid writers: the same writers as the store forms
// (pyramid/XEPOTWriters.h), reading level-0 tiles with RS::XDMBand::ReadSubset.
// Width and height are the band's columns and rows, type and pixel size its own.

#include "foundation/QOVDefs.h"

#include <cstdint>

namespace Veltrane::QOV {
class XFile;
class XThread;
}  // namespace Veltrane::QOV

namespace Veltrane::QOV::RS {
class XDMBand;
}

namespace Veltrane::QOV::EPOT {

QOV_API int64_t WritePyramidWaveletFromBand(RS::XDMBand* pSource, XFile* pOut, int64_t nOffset, int32_t tileWidth,
                                            int32_t levels, double ratio, XThread* pProgress);
QOV_API int64_t WritePyramidProgressiveFromBand(RS::XDMBand* pSource, XFile* pOut, int64_t nOffset,
                                                int32_t tileWidth, int32_t levels, double ratio, XThread* pProgress);
QOV_API int64_t WritePyramidDXTFromBand(RS::XDMBand* pSource, XFile* pOut, int64_t nOffset, int32_t tileWidth,
                                        int32_t levels, XThread* pProgress);
/// pFourth may be null (BGR tiles).
QOV_API int64_t WritePyramidDXTChannelsFromBand(RS::XDMBand* pFirst, RS::XDMBand* pSecond, RS::XDMBand* pThird,
                                                RS::XDMBand* pFourth, XFile* pOut, int64_t nOffset,
                                                int32_t tileWidth, int32_t levels, XThread* pProgress);

}  // namespace Veltrane::QOV::EPOT
