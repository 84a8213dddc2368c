// XVertBuffer: the record layouts, their sizes and the builder.
#include "drawing/XVertBuffer.h"

#include "drawing/XBigAlloc.h"
#include "drawing/XVertBufferRecordImpl.h"
#include "foundation/XGlobal.h"
#include "foundation/XfnSystem.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Veltrane::QOV {

namespace {

using VertRecord::Get;
using VertRecord::Put;

using Platform::RGBQUAD;

// Builds a display list of packed binary records, each in its own heap block that starts with a
// 32-bit type. Reset clears the list and starts recording, the setters and Add calls append while
// recording is on, and End closes the list. State setters compare with cached values and skip
// repeats, so a record's look depends on the state records before it. GetRecordSize64 holds the
// size rules that the variable-length builders share with CheckRecord, which LoadRecords uses to
// take in records from raw bytes. Push hands each block to m_records, and ReleaseAll frees them.
constexpr int64_t Ceil4(int64_t v) noexcept
{
    return (v + 3) & ~int64_t(3);
}

// A box is four doubles, 32 bytes; a null box is stored as zeros.
void PutBox(void* rec, size_t off, const double* box) noexcept
{
    const double zero[4] = {0, 0, 0, 0};
    std::memcpy(static_cast<uint8_t*>(rec) + off, box ? box : zero, 32);
}

// The box of the points, for callers that give none (zeros without points).
struct BoxOf {
    double b[4] = {0, 0, 0, 0};
    bool any = false;
    void Add(double x, double y) noexcept
    {
        if (!any) {
            b[0] = b[2] = x;
            b[1] = b[3] = y;
            any = true;
            return;
        }
        b[0] = std::min(b[0], x);
        b[1] = std::min(b[1], y);
        b[2] = std::max(b[2], x);
        b[3] = std::max(b[3], y);
    }
};

// Writes 24 bytes. Records are packed without padding, so doubles sit at offsets such as 4 or 12
// and are stored through Put.
void PutPoint(void* rec, size_t off, double x, double y, double z) noexcept
{
    Put(rec, off, x);
    Put(rec, off + 8, y);
    Put(rec, off + 16, z);
}

// trunc(alpha * 255) in 0..255 (NaN gives 0).
uint32_t AlphaByte(double alpha) noexcept
{
    // Truncation makes 0.5 give 127, not 128. The negated test below also catches NaN, which would
    // pass a plain a <= 0 test and reach the cast; values of 255 and above are capped before it.
    const double a = std::trunc(alpha * 255.0);
    if (!(a > 0))
        return 0;
    return a >= 255 ? 255u : static_cast<uint32_t>(a);
}

void LogRecord(int line, const char* message)
{
    Xfn::WriteLog(Xfn::kLogFailure, "XVertBuffer", line, "Veltrane::QOV::XVertBuffer::LoadRecords", message);
}

}  // namespace

XVertBuffer::XVertBuffer() noexcept = default;

XVertBuffer::XVertBuffer(int nMode) noexcept : m_nRenderMode(nMode) {}

// The two point buffers do not belong to the record list and are freed separately.
XVertBuffer::~XVertBuffer()
{
    ReleaseAll();
    std::free(m_pGdiPoints);
    std::free(m_pGdiPlusPoints);
}

// --- Sizes and payloads ---------------------------------------------------------

int64_t XVertBuffer::GetRecordSize64(int nType, int64_t nCount, int64_t nCount2,
                                     const BITMAPINFOHEADER* pHeader) const noexcept
{
    // Sizes are computed in 64 bits and 0 means an unknown type or unusable counts. The result may
    // still exceed INT32_MAX; NewRecord and the callers turn such sizes down. These numbers must
    // stay in step with the offsets the builders write and GetRecordData returns.
    switch (nType) {
    case XVR_BEGIN:
    case XVR_END:
        return 4;
    case XVR_PEN_COLOR:
    case XVR_FILL_COLOR:
    case XVR_BACK_COLOR:
    case XVR_POLY_FILL_MODE:
        return 8;
    case XVR_LINE_STYLE:
        return 20;
    case XVR_LINE_WIDTH:
    case XVR_TEXT_HEIGHT:
        return 12;
    case XVR_FILL_STYLE:
        return 136;
    case XVR_TEXT_STYLE:
        return 68;
    case XVR_LINE:
        return 52;
    case XVR_POLYLINE:
    case XVR_POINTS:
    case XVR_POLYGON:
        // 40 bytes are type, count and box, followed by 24 per point: three points take 112 bytes.
        // Zero points are valid and take 40.
        return nCount < 0 || nCount > INT32_MAX ? 0 : 40 + 24 * nCount;
    case XVR_TEXT:
        // 32 bytes of header, the characters and one terminating zero.
        return nCount < 0 || nCount > INT32_MAX ? 0 : 33 + nCount;
    case XVR_IMAGE: {
        if (!pHeader || pHeader->biWidth <= 0 || pHeader->biHeight <= 0)
            return 0;
        const int64_t w = pHeader->biWidth, h = pHeader->biHeight;
        // Sides up to 2^31 each (from LoadRecords input): the product is
        // checked before it is formed.
        const int64_t row = m_nRenderMode == kVertRenderGDI ? Ceil4(3 * w) + Ceil4(w) : 4 * w;
        if (row > (INT64_MAX - 60) / h)
            return 0;
        return 60 + row * h;
    }
    case XVR_POLYPOLYGON:
        if (nCount < 0 || nCount2 < 0 || nCount > INT32_MAX || nCount2 > INT32_MAX)
            return 0;
        // One 4-byte count per polygon (nCount2) stands before the 24-byte points of all polygons
        // (nCount).
        return 40 + 4 * nCount2 + 24 * nCount;
    case XVR_METAFILE_BOX:
        return 48;
    case XVR_SYMBOL:
        if (nCount < 0 || nCount2 < 0 || nCount > INT32_MAX || nCount2 > INT32_MAX)
            return 0;
        // 41 bytes before the metafile, 4 for the label length and 1 for the terminating zero make
        // up the 46.
        return 46 + nCount + nCount2;
    case XVR_ELLIPSE:
        return 44;
    default:
        return 0;
    }
}

