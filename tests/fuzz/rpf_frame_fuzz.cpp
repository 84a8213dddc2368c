// libFuzzer target over the RPF frame reader.
//
// Input: the bytes of a frame file. An input of odd length is opened with
// the whole-frame decode; one of even length is opened without decoding and
// then decoded subframe by subframe, in a region and once more as a whole.

#include "Source/QOVdfs/XRPFFrame.h"

#include "foundation/XSmartPtr.h"
#include "tests/fuzz/rpf_fuzz_support.h"

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::IO::RPF;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    QovRpfFuzz::Initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = QovRpfFuzz::WriteInput("rpf_frame_fuzz", data, size);
    XSmartPtr<XRPFFrame> frame(new XRPFFrame);
    unsigned sum = 0;
    if (size % 2 == 1) {
        if (frame->Open(path.c_str(), true))
            for (int y = 0; y < kRPFFrameSize; y += 97)
                sum += frame->GetRow(y)[y];
    } else if (frame->Open(path.c_str(), false)) {
        (void)frame->DecodeSubframe(static_cast<int>(size % 37));
        (void)frame->DecodeRegion(300, 300, 700, 520);
        for (int s = 0; s < kRPFSubframes; ++s)
            (void)frame->DecodeSubframe(s);
        sum += frame->GetRow(1535)[1535];
        int row = 0, col = 0;
        double lat = 0, lon = 0;
        frame->PixelToGeo(10, 20, lat, lon);
        frame->GeoToPixel(lat, lon, row, col);
        sum += static_cast<unsigned>(row + col);
    }
    return sum == 0xFFFFFFFFu ? 1 : 0;
}
