// libFuzzer target over the map scales' tile keys: any bytes as a key's text.
// The key gives the text back, hashes as the text does, equals the key of its
// own text form, and a numeric key equals the key made from its numbers.

#include "Source/QOVtacchart/XTacchartTileKey.h"

#include "foundation/XMap.h"
#include "foundation/XString.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace Veltrane::QOV;
using TACCHART::XTacchartTileKey;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 256)
        return 0;
    const XString text(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const XTacchartTileKey key(text);
    const XString back = key.ToString();
    if (back.GetLength() != text.GetLength() || std::memcmp(back.c_str(), text.c_str(), size) != 0)
        std::abort();
    if (key.Hash() != HashKey(text))
        std::abort();
    if (!(XTacchartTileKey(back) == key))
        std::abort();
    const int n = key.GetNumberCount();
    if (n < 0 || n > XTacchartTileKey::kMaxNumbers)
        std::abort();
    if (n == 2 && !(XTacchartTileKey(key.GetNumber(0), key.GetNumber(1)) == key))
        std::abort();
    if (n == 3 && !(XTacchartTileKey(key.GetNumber(0), key.GetNumber(1), key.GetNumber(2)) == key))
        std::abort();
    // Copies keep the key.
    XTacchartTileKey copy;
    copy = key;
    if (!(copy == key) || copy.Hash() != key.Hash())
        std::abort();
    return 0;
}