int XVertBuffer::GetRecordSize(int nType, int nCount, int nCount2, const BITMAPINFOHEADER* pHeader) const noexcept
{
    // A size beyond int comes back as 0, the same answer as for an unknown type.
    const int64_t n = GetRecordSize64(nType, nCount, nCount2, pHeader);
    return n > INT32_MAX ? 0 : static_cast<int>(n);
}

const void* XVertBuffer::GetRecordData(const void* pRecord, int nType) noexcept
{
    if (!pRecord)
        return nullptr;
    // A type of 0 asks for the type to be read from the record itself; any other value is trusted
    // over what the record says.
    if (nType == 0)
        nType = Get<int32_t>(pRecord, 0);
    const auto* p = static_cast<const uint8_t*>(pRecord);
    switch (nType) {
    case XVR_BEGIN:
    case XVR_END:
        return p;
    case XVR_PEN_COLOR:
    case XVR_FILL_COLOR:
    case XVR_BACK_COLOR:
    case XVR_LINE_STYLE:
    case XVR_LINE_WIDTH:
    case XVR_FILL_STYLE:
    case XVR_TEXT_STYLE:
    case XVR_TEXT_HEIGHT:
    case XVR_LINE:
    case XVR_POLY_FILL_MODE:
    case XVR_ELLIPSE:
        return p + 4;
    case XVR_POLYLINE:
    case XVR_POINTS:
    case XVR_POLYGON:
        return p + 40;
    case XVR_TEXT:
        return p + 32;
    case XVR_IMAGE:
        return p + 60;
    case XVR_POLYPOLYGON: {
        // The points start behind the count table, so the offset depends on the polygon count:
        // three polygons put them at 40 + 12 = 52.
        const int32_t k = Get<int32_t>(pRecord, 4);
        return p + 40 + 4 * static_cast<int64_t>(k);
    }
    case XVR_METAFILE_BOX:
        return p + 48;
    case XVR_SYMBOL:
        return p + 41;
    default:
        return nullptr;
    }
}

void* XVertBuffer::GetRecordData(void* pRecord, int nType) noexcept
{
    return const_cast<void*>(GetRecordData(static_cast<const void*>(pRecord), nType));
}

