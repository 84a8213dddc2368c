#pragma once
// IP::XIntegralImage: a summed-area table over a raster grid. Cell (r, c)
// holds the sum of the source's first channel (the magnitude of complex and
// colour cells) over rows 0..r and columns 0..c, so any rectangle's sum is
// four reads: box sums, block means of reduced levels, Haar responses and
// windowed normalised cross-correlation. A small table (below 2^20 cells) is
// built on the caller's thread; a larger one on the worker pool: an integer
// source of up to 32 bits in row strips (one pass scans and sums each strip's
// columns, one writes each strip's sums), any other in two passes, rows then
// columns. No two workers write one cache line.

#include "foundation/QOVDefs.h"
#include "foundation/XParallelProcess.h"
#include "rastergrid/XGrid.h"

namespace Veltrane::QOV::IP {

/// Build: Create and CreateProduct own the table while they run (the pool's
/// workers write it); a finished table may be read from any thread.
class QOV_API XIntegralImage : public XGrid {
public:
    XIntegralImage() = default;
    ~XIntegralImage() override = default;

    /// The table of the source's values (normalised to 0..1 by the source's
    /// minimum and maximum when `normalize` and they differ; then squared
    /// when `square`). False for an invalid source or when the table cannot
    /// be allocated. Integer and colour sources without normalisation get
    /// the narrowest integer type that holds every value and every partial
    /// sum (unsigned only when every value is above 0); every other table
    /// (real, complex, normalised, squared) is REAL64, so box sums far from
    /// the origin keep their fractions. The passes run on
    /// nWorkers workers (below 1: one per processor); the table is the same
    /// for any count.
    [[nodiscard]] bool Create(const XGrid& source, bool normalize, bool square, int nWorkers = -1);
    /// The table of a(r, c) × b(r + dy, c + dx), b's term 0 outside b. False
    /// unless both are valid with the same rows, columns and type.
    [[nodiscard]] bool CreateProduct(const XGrid& a, const XGrid& b, bool normalize, int dx, int dy, int nWorkers = -1);

    /// Sum over columns x .. x + width − 1 and rows y .. y + height − 1,
    /// clipped to the table.
    double GetBoxSum(int x, int y, int width, int height) const;
    /// Columns and rows halved `level` times.
    void GetLevelSize(int level, int& width, int& height) const;
    /// Mean of the 2^level square block at (x·2^level, y·2^level).
    double GetLevelValue(int x, int y, int level) const;
    /// Right half minus left half of the size × size square around (x, y).
    double GetHaarX(int x, int y, int size) const;
    /// Lower half minus upper half (rows grow downwards).
    double GetHaarY(int x, int y, int size) const;

    /// S(r, c) as a double; 0 for a negative row or column.
    double GetSum(int r, int c) const;

private:
    bool Build(int rows, int cols, bool normalize, bool square, bool integerSource,
               void (*row)(const void* ctx, int r, double* out), const void* ctx, int nWorkers);
    bool RunPasses(int nWorkers);
};

/// The two passes over a table: pass 0 accumulates along rows (row r on
/// worker r mod n), pass 1 down columns (blocks of 64 columns, block k on
/// worker k mod n, so no two workers write one cache line).
class QOV_API XGenIntegralImagePP : public XParallelProcess {
public:
    XGenIntegralImagePP() = default;
    ~XGenIntegralImagePP() override;
    void Process(int nThread) override;

    XIntegralImage* m_pTarget = nullptr;
    int m_nPass = 0;  ///< 0 rows, 1 columns
};

/// Normalised cross-correlation of the window of a around (colA, rowA) and
/// the window of b around (colB, rowB), windowWidth / 2 and windowHeight / 2
/// to each side (only the centre row and column when `cross`). A sum or sum
/// of squares given as NAN_REAL64 is computed (with its partner); the count
/// is the number of samples visited. −1 when a window leaves its grid or a
/// variance is not above 0.
QOV_API double XNCCWindow(const XGrid& a, const XGrid& b, int colA, int rowA, int colB, int rowB, int windowWidth,
                          int windowHeight, bool cross, double sumA, double sumSqA, double sumB, double sumSqB);
/// The same on the level-`level` images of two tables (block means).
QOV_API double XNCCWindowIntegral(const XIntegralImage& a, const XIntegralImage& b, int level, int colA, int rowA,
                                  int colB, int rowB, int windowWidth, int windowHeight, bool cross, double sumA,
                                  double sumSqA, double sumB, double sumSqB);

}  // namespace Veltrane::QOV::IP
