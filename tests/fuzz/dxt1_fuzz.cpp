// libFuzzer target over the DXT1 image coders.
//
// Input: two little-endian 16-bit sizes, a layout byte, then bytes used (over
// and over) as the image's blocks and as its pixels. Blocks come from tile
// files and pixels from any picture, so every block and every size is fair:
// each image coder's output (every form of the decoder the processor has)
// must equal the one-block functions applied block by block, and no coder
// may touch a byte outside its buffers.

#include "drawing/XDXT1.h"
#include "drawing/XDXT1Impl.h"
#include "tests/drawing/XDXT1Reference.h"

#include <cstdlib>

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::DXT1Reference;

namespace {

Bytes Cycle(const uint8_t* data, size_t size, size_t n)
{
    Bytes out(n, 0);
    if (size != 0)
        for (size_t i = 0; i < n; ++i) out[i] = data[i % size];
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5) return 0;
    // Up to 512 x 512: large enough to reach the worker pool's encoder.
    const int w = 1 + (data[0] | data[1] << 8) % 512;
    const int h = 1 + (data[2] | data[3] << 8) % 512;
    const int layout = 1 + data[4] % 7;
    data += 5;
    size -= 5;
    const uint32_t storage = XDXT1GetStorageSize(w, h);
    const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);

    const Bytes blocks = Cycle(data, size, storage);
    const Bytes expected = ReferenceDecode(blocks, w, h, layout, 0xEE);
    using DXT1Impl::eDecodeForm;
    for (const eDecodeForm form : {eDecodeForm::AVX2, eDecodeForm::SSSE3, eDecodeForm::Plain}) {
        DXT1Impl::SetDecodeForm(form);
        Bytes decoded(pixels * static_cast<size_t>(XDXT1GetBytesPerPixel(layout)), 0xEE);
        XDXT1DecompressImage(blocks.data(), w, h, layout, decoded.data());
        if (decoded != expected) std::abort();
    }
    DXT1Impl::SetDecodeForm(eDecodeForm::Best);

    const Bytes rgba = Cycle(data, size, pixels * 4);
    const Bytes px = ToLayout(rgba, layout);
    Bytes encoded(storage, 0xCD);
    if (XDXT1CompressImage(layout, px.data(), w, h, encoded.data()) != storage) std::abort();
    if (encoded != ReferenceEncode(rgba, w, h, layout)) std::abort();
    return 0;
}