// Returns the record's size when it lies whole within nAvailable bytes, otherwise 0. Bytes after
// the record are allowed: a polyline of two points with 100 bytes available gives 88. Each length
// field is read only after a check that its bytes are there. Image sizes depend on m_nRenderMode,
// so image records must match this object's mode.
size_t XVertBuffer::CheckRecord(const void* pRecord, size_t nAvailable) const noexcept
{
    if (!pRecord || nAvailable < 4)
        return 0;
    const int32_t type = Get<int32_t>(pRecord, 0);
    const auto* p = static_cast<const uint8_t*>(pRecord);
    int64_t size = 0;
    switch (type) {
    case XVR_POLYLINE:
    case XVR_POINTS:
    case XVR_POLYGON:
        if (nAvailable < 8)
            return 0;
        size = GetRecordSize64(type, Get<int32_t>(pRecord, 4), 0, nullptr);
        break;
    case XVR_TEXT: {
        if (nAvailable < 32)
            return 0;
        const int32_t n = Get<int32_t>(pRecord, 28);
        size = GetRecordSize64(type, n, 0, nullptr);
        // The size test has to come first: it rules out a negative n and keeps the terminator
        // lookup inside the available bytes.
        if (size == 0 || static_cast<uint64_t>(size) > nAvailable || p[32 + n] != 0)
            return 0;
        break;
    }
    case XVR_IMAGE: {
        if (nAvailable < 12)
            return 0;
        BITMAPINFOHEADER h{};
        h.biWidth = Get<int32_t>(pRecord, 4);
        h.biHeight = Get<int32_t>(pRecord, 8);
        size = GetRecordSize64(type, 0, 0, &h);
        break;
    }
    case XVR_POLYPOLYGON: {
        if (nAvailable < 8)
            return 0;
        const int64_t k = Get<int32_t>(pRecord, 4);
        // Checks that the whole count table is present before the loop reads it.
        if (k < 0 || 40 + 4 * k > static_cast<int64_t>(std::min<size_t>(nAvailable, INT32_MAX)))
            return 0;
        int64_t total = 0;
        for (int64_t i = 0; i < k; ++i) {
            const int32_t c = Get<int32_t>(pRecord, static_cast<size_t>(40 + 4 * i));
            if (c < 0)
                return 0;
            // The sum is tested after each addition, so it stays far from overflow, and a negative
            // count cannot cancel out a large one because it ends the check.
            total += c;
            if (total > INT32_MAX)
                return 0;
        }
        size = GetRecordSize64(type, total, k, nullptr);
        break;
    }
    case XVR_SYMBOL: {
        if (nAvailable < 41)
            return 0;
        const int64_t a = Get<int32_t>(pRecord, 37);
        // The metafile length comes from the data, so it must leave room for the label length
        // behind it before that field is read at 41 + a.
        if (a < 0 || static_cast<uint64_t>(45 + a) > nAvailable)
            return 0;
        const int64_t n = Get<int32_t>(pRecord, static_cast<size_t>(41 + a));
        size = GetRecordSize64(type, a, n, nullptr);
        if (size == 0 || static_cast<uint64_t>(size) > nAvailable || p[45 + a + n] != 0)
            return 0;
        break;
    }
    default:
        // The remaining types have a fixed size that needs nothing but the type; unknown types
        // give 0 and are rejected below.
        size = GetRecordSize64(type, 0, 0, nullptr);
        break;
    }
    if (size <= 0 || size > INT32_MAX || static_cast<uint64_t>(size) > nAvailable)
        return 0;
    return static_cast<size_t>(size);
}

// Appends copies of the records in a byte block to the list and returns how many it went through.
// It works whether or not recording is on, and it does not update the cached colours and styles.
// Null data gives 0.
int XVertBuffer::LoadRecords(const void* data, size_t nBytes)
{
    const auto* p = static_cast<const uint8_t*>(data);
    int appended = 0;
    size_t at = 0;
    while (p && at < nBytes) {
        const size_t size = CheckRecord(p + at, nBytes - at);
        // A record's length is known only from its own contents, so after a bad one the start of
        // the next cannot be found and loading stops. The records before it stay in the list.
        if (size == 0) {
            LogRecord(__LINE__, "a record is not whole or not valid; the rest is left out");
            break;
        }
        const int32_t type = Get<int32_t>(p + at, 0);
        // Images come from XBigAlloc here just as in AddImage; the other types use the malloc of
        // NewRecord.
        void* rec = type == XVR_IMAGE ? XBigAlloc(size) : NewRecord(static_cast<int64_t>(size));
        if (!rec) {
            LogRecord(__LINE__, "no memory for a record");
            break;
        }
        std::memcpy(rec, p + at, size);
        Push(rec);
        if (type == XVR_POLYLINE || type == XVR_POINTS || type == XVR_POLYGON)
            m_nMaxPoints = std::max(m_nMaxPoints, Get<int32_t>(rec, 4));
        else if (type == XVR_POLYPOLYGON)
            m_nMaxPoints = std::max<int64_t>(m_nMaxPoints, (static_cast<int64_t>(size) - 40 - 4 * Get<int32_t>(rec, 4)) / 24);
        ++appended;
        at += size;
    }
    return appended;
}

// --- List management ---------------------------------------------------------

void* XVertBuffer::NewRecord(int64_t nSize) noexcept
{
    // Turns away the 0 that GetRecordSize64 gives for bad counts as well as oversized records.
    // With 24 bytes a point, the most a polyline can hold is 89478483 points.
    if (nSize <= 0 || nSize > INT32_MAX)
        return nullptr;
    return std::malloc(static_cast<size_t>(nSize));
}

// Takes ownership of the block whatever happens: it either enters the list or is freed here, so
// callers have nothing to free. The block must be one that XBigFreeNoThrow accepts, as it is also
// what ReleaseAll uses.
void XVertBuffer::Push(void* pRecord)
{
    const int n = m_records.GetSize();
    bool grown = false;
    try {
        // SetSize can fail by returning false or by throwing; both leave grown false and lead to
        // the same clean-up.
        grown = m_records.SetSize(n + 1);
    } catch (...) {
    }
    if (!grown) {
        XBigFreeNoThrow(pRecord);  // the list stays as it was
        return;
    }
    m_records.GetData()[n] = pRecord;
}

// Adds a ready-made record without looking at the recording flag or at its contents. It passes to
// the list, so the caller must not free it.
void XVertBuffer::AppendRecord(void* pRecord)
{
    Push(pRecord);
}

void XVertBuffer::ReleaseAll() noexcept
{
    const int n = m_records.GetSize();
    void** data = m_records.GetData();
    for (int i = 0; i < n; ++i)
        XBigFreeNoThrow(data[i]);  // a file that cannot go is logged; the rest is released
    m_records.RemoveAll();
}

