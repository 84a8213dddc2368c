#pragma once
// XAlglibArray2D: a 1-based real array over an ALGLIB real_2d_array, the one
// place the warp module meets ALGLIB.

#include "foundation/QOVDefs.h"

#include <memory>

namespace alglib {
class real_2d_array;
}

namespace Veltrane::QOV {

/// Real array of rows x cols addressed 1-based, (1, 1) .. (rows, cols), held
/// 0-based in an ALGLIB array. Owns its storage; not thread-safe; no bounds
/// checks on element access.
class QOV_API XAlglibArray2D {
public:
    XAlglibArray2D();
    ~XAlglibArray2D();
    XAlglibArray2D(const XAlglibArray2D&) = delete;
    XAlglibArray2D& operator=(const XAlglibArray2D&) = delete;

    /// Gives the array rows x cols elements (contents not kept); false, and
    /// the array 0 x 0, when ALGLIB cannot allocate or a size is below 1.
    bool SetSize(int rows, int cols) noexcept;
    int GetRows() const noexcept;
    int GetCols() const noexcept;
    /// Element (i, j), 1-based.
    double& operator()(int i, int j) noexcept;
    double operator()(int i, int j) const noexcept;

    alglib::real_2d_array& Native() noexcept { return *m_pArray; }
    const alglib::real_2d_array& Native() const noexcept { return *m_pArray; }

private:
    std::unique_ptr<alglib::real_2d_array> m_pArray;
};

}  // namespace Veltrane::QOV
