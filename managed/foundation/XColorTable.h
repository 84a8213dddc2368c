#pragma once
// XColorTable: a 256-entry RGB table of the host API, filled from the
// foundation's named palettes.

#include "managed/foundation/IDisposable.h"
#include "managed/foundation/XEnums.h"
#include "platform/PlatformDefs.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Veltrane::NQOV {

/// A colour given as alpha, red, green and blue bytes (System.Drawing's Color).
struct XColorARGB {
    uint8_t a = 255;
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;

    static constexpr XColorARGB FromArgb(uint8_t alpha, uint8_t red, uint8_t green, uint8_t blue) noexcept
    {
        return {alpha, red, green, blue};
    }
};

/// Red, green and blue of 256 entries, all 0 at first. An index outside
/// 0..255 throws std::out_of_range.
class QOV_API XColorTable : public IDisposable {
public:
    XColorTable() = default;
    XColorTable(const XColorTable&) = default;
    XColorTable& operator=(const XColorTable&) = default;
    ~XColorTable() override { Dispose(); }
    /// Nothing to release.
    void Dispose() override {}

    /// All 256 entries from palette ColorID (1..68); any other id (Default)
    /// leaves the table as it is.
    void LoadColorTable(eColorTable ColorID);
    void SetCLT(int32_t Idx, uint8_t r, uint8_t g, uint8_t b);
    /// Red, green and blue of the colour; alpha is ignored.
    void SetCLT(int32_t Idx, XColorARGB color);
    void GetCLT(int32_t Idx, uint8_t& r, uint8_t& g, uint8_t& b) const;

    /// The names of palettes 1..68, in id order (entry i names id i + 1).
    static std::vector<std::string> GetPaletteNameList();

private:
    std::array<uint8_t, 256> m_R{};
    std::array<uint8_t, 256> m_G{};
    std::array<uint8_t, 256> m_B{};
};

}  // namespace Veltrane::NQOV