// Drops the records only. The recording flag, m_nMaxPoints and the cached state stay, so a setter
// given an unchanged value still adds nothing afterwards; Reset clears those too.
void XVertBuffer::RemoveAllRecords()
{
    ReleaseAll();
}

void XVertBuffer::Reset()
{
    // -1 lies outside the normal range of widths, heights and alphas, so the first setter call
    // after a Reset differs from the cache and is recorded. Styles have no such value and use the
    // unset flags instead.
    m_dLineWidth = -1;
    m_dPenAlpha = m_dFillAlpha = m_dBackAlpha = -1;
    m_dTextHeight = -1;
    m_crPen = m_crFill = m_crBack = 0xFF000000;
    m_bPenUnset = m_bFillUnset = m_bFontUnset = true;
    m_nMaxPoints = 0;
    ReleaseAll();
    // The begin record goes in after the old list is released, which makes it the first entry.
    if (void* rec = NewRecord(4)) {
        Put<int32_t>(rec, 0, XVR_BEGIN);
        Push(rec);
    }
    m_bRecording = true;
}

void XVertBuffer::End()
{
    if (void* rec = NewRecord(4)) {
        Put<int32_t>(rec, 0, XVR_END);
        Push(rec);
    }
    // From here on the setters and Add calls do nothing until the next Reset.
    m_bRecording = false;
}

// --- State ---------------------------------------------------------------------

void XVertBuffer::ColourRecord(int nType, COLORREF colour, double alpha, COLORREF& cached, double& cachedAlpha)
{
    if (!m_bRecording)
        return;
    // Colour and alpha must both match for the call to be skipped; a change of alpha alone still
    // leads to a new record.
    if (colour == cached && alpha == cachedAlpha)
        return;
    uint32_t value = colour;
    if (m_nRenderMode == kVertRenderGDI) {
        if (colour == 0xFF000000)
            alpha = 0;
        // GDI mode packs alpha into the top byte: colour 0x0000FF at alpha 0.5 becomes 0x7F0000FF.
        // Other modes store the colour as given.
        value = (colour & 0xFFFFFF) | (AlphaByte(alpha) << 24);
    }
    if (void* rec = NewRecord(8)) {
        Put<int32_t>(rec, 0, nType);
        Put<uint32_t>(rec, 4, value);
        Push(rec);
    }
    cached = colour;
    cachedAlpha = alpha;
}

void XVertBuffer::SetColor(COLORREF colour, double alpha)
{
    ColourRecord(XVR_PEN_COLOR, colour, alpha, m_crPen, m_dPenAlpha);
}

void XVertBuffer::SetFillColor(COLORREF colour, double alpha)
{
    ColourRecord(XVR_FILL_COLOR, colour, alpha, m_crFill, m_dFillAlpha);
}

void XVertBuffer::SetBackColor(COLORREF colour, double alpha)
{
    ColourRecord(XVR_BACK_COLOR, colour, alpha, m_crBack, m_dBackAlpha);
}

void XVertBuffer::SetLineStyle(const XLineStyle* pStyle, COLORREF colour, double width)
{
    if (!m_bRecording)
        return;
    // The style, the width and the colour are compared separately, so changing just the width adds
    // one 12-byte record. A null style keeps the current one.
    if (pStyle && (m_bPenUnset || !(*pStyle == m_lineStyle))) {
        if (void* rec = NewRecord(20)) {
            // The pattern fills only two of the four bytes at offset 4; zeroing first keeps the
            // other two from holding leftover heap contents.
            std::memset(rec, 0, 20);
            Put<int32_t>(rec, 0, XVR_LINE_STYLE);
            Put<uint16_t>(rec, 4, pStyle->m_wPattern);
            Put<int32_t>(rec, 8, pStyle->m_nScale);
            Put<int32_t>(rec, 12, pStyle->m_nJoin);
            Put<int32_t>(rec, 16, pStyle->m_nEndCap);
            Push(rec);
        }
        m_lineStyle = *pStyle;
        m_bPenUnset = false;
    }
    if (width != m_dLineWidth) {
        if (void* rec = NewRecord(12)) {
            Put<int32_t>(rec, 0, XVR_LINE_WIDTH);
            Put<double>(rec, 4, width);
            Push(rec);
        }
        m_dLineWidth = width;
    }
    SetColor(colour, 1.0);
}

void XVertBuffer::SetFillStyle(const XFillStyle* pStyle, COLORREF fore, COLORREF back, double alpha)
{
    if (!m_bRecording)
        return;
    if (pStyle && (m_bFillUnset || !(*pStyle == m_fillStyle))) {
        if (void* rec = NewRecord(136)) {
            Put<int32_t>(rec, 0, XVR_FILL_STYLE);
            // The stipple's 128 bytes fill offsets 4 to 131, which puts the style number at 132.
            std::memcpy(static_cast<uint8_t*>(rec) + 4, pStyle->m_dwStipple, 128);
            Put<int32_t>(rec, 132, pStyle->m_nStyle);
            Push(rec);
        }
        m_fillStyle = *pStyle;
        m_bFillUnset = false;
    }
    // Alpha applies to the foreground; the background goes out with alpha 1.
    SetFillColor(fore, alpha);
    SetBackColor(back, 1.0);
}

