/*
 * Lets the pyramid writers take their pixels straight from raster bands. Each function wraps its
 * bands in BandSource adapters on the stack and hands them to the writer of the same format, whose
 * result it returns unchanged. The writer gets sizes, type and level-0 windows through the
 * adapter, which does not own the band, so the band must stay alive until the call returns.
 */
#include "raster/XEPOTBandWriters.h"

#include "pyramid/XEPOTWriters.h"
#include "raster/XDMBand.h"

namespace Veltrane::QOV::EPOT {

namespace {

// A band read at level 0 through its locked read; a null or empty band is never ready.
class BandSource final : public XEPOTWriterSource {
public:
    explicit BandSource(RS::XDMBand* pBand) noexcept : m_pBand(pBand) {}
    bool IsReady() const override
    {
        // Tests the pointer first. The getters below dereference it unchecked, so they may be
        // called only once this has returned true.
        return m_pBand && m_pBand->GetColumns() > 0 && m_pBand->GetRows() > 0 && m_pBand->GetDataSize() > 0;
    }
    int32_t GetWidth() const override { return m_pBand->GetColumns(); }
    int32_t GetHeight() const override { return m_pBand->GetRows(); }
    int32_t GetDataType() const override { return m_pBand->GetDataType(); }
    int32_t GetDataSize() const override { return m_pBand->GetDataSize(); }
    bool ReadLevel0Window(XGrid* pGrid, int32_t x0, int32_t x1, int32_t y0, int32_t y1) override
    {
        return m_pBand->ReadSubset(pGrid, 0, x0, x1, y0, y1);
    }

private:
    RS::XDMBand* m_pBand;
};

}  // namespace

int64_t WritePyramidWaveletFromBand(RS::XDMBand* pSource, XFile* pOut, int64_t nOffset, int32_t tileWidth,
                                    int32_t levels, double ratio, XThread* pProgress)
{
    BandSource s(pSource);
    return WritePyramidWavelet(&s, pOut, nOffset, tileWidth, levels, ratio, pProgress);
}

int64_t WritePyramidProgressiveFromBand(RS::XDMBand* pSource, XFile* pOut, int64_t nOffset, int32_t tileWidth,
                                        int32_t levels, double ratio, XThread* pProgress)
{
    BandSource s(pSource);
    return WritePyramidProgressive(&s, pOut, nOffset, tileWidth, levels, ratio, pProgress);
}

int64_t WritePyramidDXTFromBand(RS::XDMBand* pSource, XFile* pOut, int64_t nOffset, int32_t tileWidth,
                                int32_t levels, XThread* pProgress)
{
    BandSource s(pSource);
    return WritePyramidDXT(&s, pOut, nOffset, tileWidth, levels, pProgress);
}

int64_t WritePyramidDXTChannelsFromBand(RS::XDMBand* pFirst, RS::XDMBand* pSecond, RS::XDMBand* pThird,
                                        RS::XDMBand* pFourth, XFile* pOut, int64_t nOffset, int32_t tileWidth,
                                        int32_t levels, XThread* pProgress)
{
    BandSource a(pFirst), b(pSecond), c(pThird), d(pFourth);
    // A missing fourth band is passed as a null source; passing &d would instead offer a source
    // that is never ready. The first three are passed even when their band is null and then report
    // not ready.
    return WritePyramidDXTChannels(&a, &b, &c, pFourth ? &d : nullptr, pOut, nOffset, tileWidth, levels, pProgress);
}

}  // namespace Veltrane::QOV::EPOT
