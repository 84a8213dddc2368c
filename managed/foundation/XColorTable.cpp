/*
 * Keeps a colour table as three parallel byte arrays, one per channel, which a palette fills whole
 * and SetCLT changes entry by entry. Single-entry reads and writes pass through one index check,
 * so a bad index throws before an array is touched.
 */
#include "managed/foundation/XColorTable.h"

#include "foundation/XString.h"
#include "rastergrid/XPalette.h"

#include <stdexcept>
#include <string>

namespace Veltrane::NQOV {
namespace {

constexpr int32_t kEntries = 256;

void CheckIndex(int32_t idx)
{
    if (idx < 0 || idx >= kEntries)
        throw std::out_of_range("XColorTable: index " + std::to_string(idx) + " outside 0..255");
}

}  // namespace

void XColorTable::LoadColorTable(eColorTable ColorID)
{
    const auto id = static_cast<int32_t>(ColorID);
    if (id < 1 || id > QOV::Xfn::GetNumberOfPalette()) return;
    // Filled as locals first, so the three channels are replaced together, after the native call
    // has returned.
    std::array<uint8_t, kEntries> r{}, g{}, b{};
    QOV::Xfn::GetPalette(static_cast<QOV::_XCOLORTABLE>(id), r.data(), g.data(), b.data());
    m_R = r;
    m_G = g;
    m_B = b;
}

void XColorTable::SetCLT(int32_t Idx, uint8_t r, uint8_t g, uint8_t b)
{
    CheckIndex(Idx);
    m_R[Idx] = r;
    m_G[Idx] = g;
    m_B[Idx] = b;
}

void XColorTable::SetCLT(int32_t Idx, XColorARGB color) { SetCLT(Idx, color.r, color.g, color.b); }

void XColorTable::GetCLT(int32_t Idx, uint8_t& r, uint8_t& g, uint8_t& b) const
{
    CheckIndex(Idx);
    r = m_R[Idx];
    g = m_G[Idx];
    b = m_B[Idx];
}

std::vector<std::string> XColorTable::GetPaletteNameList()
{
    const int32_t count = QOV::Xfn::GetNumberOfPalette();
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(count));
    for (int32_t id = 1; id <= count; ++id) {
        QOV::XString name;
        QOV::Xfn::GetPaletteName(static_cast<QOV::_XCOLORTABLE>(id), &name);
        // Copies the text into a std::string, since the XString is destroyed at the end of each
        // pass.
        names.emplace_back(static_cast<const char*>(name));
    }
    return names;
}

}  // namespace Veltrane::NQOV