void XVertBuffer::SetTextStyle(const XTextStyle* pStyle, double height, COLORREF textColour, COLORREF backColour,
                               double alpha)
{
    if (!m_bRecording)
        return;
    if (pStyle && (m_bFontUnset || !(*pStyle == m_textStyle))) {
        if (void* rec = NewRecord(68)) {
            Put<int32_t>(rec, 0, XVR_TEXT_STYLE);
            Put<int32_t>(rec, 4, pStyle->m_nAlignment);
            // The font structure is copied as 60 raw bytes and completes the 68-byte record.
            std::memcpy(static_cast<uint8_t*>(rec) + 8, &pStyle->m_lfFont, 60);
            Push(rec);
        }
        m_textStyle = *pStyle;
        m_bFontUnset = false;
    }
    if (height != m_dTextHeight) {
        if (void* rec = NewRecord(12)) {
            Put<int32_t>(rec, 0, XVR_TEXT_HEIGHT);
            Put<double>(rec, 4, height);
            Push(rec);
        }
        m_dTextHeight = height;
    }
    // Text uses the pen colour record and its cache, so text and lines share one current colour; a
    // line drawn after text must set its own again.
    SetColor(textColour, alpha);
    SetBackColor(backColour, 1.0);
}

// Unlike the other setters this one keeps no cache, so a repeated rule is recorded again.
void XVertBuffer::SetPolyFillMode(int nRule)
{
    if (!m_bRecording)
        return;
    if (void* rec = NewRecord(8)) {
        Put<int32_t>(rec, 0, XVR_POLY_FILL_MODE);
        Put<int32_t>(rec, 4, nRule);
        Push(rec);
    }
}

// --- Primitives ------------------------------------------------------------------

void XVertBuffer::AddLine(double x0, double y0, double z0, double x1, double y1, double z1)
{
    if (!m_bRecording)
        return;
    // The type takes 4 bytes and the two points 24 each, 52 in all.
    if (void* rec = NewRecord(52)) {
        Put<int32_t>(rec, 0, XVR_LINE);
        PutPoint(rec, 4, x0, y0, z0);
        PutPoint(rec, 28, x1, y1, z1);
        Push(rec);
    }
}

void XVertBuffer::AddLine(double x0, double y0, double x1, double y1)
{
    AddLine(x0, y0, 0, x1, y1, 0);
}

namespace {
// Arrays, Pairs and Triples give AddPoly and AddPolyPoly one way to read the three input forms.
// Inputs without depth yield z = 0, and ok() is asked only when there are points to read.
struct Arrays {
    const double* xs;
    const double* ys;
    bool ok() const { return xs && ys; }
    void at(int i, double& x, double& y, double& z) const
    {
        x = xs[i];
        y = ys[i];
        z = 0;
    }
};
struct Pairs {
    const XVertex2<double>* p;
    bool ok() const { return p != nullptr; }
    void at(int i, double& x, double& y, double& z) const
    {
        x = p[i].x;
        y = p[i].y;
        z = 0;
    }
};
struct Triples {
    const XVertex3<double>* p;
    bool ok() const { return p != nullptr; }
    void at(int i, double& x, double& y, double& z) const
    {
        x = p[i].x;
        y = p[i].y;
        z = p[i].z;
    }
};
}  // namespace

// Shared builder for polylines, point sets and polygons. Null input is accepted for n = 0, which
// still adds a 40-byte record with a zero box.
template <class Src>
void XVertBuffer::AddPoly(int nType, Src src, int n, const double* pBox)
{
    if (!m_bRecording || n < 0 || (n > 0 && !src.ok()))
        return;
    if (void* rec = NewRecord(GetRecordSize64(nType, n, 0, nullptr))) {
        Put<int32_t>(rec, 0, nType);
        Put<int32_t>(rec, 4, n);
        BoxOf box;
        for (int i = 0; i < n; ++i) {
            double x, y, z;
            src.at(i, x, y, z);
            PutPoint(rec, 40 + 24 * static_cast<size_t>(i), x, y, z);
            box.Add(x, y);
        }
        // A box given by the caller is stored unchecked, even if it does not enclose the points.
        PutBox(rec, 8, pBox ? pBox : box.b);
        Push(rec);
    }
    // Raised even when no record could be allocated, so the value is an upper bound on points per
    // record, not an exact count.
    m_nMaxPoints = std::max(m_nMaxPoints, n);
}

