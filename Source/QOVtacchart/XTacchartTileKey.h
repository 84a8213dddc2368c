#pragma once
// XTacchartTileKey: a tile key of a map scale as the caches keep it. The keys
// the scales make ("row_col", "row_col_zone": one to three decimal ints joined
// by '_') are held as their numbers, so a key map hashes and compares them
// without touching text; any other text is held as it stands.

#include "foundation/QOVDefs.h"
#include "foundation/XContainerDefs.h"
#include "foundation/XString.h"

#include <cstddef>
#include <cstdint>

namespace Veltrane::QOV::TACCHART {

/// A value: copies are deep (a text key copies its text; a numeric key has
/// none). The hash is the text form's bucket hash (HashKey of XString), kept
/// from construction, so a map of keys iterates in the order a map of their
/// texts would. Not thread-safe beyond a plain value's rules.
class QOV_API XTacchartTileKey {
public:
    static constexpr int kMaxNumbers = 3;

    /// The empty text "".
    XTacchartTileKey() noexcept;
    /// The key "a_b" (two numbers) or "a_b_c" (three).
    XTacchartTileKey(int32_t a, int32_t b) noexcept;
    XTacchartTileKey(int32_t a, int32_t b, int32_t c) noexcept;
    /// The key of a text: numeric when the text is exactly what ToString of
    /// a numeric key gives (no sign but '-', no leading zero, within int32),
    /// else the text itself. A null text is "".
    explicit XTacchartTileKey(const char* psz);
    explicit XTacchartTileKey(const XString& str);
    XTacchartTileKey(const XTacchartTileKey& other);
    XTacchartTileKey(XTacchartTileKey&& other) noexcept;
    XTacchartTileKey& operator=(const XTacchartTileKey& other);
    XTacchartTileKey& operator=(XTacchartTileKey&& other) noexcept;
    ~XTacchartTileKey() { delete m_pText; }

    /// The text form: the numbers in decimal joined by '_', or the text.
    XString ToString() const;
    /// Numbers of a numeric key (1 to 3), 0 for a text key.
    int GetNumberCount() const noexcept { return m_nNumbers; }
    /// Number i (0 <= i < GetNumberCount()).
    int32_t GetNumber(int i) const noexcept { return m_nNumber[i]; }
    uint32_t Hash() const noexcept { return m_nHash; }

    friend bool operator==(const XTacchartTileKey& a, const XTacchartTileKey& b) noexcept
    {
        if (a.m_nHash != b.m_nHash || a.m_nNumbers != b.m_nNumbers)
            return false;
        return a.m_nNumbers != 0 ? a.m_nNumber[0] == b.m_nNumber[0] && a.m_nNumber[1] == b.m_nNumber[1] &&
                                     a.m_nNumber[2] == b.m_nNumber[2]
                               : TextEqual(a, b);
    }
    friend bool operator!=(const XTacchartTileKey& a, const XTacchartTileKey& b) noexcept { return !(a == b); }

private:
    void SetNumbers(int nNumbers, const int32_t* pNumbers) noexcept;
    void SetText(const char* text, size_t n);  ///< on a fresh empty key
    static bool TextEqual(const XTacchartTileKey& a, const XTacchartTileKey& b) noexcept;

    uint32_t m_nHash = 0;
    int32_t m_nNumbers = 0;
    int32_t m_nNumber[kMaxNumbers] = {0, 0, 0};  ///< unused numbers 0
    XString* m_pText = nullptr;              ///< owned; a text key's text, null for "" and numeric keys
};

/// The bucket hash of a key map (found by argument-dependent lookup).
inline uint32_t HashKey(const XTacchartTileKey& key) noexcept { return key.Hash(); }

}  // namespace Veltrane::QOV::TACCHART

namespace Veltrane::QOV {
/// A key owns at most one pointer to its text: moved bytewise, it stays whole.
template <>
struct XIsRelocatable<TACCHART::XTacchartTileKey> : std::true_type {};
}  // namespace Veltrane::QOV