// Stores several polygons in one record. The source holds the points of all polygons in one run,
// and counts tells where each ends: counts 4 and 3 read seven points and make a record of 40 + 8 +
// 168 = 216 bytes.
template <class Src>
void XVertBuffer::AddPolyPoly(Src src, const int* counts, int nPolygons, const double* pBox)
{
    if (!m_bRecording || nPolygons < 0 || (nPolygons > 0 && !counts))
        return;
    // All counts are checked and summed before anything is allocated, so one negative count
    // rejects the whole call. The 64-bit sum cannot wrap.
    int64_t total = 0;
    for (int i = 0; i < nPolygons; ++i) {
        if (counts[i] < 0)
            return;
        total += counts[i];
    }
    if (total > INT32_MAX || (total > 0 && !src.ok()))
        return;
    const int64_t size = GetRecordSize64(XVR_POLYPOLYGON, total, nPolygons, nullptr);
    if (void* rec = size <= INT32_MAX ? NewRecord(size) : nullptr) {
        Put<int32_t>(rec, 0, XVR_POLYPOLYGON);
        Put<int32_t>(rec, 4, nPolygons);
        if (nPolygons > 0)
            std::memcpy(static_cast<uint8_t*>(rec) + 40, counts, 4 * static_cast<size_t>(nPolygons));
        // Points follow the count table; with two polygons the first point is at 48.
        const size_t base = 40 + 4 * static_cast<size_t>(nPolygons);
        BoxOf box;
        for (int64_t i = 0; i < total; ++i) {
            double x, y, z;
            src.at(static_cast<int>(i), x, y, z);
            PutPoint(rec, base + 24 * static_cast<size_t>(i), x, y, z);
            box.Add(x, y);
        }
        PutBox(rec, 8, pBox ? pBox : box.b);
        Push(rec);
    }
    m_nMaxPoints = std::max<int64_t>(m_nMaxPoints, total);
}

void XVertBuffer::AddPolyline(const double* xs, const double* ys, int n, const double* pBox)
{
    AddPoly(XVR_POLYLINE, Arrays{xs, ys}, n, pBox);
}
void XVertBuffer::AddPolyline(const XVertex2<double>* pts, int n, const double* pBox)
{
    AddPoly(XVR_POLYLINE, Pairs{pts}, n, pBox);
}
void XVertBuffer::AddPolyline(const XVertex3<double>* pts, int n, const double* pBox)
{
    AddPoly(XVR_POLYLINE, Triples{pts}, n, pBox);
}
void XVertBuffer::AddPoints(const double* xs, const double* ys, int n, const double* pBox)
{
    AddPoly(XVR_POINTS, Arrays{xs, ys}, n, pBox);
}
void XVertBuffer::AddPoints(const XVertex2<double>* pts, int n, const double* pBox)
{
    AddPoly(XVR_POINTS, Pairs{pts}, n, pBox);
}
void XVertBuffer::AddPoints(const XVertex3<double>* pts, int n, const double* pBox)
{
    AddPoly(XVR_POINTS, Triples{pts}, n, pBox);
}
void XVertBuffer::AddPolygon(const double* xs, const double* ys, int n, const double* pBox)
{
    AddPoly(XVR_POLYGON, Arrays{xs, ys}, n, pBox);
}
void XVertBuffer::AddPolygon(const XVertex2<double>* pts, int n, const double* pBox)
{
    AddPoly(XVR_POLYGON, Pairs{pts}, n, pBox);
}
void XVertBuffer::AddPolygon(const XVertex3<double>* pts, int n, const double* pBox)
{
    AddPoly(XVR_POLYGON, Triples{pts}, n, pBox);
}
void XVertBuffer::AddPolyPolygon(const double* xs, const double* ys, const int* counts, int nPolygons,
                                 const double* pBox)
{
    AddPolyPoly(Arrays{xs, ys}, counts, nPolygons, pBox);
}
void XVertBuffer::AddPolyPolygon(const XVertex2<double>* pts, const int* counts, int nPolygons, const double* pBox)
{
    AddPolyPoly(Pairs{pts}, counts, nPolygons, pBox);
}
void XVertBuffer::AddPolyPolygon(const XVertex3<double>* pts, const int* counts, int nPolygons, const double* pBox)
{
    AddPolyPoly(Triples{pts}, counts, nPolygons, pBox);
}

// Completes a block in which the caller has already put the points from offset 40 on, and appends
// it even when not recording. The block must have room for 40 + 24 * n bytes. Refused arguments
// leave it with the caller; otherwise the list takes it over. A null box is stored as zeros here,
// not worked out from the points.
void XVertBuffer::AppendPolyRecord(int nType, void* pRecord, int n, const double* pBox)
{
    if (!pRecord || (nType != XVR_POLYLINE && nType != XVR_POINTS && nType != XVR_POLYGON) || n < 0)
        return;
    Put<int32_t>(pRecord, 0, nType);
    Put<int32_t>(pRecord, 4, n);
    PutBox(pRecord, 8, pBox);
    Push(pRecord);
    m_nMaxPoints = std::max(m_nMaxPoints, n);
}

void XVertBuffer::AddEllipse(double cx, double cy, double cz, double rx, double ry)
{
    if (!m_bRecording)
        return;
    // Centre at 4, 12 and 20, then the radii at 28 and 36, end at byte 44.
    if (void* rec = NewRecord(44)) {
        Put<int32_t>(rec, 0, XVR_ELLIPSE);
        PutPoint(rec, 4, cx, cy, cz);
        Put<double>(rec, 28, rx);
        Put<double>(rec, 36, ry);
        Push(rec);
    }
}

void XVertBuffer::AddEllipse(double cx, double cy, double rx, double ry)
{
    AddEllipse(cx, cy, 0, rx, ry);
}

void XVertBuffer::AddEllipse(const XVertex2<double>* pCentre, double rx, double ry)
{
    if (pCentre)
        AddEllipse(pCentre->x, pCentre->y, 0, rx, ry);
}

void XVertBuffer::AddEllipse(const XVertex3<double>* pCentre, double rx, double ry)
{
    if (pCentre)
        AddEllipse(pCentre->x, pCentre->y, pCentre->z, rx, ry);
}

void XVertBuffer::AddText(const XString& text, double x, double y, double z)
{
    if (!m_bRecording)
        return;
    const int n = text.GetLength();
    if (void* rec = NewRecord(GetRecordSize64(XVR_TEXT, n, 0, nullptr))) {
        Put<int32_t>(rec, 0, XVR_TEXT);
        PutPoint(rec, 4, x, y, z);
        Put<int32_t>(rec, 28, n);
        std::memcpy(static_cast<uint8_t*>(rec) + 32, text.c_str(), static_cast<size_t>(n));
        // The length field does not count this zero, but CheckRecord insists on it when a record
        // is loaded.
        static_cast<uint8_t*>(rec)[32 + n] = 0;
        Push(rec);
    }
}

void XVertBuffer::AddMetafileBox(double left, double top, double right, double bottom, double scale,
                                 HENHMETAFILE hMetafile)
{
    if (!m_bRecording)
        return;
    if (void* rec = NewRecord(48)) {
        Put<int32_t>(rec, 0, XVR_METAFILE_BOX);
        Put<double>(rec, 4, left);
        Put<double>(rec, 12, top);
        Put<double>(rec, 20, right);
        Put<double>(rec, 28, bottom);
        Put<double>(rec, 36, scale);
        // Just the 32-bit handle is stored, not the metafile's contents. Freeing the record does
        // not release the handle, and it must still be valid when the record is used.
        Put<uint32_t>(rec, 44, hMetafile);
        Push(rec);
    }
}

// Copies the metafile bytes into the record, so the caller may free them after the call. Zero
// bytes with a null pointer are accepted and give a symbol with only its label.
void XVertBuffer::AddSymbol(double x, double y, double scale, int width, int height, bool keepAspect,
                            int metafileBytes, const void* pMetafile, const XString& label)
{
    if (!m_bRecording || metafileBytes < 0 || (metafileBytes > 0 && !pMetafile))
        return;
    const int n = label.GetLength();
    const int64_t size = GetRecordSize64(XVR_SYMBOL, metafileBytes, n, nullptr);
    if (void* rec = NewRecord(size)) {
        auto* p = static_cast<uint8_t*>(rec);
        Put<int32_t>(rec, 0, XVR_SYMBOL);
        Put<double>(rec, 4, x);
        Put<double>(rec, 12, y);
        Put<double>(rec, 20, scale);
        Put<int32_t>(rec, 28, width);
        Put<int32_t>(rec, 32, height);
        p[36] = keepAspect ? 1 : 0;
        Put<int32_t>(rec, 37, metafileBytes);
        if (metafileBytes > 0)
            std::memcpy(p + 41, pMetafile, static_cast<size_t>(metafileBytes));
        // Everything from here on moves with the metafile length. With 10 metafile bytes and a
        // 3-character label, the label length is at 51, the label at 55 and the zero at 58, in a
        // record of 59 bytes.
        Put<int32_t>(rec, 41 + static_cast<size_t>(metafileBytes), n);
        std::memcpy(p + 45 + metafileBytes, label.c_str(), static_cast<size_t>(n));
        p[45 + static_cast<size_t>(metafileBytes) + n] = 0;
        Push(rec);
    }
}

// Converts the source pixels to the layout of the current render mode, so the record suits only
// that mode. The source bits are read completely during the call and not kept. Images with a
// negative height are refused.
void XVertBuffer::AddImage(const void* pBits, const BITMAPINFO* pInfo, double left, double top, double right,
                           double bottom, double fifth, double opacity, uint32_t colourKey)
{
    if (!m_bRecording || !pBits || !pInfo)
        return;
    const BITMAPINFOHEADER& hd = pInfo->bmiHeader;
    const int bits = hd.biBitCount;
    // 1- and 4-bit sources have no defined colours here.
    if (hd.biWidth <= 0 || hd.biHeight <= 0 || (bits != 8 && bits != 16 && bits != 24 && bits != 32))
        return;
    const int64_t size = GetRecordSize64(XVR_IMAGE, 0, 0, &hd);
    if (size <= 0 || size > INT32_MAX)
        return;
    int palette = 0;
    if (hd.biClrUsed != 0)
        palette = static_cast<int>(hd.biClrUsed & 0xFFFF);
    else if (bits == 8)
        palette = 256;
    auto* rec = static_cast<uint8_t*>(XBigAlloc(static_cast<uint64_t>(size)));
    if (!rec)
        return;
    const int w = hd.biWidth, h = hd.biHeight, mode = m_nRenderMode;
    // The loop writes pixels but not the bytes that pad GDI rows; clearing first gives those a
    // fixed value.
    std::memset(rec + 60, 0, static_cast<size_t>(size - 60));
    const size_t srcStride = static_cast<size_t>(Xfn::GetDIBWidthBytes(Xfn::XDIBWidth(w), Xfn::XDIBBitCount(bits)));
    const size_t colourStride = static_cast<size_t>(Ceil4(3 * int64_t(w)));
    const size_t maskStride = static_cast<size_t>(Ceil4(w));
    uint8_t* const colourPlane = rec + 60;
    uint8_t* const maskPlane = colourPlane + colourStride * static_cast<size_t>(h);
    const auto* src = static_cast<const uint8_t*>(pBits);
    // The colour table is taken to start right behind a 40-byte header.
    const auto* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(pInfo) + 40);
    const uint8_t common = static_cast<uint8_t>(static_cast<int64_t>(std::trunc(opacity * 255.0)) & 0xFF);
    // The low byte of the key only switches it on; red, green and blue follow in the next three
    // bytes. 0x0000FF01 makes pure red transparent.
    const bool keyed = (colourKey & 0xFF) != 0;
    const uint8_t kr = static_cast<uint8_t>(colourKey >> 8), kg = static_cast<uint8_t>(colourKey >> 16),
                  kb = static_cast<uint8_t>(colourKey >> 24);
    bool partial = false, transparent = false;
    for (int r = 0; r < h; ++r) {
        const uint8_t* row = src + static_cast<size_t>(r) * srcStride;
        for (int c = 0; c < w; ++c) {
            uint8_t b = 0, g = 0, red = 0;
            if (bits == 8) {
                const uint8_t i = row[c];
                if (palette == 0) {
                    b = g = red = i;
                } else if (i < palette) {  // an index beyond the table is black
                    b = table[i].rgbBlue;
                    g = table[i].rgbGreen;
                    red = table[i].rgbRed;
                }
            } else if (bits == 16) {
                // Little-endian 5-5-5 pixels. Each channel moves to the top of its byte with the
                // low three bits zero, so white 0x7FFF becomes 248, not 255, and a colour key must
                // use such values to match.
                const uint16_t v = static_cast<uint16_t>(row[2 * c] | (row[2 * c + 1] << 8));
                b = static_cast<uint8_t>((v << 3) & 0xF8);
                g = static_cast<uint8_t>((v >> 2) & 0xF8);
                red = static_cast<uint8_t>((v >> 7) & 0xF8);
            } else {
                // The fourth byte of a 32-bit pixel is not read; alpha comes from opacity and the
                // key alone.
                const uint8_t* q = row + static_cast<size_t>(c) * static_cast<size_t>(bits / 8);
                b = q[0];
                g = q[1];
                red = q[2];
            }
            uint8_t a = common;
            // The match is exact and made after conversion to 8-bit channels. A hit clears the
            // colour as well as alpha.
            if (keyed && red == kr && g == kg && b == kb) {
                b = g = red = 0;
                a = 0;
            }
            if (mode == kVertRenderGDI) {
                uint8_t* q = colourPlane + static_cast<size_t>(r) * colourStride + 3 * static_cast<size_t>(c);
                q[0] = b;
                q[1] = g;
                q[2] = red;
                // The mask holds the inverse of alpha: 0 where the pixel is opaque, 255 where it
                // is transparent.
                maskPlane[static_cast<size_t>(r) * maskStride + c] = static_cast<uint8_t>(255 - a);
            } else {
                // GDI+ mode stores the rows in reverse order; with three rows, source row 0 goes
                // to row 2. Other modes keep the source order.
                const int dr = mode == kVertRenderGDIPlus ? h - 1 - r : r;
                uint8_t* q = colourPlane + (static_cast<size_t>(dr) * w + c) * 4;
                q[0] = b;
                q[1] = g;
                q[2] = red;
                q[3] = a;
            }
            if (mode != kVertRenderGDIPlus) {
                transparent |= a == 0;
                partial |= a > 0 && a < 255;
            }
        }
    }
    // Partial alpha wins over full transparency: 1 when some pixel is half-transparent, 0 when
    // pixels are only opaque or fully transparent with at least one of the latter, -1 when all are
    // opaque. GDI+ mode collects neither flag and stores -1.
    const int drawMode = partial ? 1 : (transparent ? 0 : -1);
    Put<int32_t>(rec, 0, XVR_IMAGE);
    Put<int32_t>(rec, 4, w);
    Put<int32_t>(rec, 8, h);
    Put<double>(rec, 12, left);
    Put<double>(rec, 20, top);
    Put<double>(rec, 28, right);
    Put<double>(rec, 36, bottom);
    Put<double>(rec, 44, fifth);
    Put<int32_t>(rec, 52, drawMode);
    Put<int32_t>(rec, 56, 0);
    Push(rec);
}

}  // namespace Veltrane::QOV
