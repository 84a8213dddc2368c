// Enhanced metafiles: the handle table, the checks of SetEnhMetaFileBits and
// the record interpreter shared by both back-ends.
#include "platform/gdi/PlatformGdiMetafileImpl.h"

#include "platform/gdi/PlatformGdiBlit.h"
#include "platform/gdi/PlatformGdiText.h"

#include <uemf.h>
#include <uemf_endian.h>
#include <uemf_safe.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace Veltrane::QOV::Platform {

namespace Metafile {

namespace {

// The default log target. It adds the line break itself, so the texts passed to Log end without
// one.
void StderrLog(const char* pszLine)
{
    std::fprintf(stderr, "%s\n", pszLine);
}

// Atomic, because SetMetafileLog may swap the procedure while another thread is logging. A null
// value turns logging off.
std::atomic<MetafileLogProc> g_log{&StderrLog};

// Maps handle numbers to shared metafiles. Ownership is shared with whoever called Find, so
// removing a handle while a player still runs on its metafile does not free the data under it; the
// last holder does.
class XMetafileTable {
public:
    // A function-local static is built on first use, and the language makes that first use
    // thread-safe.
    static XMetafileTable& Get()
    {
        static XMetafileTable table;
        return table;
    }
    // Takes over mf and returns its new handle. The first one is 0x4D460001, since the counter is
    // raised before use. The loop matters after the 32-bit counter wraps: it steps over 0, which
    // means failure to callers, and over numbers still in use. The move runs once, as the function
    // returns right after it.
    HENHMETAFILE Add(std::shared_ptr<const tagMetafile> mf)
    {
        std::scoped_lock lock(m_mutex);
        for (;;) {
            const HENHMETAFILE h = ++m_next;
            if (h != 0 && m_live.find(h) == m_live.end()) {
                m_live.emplace(h, std::move(mf));
                return h;
            }
        }
    }
    // Returns a copy of the pointer made under the lock, so the result stays valid after the lock
    // is released and after a later Remove.
    std::shared_ptr<const tagMetafile> Find(HENHMETAFILE h)
    {
        std::scoped_lock lock(m_mutex);
        const auto it = m_live.find(h);
        return it == m_live.end() ? nullptr : it->second;
    }
    bool Remove(HENHMETAFILE h)
    {
        std::scoped_lock lock(m_mutex);
        return m_live.erase(h) != 0;
    }

private:
    // Guards both m_next and m_live.
    std::mutex m_mutex;
    // Numbers are not reused soon: a stale handle finds nothing.
    uint32_t m_next = 0x4D460000u;
    std::unordered_map<HENHMETAFILE, std::shared_ptr<const tagMetafile>> m_live;
};

// Reads a T in this machine's byte order. memcpy is used because a field may lie at any alignment
// in the byte buffer. There is no bounds check here: the caller has already shown that off +
// sizeof(T) fits, through Has or an explicit size test.
template <class T>
T Rd(const uint8_t* p, size_t off) noexcept
{
    T v;
    std::memcpy(&v, p + off, sizeof v);
    return v;
}

}  // namespace

void Log(const char* pszFormat, ...)
{
    // Loaded once into a local, so the null test and the call below see the same procedure even if
    // it is swapped in between.
    const MetafileLogProc proc = g_log.load();
    if (!proc)
        return;
    char line[256];
    std::va_list args;
    va_start(args, pszFormat);
    // vsnprintf cuts a long message to 255 characters and still ends it with a null.
    std::vsnprintf(line, sizeof line, pszFormat, args);
    va_end(args);
    proc(line);
}

// Handle 0 is answered without taking the table's lock.
std::shared_ptr<const tagMetafile> Find(HENHMETAFILE h)
{
    return h ? XMetafileTable::Get().Find(h) : nullptr;
}

// Checks the header fields, copies the bytes, then walks the records and notes the offset of each
// accepted one. A bad header gives 0. A bad record further on is not a failure: the metafile is
// kept up to the record before it.
HENHMETAFILE Create(const uint8_t* pb, uint32_t nSize)
{
    // The header fields read below end at byte 58, so this minimum must be tested before any of
    // them is touched.
    constexpr uint32_t kMinHeader = 88;
    if (!pb || nSize < kMinHeader) {
        Log("metafile: %u bytes are too few for an EMF header", nSize);
        return 0;
    }
    // Tested before the copy, so an oversized input costs no allocation.
    if (nSize > kMetafileMaxBytes) {
        Log("metafile: %u bytes are more than %u", nSize, kMetafileMaxBytes);
        return 0;
    }
    const uint32_t type = Rd<uint32_t>(pb, 0), headerSize = Rd<uint32_t>(pb, 4);
    const uint32_t signature = Rd<uint32_t>(pb, 40), nBytes = Rd<uint32_t>(pb, 48);
    const uint16_t nHandles = Rd<uint16_t>(pb, 56);
    if (type != EMR_HEADER || signature != ENHMETA_SIGNATURE || headerSize < kMinHeader || headerSize % 4 != 0 ||
        headerSize > nSize) {
        Log("metafile: no sound EMF header record");
        return 0;
    }
    // The header may claim less than was given, and the surplus is then ignored: with 1000 claimed
    // and 1200 given, 1000 bytes are copied. Claiming more than was given is refused, because the
    // copy would read past pb.
    if (nBytes < headerSize || nBytes > nSize) {
        Log("metafile: header says %u bytes, %u given", nBytes, nSize);
        return 0;
    }
    // This count later sizes each player's object table. Slot 0 is never handed out, so a count of
    // 1 means a metafile without objects of its own.
    if (nHandles == 0 || nHandles > kMetafileMaxHandles) {
        Log("metafile: handle count %u outside 1..%u", nHandles, kMetafileMaxHandles);
        return 0;
    }
    auto mf = std::make_shared<tagMetafile>();
    mf->bytes.assign(pb, pb + nBytes);
    // The walk runs over the copy, so the recorded offsets index mf->bytes. These two pointers
    // hold until the resize after the loop.
    const char* const base = reinterpret_cast<const char*>(mf->bytes.data());
    const char* const limit = base + nBytes;
    uint32_t off = 0;
    // Each accepted record is at least 8 bytes long, so off grows on every turn and the loop must
    // end.
    while (off < nBytes) {
        uint32_t recSize = 0, recType = 0;
        // The order of the tests below matters. Eight bytes must remain before size and type can
        // be read, and the size must be known to fit before the record's contents are examined.
        // off < nBytes holds here, so nBytes - off cannot wrap.
        const char* rec = base + off;
        // torev 1: the record is in this machine's order (it reads nSize as is).
        if (nBytes - off < 8 || !U_emf_record_sizeok(rec, limit, &recSize, &recType, 1) || recSize < 8 ||
            recSize % 4 != 0 || recSize > nBytes - off) {
            Log("metafile: record %zu at byte %u has a bad size; the metafile ends before it", mf->offsets.size(), off);
            break;
        }
        // The first record must be a header and no later one may be, which the comparison of the
        // two conditions expresses in one test.
        if ((off == 0) != (recType == EMR_HEADER) || !U_emf_record_safe(rec)) {
            Log("metafile: record %zu (type %u) fails its checks; the metafile ends before it", mf->offsets.size(),
                recType);
            break;
        }
        // Stored after all checks, in ascending order. Play reads type and size from these offsets
        // without checking again, and PlayAt's binary search needs the order.
        mf->offsets.push_back(off);
        off += recSize;
        // The end record itself is kept. Running out of bytes without one also ends the walk
        // normally.
        if (recType == EMR_EOF)
            break;
    }
    // Empty only when the very first record was refused, since any later failure leaves at least
    // the header in the list.
    if (mf->offsets.empty()) {
        Log("metafile: the header record fails its checks");
        return 0;
    }
    // Cuts off what follows the last accepted record, so GetEnhMetaFileBits gives back accepted
    // records and nothing else.
    mf->bytes.resize(off);
    // Headers differ in length. A short one fills just the front part of the structure, and a
    // longer one is cut to the structure's size.
    mf->nHeaderBytes = std::min<uint32_t>(headerSize, sizeof(ENHMETAHEADER));
    std::memcpy(&mf->header, pb, mf->nHeaderBytes);
    return XMetafileTable::Get().Add(std::move(mf));
}

// ---------------------------------------------------------------------------
// The interpreter

namespace {

constexpr uint32_t kMM_TEXT = 1, kMM_LOMETRIC = 2, kMM_HIMETRIC = 3, kMM_LOENGLISH = 4, kMM_HIENGLISH = 5,
                   kMM_TWIPS = 6, kMM_ISOTROPIC = 7, kMM_ANISOTROPIC = 8;
// Coordinates beyond this are far outside any surface: clamped so that the
// back-ends never see overflowing values.
constexpr double kFar = 1e6;
// 16,777,216 pixels, for example 4096 by 4096. It bounds the memory one picture record can ask
// for.
constexpr int kMaxImagePixels = 1 << 24;
// Text beyond these is not drawn (cell height) or cut (characters).
constexpr double kMaxTextPixels = 1024;
constexpr uint32_t kMaxTextChars = 4096;

// A 2D affine map. Play composes these to get from logical units to the destination; the default
// is the identity.
struct Affine {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;  // x' = a x + c y + e, y' = b x + d y + f
    PointD Apply(double x, double y) const noexcept { return {a * x + c * y + e, b * x + d * y + f}; }
    // this after o
    Affine After(const Affine& o) const noexcept
    {
        // Matrix product in which o acts first. If this doubles and o shifts x by 3, r.a is 2 and
        // r.e is 2 * 3 = 6, so x = 1 goes to 8, the same as (1 + 3) * 2.
        Affine r;
        r.a = a * o.a + c * o.b;
        r.b = b * o.a + d * o.b;
        r.c = a * o.c + c * o.d;
        r.d = b * o.c + d * o.d;
        r.e = a * o.e + c * o.f + e;
        r.f = b * o.e + d * o.f + f;
        return r;
    }
    // The square root of the area factor, a single figure for maps that stretch x and y
    // differently: 2 across and 8 down give 4. Pen widths and the ellipse point count use it.
    double Scale() const noexcept { return std::sqrt(std::fabs(a * d - b * c)); }
};

// The width is in logical units and is ignored when cosmetic is set; StrokeOf turns it into
// destination units at drawing time.
struct Pen {
    uint32_t style = PS_SOLID;
    double width = 0;
    COLORREF colour = 0;
    bool cosmetic = true;
};
struct Brush {
    uint32_t style = BS_SOLID;
    COLORREF colour = 0xFFFFFF;
    int hatch = 0;
};
// The defaults also serve as the font of every stock font index. The height keeps its sign all the
// way to the back-end.
struct Font {
    int32_t height = -16;
    int32_t weight = 400;
    bool italic = false, underline = false, strikeOut = false;
    int32_t escapement = 0;
    std::string face;
};

// None marks an empty slot, which Select reports as an error. Other marks a slot that is taken by
// something with no effect on drawing, so selecting it is accepted and changes nothing.
enum class ObjKind { None, Pen, Brush, Font, Other };
// One table slot. kind tells which of the three members counts; the other two keep their defaults.
struct Obj {
    ObjKind kind = ObjKind::None;
    Pen pen;
    Brush brush;
    Font font;
};

// Fills o for a stock index from which the caller has already removed the ENHMETA_STOCK_OBJECT
// bit. False means that the index is not handled here, and Select then marks the record bad.
bool StockObject(uint32_t index, Obj& o)
{
    switch (index) {
    case WHITE_BRUSH: o.kind = ObjKind::Brush; o.brush = {BS_SOLID, 0xFFFFFF, 0}; return true;
    case LTGRAY_BRUSH: o.kind = ObjKind::Brush; o.brush = {BS_SOLID, 0xC0C0C0, 0}; return true;
    case GRAY_BRUSH: o.kind = ObjKind::Brush; o.brush = {BS_SOLID, 0x808080, 0}; return true;
    case DKGRAY_BRUSH: o.kind = ObjKind::Brush; o.brush = {BS_SOLID, 0x404040, 0}; return true;
    case BLACK_BRUSH: o.kind = ObjKind::Brush; o.brush = {BS_SOLID, 0, 0}; return true;
    case NULL_BRUSH: o.kind = ObjKind::Brush; o.brush = {BS_NULL, 0, 0}; return true;
    case WHITE_PEN: o.kind = ObjKind::Pen; o.pen = {PS_SOLID, 0, 0xFFFFFF, true}; return true;
    case BLACK_PEN: o.kind = ObjKind::Pen; o.pen = {PS_SOLID, 0, 0, true}; return true;
    case NULL_PEN: o.kind = ObjKind::Pen; o.pen = {PS_NULL, 0, 0, true}; return true;
    case 10: case 11: case 12: case 13: case 14: case 16: case 17:
        o.kind = ObjKind::Font;
        o.font = Font{};
        return true;
    case 18: o.kind = ObjKind::Brush; o.brush = {BS_SOLID, 0xFFFFFF, 0}; return true;  // DC_BRUSH
    case 19: o.kind = ObjKind::Pen; o.pen = {PS_SOLID, 0, 0, true}; return true;      // DC_PEN
    default: return false;
    }
}

// Encodes each code point in one to four bytes by its size. U+20AC takes the three-byte branch and
// becomes E2 82 AC.
std::string Utf8(const std::u32string& s)
{
    std::string out;
    for (char32_t c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u32string FromUtf16(const uint8_t* p, size_t nUnits)
{
    std::u32string out;
    out.reserve(nUnits);
    for (size_t i = 0; i < nUnits; ++i) {
        char32_t c = Rd<uint16_t>(p, 2 * i);
        // A high surrogate needs a following unit before it can be joined with a low one, hence
        // the test on i + 1, which also keeps the read inside the nUnits given.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < nUnits) {
            const char32_t lo = Rd<uint16_t>(p, 2 * (i + 1));
            if (lo >= 0xDC00 && lo < 0xE000) {
                // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra
                // ++i then skips the second half.
                c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                ++i;
            }
        } else if (c >= 0xD800 && c < 0xE000) {
            // Reached by a low surrogate with no high one before it, or by a high one in the last
            // unit.
            c = 0xFFFD;
        }
        out += c;
    }
    return out;
}

}  // namespace

// Everything SAVEDC copies and RESTOREDC brings back. The object table and the path belong to Impl
// and are not touched by a restore.
struct XPlayer::State {
    Affine world;
    uint32_t mapMode = kMM_TEXT;
    // Origins and extents of window (w) and viewport (v). PageToDevice divides by wex and wey, so
    // every record that sets extents refuses zero.
    double wox = 0, woy = 0, wex = 1, wey = 1, vox = 0, voy = 0, vex = 1, vey = 1;
    Pen pen;
    Brush brush{BS_SOLID, 0xFFFFFF, 0};
    Font font;
    COLORREF text = 0, bk = 0xFFFFFF;
    bool bkOpaque = true;
    uint32_t align = 0;
    bool winding = false;
    // Kept in logical units, so a transform changed between two records also moves the start of
    // the next line.
    PointD cur{0, 0};  // logical
};

// The working state of one playback. The metafile is held by reference and the sink by raw
// pointer, so both must outlive this object; XPlayer's shared pointer sees to the first.
struct XPlayer::Impl {
    const tagMetafile& mf;
    XMetafileSink* sink;
    Affine playback;  // reference device pixels -> destination
    double pxPerMmX = 1, pxPerMmY = 1;
    State st;
    std::vector<State> saved;
    // Sized once from the header's handle count and indexed by the numbers in the records.
    std::vector<Obj> objects;
    bool inPath = false;
    // Figures are stored already mapped to the destination, so transforms changed after recording
    // do not move them.
    std::vector<tagFigure> path;
    uint32_t* pBad;
    // Has, Slot, Select, Dib and the cases in Play clear it. Play sets it before each record and
    // counts the record as bad at the end if it was cleared.
    bool ok = true;  // the current record is sound so far

    Impl(const tagMetafile& m, XMetafileSink* s, uint32_t* bad) : mf(m), sink(s), pBad(bad) {}

    // The page-to-device mapping of the current map mode.
    Affine PageToDevice() const
    {
        double sx = 1, sy = 1;
        Affine r;
        // For the modes with a physical unit. The y scale is negative because y grows upwards in
        // them and downwards on the device. At 96 pixels per inch, a LOENGLISH unit of 0.254 mm is
        // 0.96 pixels.
        auto fixed = [&](double mmPerUnit) {
            sx = pxPerMmX * mmPerUnit;
            sy = -pxPerMmY * mmPerUnit;
        };
        switch (st.mapMode) {
        case kMM_LOMETRIC: fixed(0.1); break;
        case kMM_HIMETRIC: fixed(0.01); break;
        case kMM_LOENGLISH: fixed(0.254); break;
        case kMM_HIENGLISH: fixed(0.0254); break;
        case kMM_TWIPS: fixed(25.4 / 1440); break;
        case kMM_ISOTROPIC:
        case kMM_ANISOTROPIC:
            // Viewport extent over window extent: a window of 2000 units on a viewport of 500
            // gives 0.25. Opposite signs flip the axis.
            sx = st.vex / st.wex;
            sy = st.vey / st.wey;
            if (st.mapMode == kMM_ISOTROPIC) {
                // Both axes take the smaller size so that circles stay round, while each keeps its
                // own direction: 0.5 and -0.25 become 0.25 and -0.25.
                const double m = std::min(std::fabs(sx), std::fabs(sy));
                sx = std::copysign(m, sx);
                sy = std::copysign(m, sy);
            }
            break;
        default: break;
        }
        r.a = sx;
        r.d = sy;
        // Chosen so that the window origin lands on the viewport origin. With wox = 100, sx = 2
        // and vox = 10, r.e is -190 and x = 100 maps to 10.
        r.e = st.vox - st.wox * sx;
        r.f = st.voy - st.woy * sy;
        return r;
    }
    // Read from right to left: world transform, then page mapping, then placement in the
    // destination. It is worked out anew on each call, so state changes take effect with the next
    // record.
    Affine Total() const { return playback.After(PageToDevice().After(st.world)); }

    static PointD Clamp(PointD p)
    {
        // clamp cannot handle NaN in a useful way, so values that are not finite become 0 first.
        auto c = [](double v) { return std::isfinite(v) ? std::clamp(v, -kFar, kFar) : 0.0; };
        return {c(p.x), c(p.y)};
    }

    // ---- reading within the record
    const uint8_t* rec = nullptr;
    uint32_t recSize = 0;
    // Offsets and counts come from the record itself. The 64-bit arguments keep sums such as
    // offset + 8 * count from wrapping round to a small number that would pass.
    bool Has(uint64_t off, uint64_t bytes)
    {
        if (off + bytes <= recSize)
            return true;
        ok = false;
        return false;
    }
    template <class T>
    T Get(uint32_t off)
    {
        // A field outside the record reads as zero and clears ok. This lets the cases in Play read
        // all their fields first and test ok once before using them.
        if (!Has(off, sizeof(T)))
            return T{};
        return Rd<T>(rec, off);
    }

    // ---- geometry
    void Points(uint32_t off, uint32_t n, bool small, std::vector<PointD>& out)
    {
        out.clear();
        // Tested before the reserve, so a huge count in a short record allocates nothing. A 16-bit
        // point takes 4 bytes, a 32-bit one 8. A count of zero is no error and leaves out empty.
        if (!Has(off, static_cast<uint64_t>(n) * (small ? 4 : 8)))
            return;
        out.reserve(n);
        for (uint32_t i = 0; i < n; ++i) {
            if (small)
                out.push_back({static_cast<double>(Rd<int16_t>(rec, off + 4 * i)),
                               static_cast<double>(Rd<int16_t>(rec, off + 4 * i + 2))});
            else
                out.push_back({static_cast<double>(Rd<int32_t>(rec, off + 8 * i)),
                               static_cast<double>(Rd<int32_t>(rec, off + 8 * i + 4))});
        }
    }
    std::vector<PointD> ToDest(const std::vector<PointD>& logical)
    {
        const Affine t = Total();
        std::vector<PointD> r;
        r.reserve(logical.size());
        for (const PointD& p : logical)
            r.push_back(Clamp(t.Apply(p.x, p.y)));
        return r;
    }
    // Flattened cubic Béziers: start point then groups of three.
    static void Flatten(const std::vector<PointD>& in, size_t from, std::vector<PointD>& out, const Affine& t)
    {
        // from is the index of the first control point, and the curve starts at in[from - 1] or at
        // the last point already in out. An incomplete last group is left out: with 6 points and
        // from = 1, points 1 to 3 are used and 4 and 5 are not.
        for (size_t i = from; i + 2 < in.size(); i += 3) {
            const PointD p0 = out.empty() ? in[from - 1] : out.back();
            const PointD p1 = in[i], p2 = in[i + 1], p3 = in[i + 2];
            // t serves for measuring alone. The points written to out stay in logical units,
            // because the callers map them later.
            const PointD d0 = t.Apply(p0.x, p0.y), d3 = t.Apply(p3.x, p3.y);
            const PointD d1 = t.Apply(p1.x, p1.y), d2 = t.Apply(p2.x, p2.y);
            const double len = std::hypot(d1.x - d0.x, d1.y - d0.y) + std::hypot(d2.x - d1.x, d2.y - d1.y) +
                               std::hypot(d3.x - d2.x, d3.y - d2.y);
            // About one segment per 3 destination units of control polygon, between 1 and 64: a
            // length of 60 gives 20 segments.
            const int n = std::isfinite(len) ? static_cast<int>(std::clamp(len / 3, 1.0, 64.0)) : 1;
            // Starts at 1 because the start point is in out already. At k = n, u is 0 and the
            // result is exactly p3, so joined curves leave no gap.
            for (int k = 1; k <= n; ++k) {
                const double s = static_cast<double>(k) / n, u = 1 - s;
                const double b0 = u * u * u, b1 = 3 * u * u * s, b2 = 3 * u * s * s, b3 = s * s * s;
                out.push_back({b0 * p0.x + b1 * p1.x + b2 * p2.x + b3 * p3.x, b0 * p0.y + b1 * p1.y + b2 * p2.y + b3 * p3.y});
            }
        }
    }
    std::vector<PointD> EllipsePoints(double l, double t, double r, double b)
    {
        const double cx = (l + r) / 2, cy = (t + b) / 2, rx = (r - l) / 2, ry = (b - t) / 2;
        const double s = Total().Scale() * (std::fabs(rx) + std::fabs(ry));
        // More points for larger ellipses: a box of 100 by 60 at scale 1 gives 50 + 30 = 80. The
        // limits keep tiny ones round and huge ones affordable.
        const int n = std::isfinite(s) ? static_cast<int>(std::clamp(s, 16.0, 1024.0)) : 16;
        std::vector<PointD> pts;
        pts.reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            // i stops before n, so the first point is not repeated; the caller closes the figure.
            const double a = 2 * M_PI * i / n;
            pts.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
        }
        return pts;
    }

    tagStroke StrokeOf() const
    {
        tagStroke s;
        s.colour = st.pen.colour & 0xFFFFFF;
        // Dash kinds beyond the known ones are drawn solid. That range includes PS_NULL, so
        // callers must ask HasPen before they come here.
        s.dash = st.pen.style & PS_STYLE_MASK;
        if (s.dash > PS_DASHDOTDOT)
            s.dash = PS_SOLID;
        // Width 0 stands for the thinnest line. Cosmetic pens always get it, and so does any
        // scaled width up to 1: a pen of 3 units at scale 0.25 comes to 0.75 and is drawn thin.
        const double w = st.pen.cosmetic ? 0 : st.pen.width * Total().Scale();
        s.width = std::isfinite(w) ? std::min(w, 1e4) : 0;
        if (s.width <= 1)
            s.width = 0;
        return s;
    }
    bool HasPen() const { return (st.pen.style & PS_STYLE_MASK) != PS_NULL; }
    // Pattern brushes are stored as BS_NULL and therefore count as no brush.
    bool HasBrush() const { return st.brush.style == BS_SOLID || st.brush.style == BS_HATCHED; }
    // Background colour and mode are taken from the state at drawing time, not from when the brush
    // was created or selected. The masks drop the top byte of a COLORREF, which is not part of the
    // RGB value.
    tagPaint PaintOf() const
    {
        tagPaint p;
        p.colour = st.brush.colour & 0xFFFFFF;
        p.hatched = st.brush.style == BS_HATCHED;
        p.hatch = st.brush.hatch;
        p.bk = st.bk & 0xFFFFFF;
        p.bkOpaque = st.bkOpaque;
        return p;
    }

    // A closed or open shape: into the path, or drawn now.
    void Shape(std::vector<tagFigure> figs, bool fill, bool outline)
    {
        // While a path is being recorded, nothing is drawn and the fill and outline flags play no
        // part; the later fill or stroke record decides.
        if (inPath) {
            for (auto& f : figs)
                path.push_back(std::move(f));
            return;
        }
        // The fill goes first so that the outline lies on top of it.
        if (fill && HasBrush())
            sink->Fill(figs, st.winding, PaintOf());
        if (outline && HasPen())
            sink->Stroke(figs, StrokeOf());
    }
    void Shape1(std::vector<PointD> logical, bool closed, bool fill, bool outline)
    {
        if (logical.empty())
            return;
        std::vector<tagFigure> figs(1);
        figs[0].pts = ToDest(logical);
        figs[0].closed = closed;
        Shape(std::move(figs), fill, outline);
    }
    // Lines from the current position: they join the path's open figure.
    void LinesFromCurrent(const std::vector<PointD>& logical)
    {
        if (logical.empty())
            return;
        std::vector<PointD> all;
        all.reserve(logical.size() + 1);
        // The old position must be copied in before st.cur moves to the last point two lines down.
        all.push_back(st.cur);
        all.insert(all.end(), logical.begin(), logical.end());
        st.cur = logical.back();
        if (inPath) {
            const std::vector<PointD> d = ToDest(all);
            // A closed figure cannot be extended, so lines after a CLOSEFIGURE start a new one at
            // the current position.
            if (path.empty() || path.back().closed || path.back().pts.empty()) {
                path.push_back({d, false});
            } else {
                // The first point is skipped because the open figure already ends there.
                path.back().pts.insert(path.back().pts.end(), d.begin() + 1, d.end());
            }
            return;
        }
        if (HasPen())
            sink->Stroke({tagFigure{ToDest(all), false}}, StrokeOf());
    }

    // ---- objects
    Obj* Slot(uint32_t ih)
    {
        // Index 0 is refused along with numbers past the table. A field that Get could not read
        // arrives here as 0 and is caught the same way.
        if (ih == 0 || ih >= objects.size()) {
            ok = false;
            return nullptr;
        }
        return &objects[ih];
    }
    // Copies the pen, brush or font into the state. Deleting or replacing the slot afterwards
    // leaves the selected copy as it was.
    void Select(uint32_t ih)
    {
        Obj stock;
        const Obj* o = nullptr;
        if (ih & ENHMETA_STOCK_OBJECT) {
            if (!StockObject(ih & ~ENHMETA_STOCK_OBJECT, stock)) {
                ok = false;
                return;
            }
            o = &stock;
        } else {
            o = Slot(ih);
        }
        if (!o || o->kind == ObjKind::None) {
            ok = false;
            return;
        }
        if (o->kind == ObjKind::Pen)
            st.pen = o->pen;
        else if (o->kind == ObjKind::Brush)
            st.brush = o->brush;
        else if (o->kind == ObjKind::Font)
            st.font = o->font;
    }

    // ---- pictures
    // The source rectangle of a packed DIB held in the record, as top-down
    // 0xFFRRGGBB words; false when anything lies outside the record.
    bool Dib(uint32_t offBmi, uint32_t cbBmi, uint32_t offBits, uint32_t cbBits, int32_t sx, int32_t sy,
             int32_t sw, int32_t sh, std::vector<uint32_t>& out)
    {
        // 40 bytes cover the fixed header fields read below; Has then confirms that both blocks
        // lie inside the record.
        if (cbBmi < 40 || !Has(offBmi, cbBmi) || !Has(offBits, cbBits))
            return false;
        const uint8_t* bmi = rec + offBmi;
        const uint32_t biSize = Rd<uint32_t>(bmi, 0);
        const int32_t w = Rd<int32_t>(bmi, 4), hSigned = Rd<int32_t>(bmi, 8);
        const uint16_t planes = Rd<uint16_t>(bmi, 12), bpp = Rd<uint16_t>(bmi, 14);
        const uint32_t compression = Rd<uint32_t>(bmi, 16), clrUsed = Rd<uint32_t>(bmi, 32);
        if (biSize < 40 || biSize > cbBmi || w <= 0 || hSigned == 0 || hSigned == INT32_MIN || planes != 1 ||
            compression != BI_RGB) {
            ok = false;
            return false;
        }
        if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
            ok = false;
            return false;
        }
        const int64_t h = std::llabs(hSigned);
        // The product is taken in 64 bits, so large sides cannot wrap to a small number and pass
        // the limit.
        if (static_cast<int64_t>(w) * h > kMaxImagePixels) {
            ok = false;
            return false;
        }
        uint32_t nColours = 0;
        if (bpp <= 8) {
            // Zero stands for a full table: 16 entries at 4 bits per pixel. With a 40-byte header,
            // cbBmi must then be at least 40 + 64 = 104.
            nColours = clrUsed ? clrUsed : (1u << bpp);
            if (nColours > (1u << bpp) || static_cast<uint64_t>(biSize) + 4ull * nColours > cbBmi) {
                ok = false;
                return false;
            }
        }
        // Rows are padded to whole 4-byte words. Five pixels at 24 bits are 120 bits, (120 + 31) /
        // 32 = 4 words, so 16 bytes.
        const uint64_t stride = ((static_cast<uint64_t>(w) * bpp + 31) / 32) * 4;
        if (stride * static_cast<uint64_t>(h) > cbBits) {
            ok = false;
            return false;
        }
        // The source rectangle must lie wholly inside the picture. Comparing sx with w - sw,
        // instead of adding sx and sw, avoids signed overflow. The pixel loop depends on this
        // test, as it reads without further checks.
        if (sw <= 0 || sh <= 0 || sx < 0 || sy < 0 || sx > w - sw || sy > h - sh) {
            ok = false;
            return false;
        }
        const uint8_t* bits = rec + offBits;
        const uint8_t* table = bmi + biSize;
        out.resize(static_cast<size_t>(sw) * static_cast<size_t>(sh));
        for (int32_t y = 0; y < sh; ++y) {
            // The source rectangle's y counts from the top of the picture.
            const int64_t pictureRow = sy + y;
            // A positive height means that the rows are stored from the bottom up: with h = 10,
            // picture row 0 is row 9 in memory.
            const int64_t memRow = hSigned > 0 ? h - 1 - pictureRow : pictureRow;
            const uint8_t* row = bits + static_cast<size_t>(memRow) * stride;
            for (int32_t x = 0; x < sw; ++x) {
                const int64_t px = sx + x;
                uint32_t v = 0;
                if (bpp <= 8) {
                    const uint32_t bitPos = static_cast<uint32_t>(px) * bpp;
                    // The leftmost pixel sits in the highest bits of its byte. At 4 bits, pixel 3
                    // starts at bit 12: byte 1, shift 8 - 4 - 4 = 0, so the low half.
                    uint32_t index = (row[bitPos / 8] >> (8 - bpp - bitPos % 8)) & ((1u << bpp) - 1);
                    // A short table is allowed, so an index may point past it; entry 0 is taken
                    // instead and the read stays inside cbBmi.
                    if (index >= nColours)
                        index = 0;
                    const uint8_t* q = table + 4 * index;
                    v = (uint32_t(q[2]) << 16) | (uint32_t(q[1]) << 8) | q[0];
                } else if (bpp == 16) {
                    const uint16_t p = Rd<uint16_t>(row, static_cast<size_t>(px) * 2);
                    const uint32_t r = (p >> 10) & 31, g = (p >> 5) & 31, b = p & 31;
                    // Widens 5 bits to 8, so that 31 becomes 255 and 16 becomes 131.
                    v = ((r * 255 / 31) << 16) | ((g * 255 / 31) << 8) | (b * 255 / 31);
                } else {
                    // Pixels are stored blue, green, red. At 32 bits the fourth byte is not used.
                    const uint8_t* q = row + static_cast<size_t>(px) * (bpp / 8);
                    v = (uint32_t(q[2]) << 16) | (uint32_t(q[1]) << 8) | q[0];
                }
                out[static_cast<size_t>(y) * static_cast<size_t>(sw) + static_cast<size_t>(x)] = 0xFF000000u | v;
            }
        }
        return true;
    }
    void Picture(double x, double y, double w, double h, int iw, int ih, const std::vector<uint32_t>& px)
    {
        if (inPath)
            return;
        const Affine t = Total();
        // Top left, top right and bottom left corners. Three points are enough to describe
        // scaling, mirroring from a negative width or height, and rotation.
        const PointD c[3] = {Clamp(t.Apply(x, y)), Clamp(t.Apply(x + w, y)), Clamp(t.Apply(x, y + h))};
        sink->Image(c, iw, ih, px.data());
    }
    void FillRectWith(double x, double y, double w, double h, const tagPaint& paint)
    {
        if (inPath)
            return;
        std::vector<tagFigure> figs(1);
        figs[0].pts = ToDest({{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}});
        figs[0].closed = true;
        sink->Fill(figs, false, paint);
    }

    void Play(uint32_t offset);
};

// Impl refers to *m_mf, so m_mf has to be initialised before m_impl. After the set-up below,
// playback carries the metafile's frame onto the rectangle x, y, w, h.
XPlayer::XPlayer(std::shared_ptr<const tagMetafile> mf, XMetafileSink* pSink, double x, double y, double w, double h)
    : m_mf(std::move(mf)), m_impl(std::make_unique<Impl>(*m_mf, pSink, &m_nBad))
{
    Impl& s = *m_impl;
    const ENHMETAHEADER& hd = m_mf->header;
    s.objects.resize(hd.nHandles);
    // Device pixels per millimetre, or 96 per inch when the header gives no usable sizes.
    // GetEnhMetaFileFrameSize uses the same rule, and the two must agree for its size to match the
    // frame mapped here.
    s.pxPerMmX = hd.szlMillimeters.cx > 0 && hd.szlDevice.cx > 0 ? double(hd.szlDevice.cx) / hd.szlMillimeters.cx
                                                                   : 96 / 25.4;
    s.pxPerMmY = hd.szlMillimeters.cy > 0 && hd.szlDevice.cy > 0 ? double(hd.szlDevice.cy) / hd.szlMillimeters.cy
                                                                   : 96 / 25.4;
    // The frame (0.01 mm) in reference pixels; an empty frame falls back to
    // the bounds.
    double fl = hd.rclFrame.left * s.pxPerMmX / 100, ft = hd.rclFrame.top * s.pxPerMmY / 100;
    double fw = (double(hd.rclFrame.right) - hd.rclFrame.left) * s.pxPerMmX / 100;
    double fh = (double(hd.rclFrame.bottom) - hd.rclFrame.top) * s.pxPerMmY / 100;
    if (!(fw > 0) || !(fh > 0)) {
        fl = hd.rclBounds.left;
        ft = hd.rclBounds.top;
        // The bounds include their last pixel: 0 to 99 is 100 wide.
        fw = double(hd.rclBounds.right) - hd.rclBounds.left + 1;
        fh = double(hd.rclBounds.bottom) - hd.rclBounds.top + 1;
    }
    if (!(fw > 0) || !(fh > 0) || !std::isfinite(w) || !std::isfinite(h) || !std::isfinite(x) || !std::isfinite(y)) {
        // With nothing to scale from, or a target that is not finite, all points fall onto a
        // single one instead of spreading infinities.
        s.playback = Affine{0, 0, 0, 0, x, y};
    } else {
        // With fl = 10, fw = 100, x = 5 and w = 200, a is 2 and e is -15, so the frame's edges at
        // 10 and 110 land on 5 and 205.
        s.playback.a = w / fw;
        s.playback.d = h / fh;
        s.playback.e = x - fl * s.playback.a;
        s.playback.f = y - ft * s.playback.d;
    }
}

// Reports the bad records as one sum, so a damaged metafile does not flood the log.
XPlayer::~XPlayer()
{
    if (m_nBad)
        Log("metafile: %u bad records skipped in one playback", m_nBad);
}

void XPlayer::PlayAll()
{
    for (uint32_t off : m_mf->offsets)
        m_impl->Play(off);
}

// Plays the record at this byte offset. An offset that is not the start of a record accepted by
// Create is ignored. State carries over between calls, so the caller has to play the records in
// their order to get the same picture as PlayAll.
void XPlayer::PlayAt(uint32_t offset)
{
    if (std::binary_search(m_mf->offsets.begin(), m_mf->offsets.end(), offset))
        m_impl->Play(offset);
}

void XPlayer::Impl::Play(uint32_t offset)
{
    // Create accepted this offset together with its size, so the type and size can be read without
    // a test.
    rec = mf.bytes.data() + offset;
    recSize = Rd<uint32_t>(rec, 4);
    ok = true;
    const uint32_t type = Rd<uint32_t>(rec, 0);
    std::vector<PointD> pts;
    switch (type) {
    case U_EMR_POLYGON:
    case U_EMR_POLYGON16:
    case U_EMR_POLYLINE:
    case U_EMR_POLYLINE16:
    case U_EMR_POLYBEZIER:
    case U_EMR_POLYBEZIER16: {
        const bool small = type == U_EMR_POLYGON16 || type == U_EMR_POLYLINE16 || type == U_EMR_POLYBEZIER16;
        Points(28, Get<uint32_t>(24), small, pts);
        if (!ok || pts.empty())
            break;
        if (type == U_EMR_POLYBEZIER || type == U_EMR_POLYBEZIER16) {
            // Seeded with the start point, which Flatten expects to find as the last point in its
            // output.
            std::vector<PointD> flat{pts[0]};
            Flatten(pts, 1, flat, Total());
            Shape1(std::move(flat), false, false, true);
        } else {
            const bool polygon = type == U_EMR_POLYGON || type == U_EMR_POLYGON16;
            // Polygons are closed and filled; polylines are neither, and just get an outline.
            Shape1(std::move(pts), polygon, polygon, true);
        }
        break;
    }
    case U_EMR_POLYLINETO:
    case U_EMR_POLYLINETO16:
    case U_EMR_POLYBEZIERTO:
    case U_EMR_POLYBEZIERTO16: {
        const bool small = type == U_EMR_POLYLINETO16 || type == U_EMR_POLYBEZIERTO16;
        Points(28, Get<uint32_t>(24), small, pts);
        if (!ok || pts.empty())
            break;
        if (type == U_EMR_POLYBEZIERTO || type == U_EMR_POLYBEZIERTO16) {
            std::vector<PointD> all{st.cur};
            all.insert(all.end(), pts.begin(), pts.end());
            std::vector<PointD> flat;
            flat.push_back(st.cur);
            Flatten(all, 1, flat, Total());
            // LinesFromCurrent puts st.cur in front again, so the start point is taken out here.
            flat.erase(flat.begin());
            LinesFromCurrent(flat);
            st.cur = pts.back();
        } else {
            LinesFromCurrent(pts);
        }
        break;
    }
    case U_EMR_POLYPOLYLINE:
    case U_EMR_POLYPOLYLINE16:
    case U_EMR_POLYPOLYGON:
    case U_EMR_POLYPOLYGON16: {
        const bool small = type == U_EMR_POLYPOLYLINE16 || type == U_EMR_POLYPOLYGON16;
        const bool polygon = type == U_EMR_POLYPOLYGON || type == U_EMR_POLYPOLYGON16;
        const uint32_t nPolys = Get<uint32_t>(24), nPoints = Get<uint32_t>(28);
        // Once the count table is known to fit, 4 * nPolys is below the record size and the 32-bit
        // sum in ptOff cannot wrap.
        if (!ok || !Has(32, 4ull * nPolys))
            break;
        const uint32_t ptOff = 32 + 4 * nPolys;
        Points(ptOff, nPoints, small, pts);
        if (!ok)
            break;
        std::vector<tagFigure> figs;
        uint64_t at = 0;
        for (uint32_t i = 0; i < nPolys; ++i) {
            const uint32_t c = Rd<uint32_t>(rec, 32 + 4 * i);
            // at never exceeds nPoints, so the subtraction stays at or above zero. One count that
            // is too large drops the whole record, because Shape is called after the loop and just
            // when ok still holds.
            if (c > nPoints - at) {
                ok = false;
                break;
            }
            std::vector<PointD> one(pts.begin() + static_cast<ptrdiff_t>(at), pts.begin() + static_cast<ptrdiff_t>(at + c));
            at += c;
            figs.push_back({ToDest(one), polygon});
        }
        if (ok)
            Shape(std::move(figs), polygon, true);
        break;
    }
    case U_EMR_SETWINDOWEXTEX:
    case U_EMR_SETVIEWPORTEXTEX: {
        const int32_t cx = Get<int32_t>(8), cy = Get<int32_t>(12);
        if (!ok || cx == 0 || cy == 0) {
            ok = false;
            break;
        }
        // Extents have a meaning in the two scalable modes alone; elsewhere the record is valid
        // but without effect.
        if (st.mapMode != kMM_ISOTROPIC && st.mapMode != kMM_ANISOTROPIC)
            break;
        (type == U_EMR_SETWINDOWEXTEX ? st.wex : st.vex) = cx;
        (type == U_EMR_SETWINDOWEXTEX ? st.wey : st.vey) = cy;
        break;
    }
    case U_EMR_SETWINDOWORGEX:
        st.wox = Get<int32_t>(8);
        st.woy = Get<int32_t>(12);
        break;
    case U_EMR_SETVIEWPORTORGEX:
        st.vox = Get<int32_t>(8);
        st.voy = Get<int32_t>(12);
        break;
    case U_EMR_SCALEVIEWPORTEXTEX:
    case U_EMR_SCALEWINDOWEXTEX: {
        const int32_t xn = Get<int32_t>(8), xd = Get<int32_t>(12), yn = Get<int32_t>(16), yd = Get<int32_t>(20);
        if (!ok || xn == 0 || xd == 0 || yn == 0 || yd == 0) {
            ok = false;
            break;
        }
        double& ex = type == U_EMR_SCALEWINDOWEXTEX ? st.wex : st.vex;
        double& ey = type == U_EMR_SCALEWINDOWEXTEX ? st.wey : st.vey;
        const double nx = ex * xn / xd, ny = ey * yn / yd;
        // Both results are tested before either is stored, so a refused record leaves the old
        // extents whole.
        if (nx == 0 || ny == 0 || !std::isfinite(nx) || !std::isfinite(ny)) {
            ok = false;
            break;
        }
        ex = nx;
        ey = ny;
        break;
    }
    case U_EMR_SETMAPMODE: {
        const uint32_t m = Get<uint32_t>(8);
        if (m < kMM_TEXT || m > kMM_ANISOTROPIC) {
            ok = false;
            break;
        }
        st.mapMode = m;
        // Leaving the scalable modes puts the extents back to 1, so a later switch into them
        // starts at one to one. Switching between the two keeps the extents.
        if (m != kMM_ISOTROPIC && m != kMM_ANISOTROPIC) {
            st.wex = st.wey = st.vex = st.vey = 1;
        }
        break;
    }
    case U_EMR_SETBKMODE: st.bkOpaque = Get<uint32_t>(8) == static_cast<uint32_t>(OPAQUE); break;
    case U_EMR_SETPOLYFILLMODE: st.winding = Get<uint32_t>(8) == 2; break;
    case U_EMR_SETTEXTALIGN: st.align = Get<uint32_t>(8); break;
    case U_EMR_SETTEXTCOLOR: st.text = Get<uint32_t>(8) & 0xFFFFFF; break;
    case U_EMR_SETBKCOLOR: st.bk = Get<uint32_t>(8) & 0xFFFFFF; break;
    case U_EMR_MOVETOEX:
        st.cur = {double(Get<int32_t>(8)), double(Get<int32_t>(12))};
        // Starts a new open figure of one point, which the following line records extend.
        if (inPath && ok)
            path.push_back({ToDest({st.cur}), false});
        break;
    case U_EMR_LINETO: {
        const PointD p{double(Get<int32_t>(8)), double(Get<int32_t>(12))};
        if (ok)
            LinesFromCurrent({p});
        break;
    }
    case U_EMR_SAVEDC:
        // Each saved state is a full copy, so the depth is limited to bound memory.
        if (saved.size() >= static_cast<size_t>(kMetafileMaxSaveDepth)) {
            ok = false;
            break;
        }
        saved.push_back(st);
        break;
    case U_EMR_RESTOREDC: {
        const int32_t n = Get<int32_t>(8);
        // Signed, so that depth + n may go below zero and be refused. With three states saved, n =
        // -1 gives index 2, the latest, and n = 1 gives index 0, the first.
        const int64_t depth = static_cast<int64_t>(saved.size());
        // Relative (n < 0) or absolute (n > 0, the n-th saved state).
        const int64_t target = n < 0 ? depth + n : static_cast<int64_t>(n) - 1;
        if (!ok || n == 0 || target < 0 || target >= depth) {
            ok = false;
            break;
        }
        st = saved[static_cast<size_t>(target)];
        // Drops the restored state as well as those saved after it, so each saved state can be
        // restored once.
        saved.resize(static_cast<size_t>(target));
        break;
    }
    case U_EMR_SETWORLDTRANSFORM:
    case U_EMR_MODIFYWORLDTRANSFORM: {
        Affine x;
        x.a = Get<float>(8);
        x.b = Get<float>(12);
        x.c = Get<float>(16);
        x.d = Get<float>(20);
        x.e = Get<float>(24);
        x.f = Get<float>(28);
        // Setting the transform is treated as modifying it with mode 4, which replaces the old
        // one.
        const uint32_t mode = type == U_EMR_SETWORLDTRANSFORM ? 4 : Get<uint32_t>(32);
        if (!ok)
            break;
        // Handled before the checks on the matrix, since the identity mode does not use its
        // values.
        if (mode == 1) {  // MWT_IDENTITY
            st.world = Affine{};
            break;
        }
        // A determinant of zero would squash the drawing to a line or a point, so such a matrix is
        // refused.
        const double det = x.a * x.d - x.b * x.c;
        if (!std::isfinite(x.a) || !std::isfinite(x.b) || !std::isfinite(x.c) || !std::isfinite(x.d) ||
            !std::isfinite(x.e) || !std::isfinite(x.f) || !std::isfinite(det) || det == 0) {
            ok = false;
            break;
        }
        Affine r;
        if (mode == 2)  // MWT_LEFTMULTIPLY: the new one applies first
            r = st.world.After(x);
        else if (mode == 3)
            r = x.After(st.world);
        else if (mode == 4)
            r = x;
        else {
            ok = false;
            break;
        }
        // Two acceptable matrices can still multiply to something that overflows or vanishes, so
        // the product is tested too. On failure the old transform stays.
        const double rdet = r.a * r.d - r.b * r.c;
        if (!std::isfinite(r.a) || !std::isfinite(r.d) || !std::isfinite(r.e) || !std::isfinite(r.f) ||
            !std::isfinite(rdet) || rdet == 0) {
            ok = false;
            break;
        }
        st.world = r;
        break;
    }
    case U_EMR_SELECTOBJECT: Select(Get<uint32_t>(8)); break;
    case U_EMR_DELETEOBJECT: {
        Obj* o = Slot(Get<uint32_t>(8));
        // Resets the slot to None; a later select of it counts as bad until something is created
        // there again.
        if (o)
            *o = Obj{};
        break;
    }
    case U_EMR_CREATEPEN: {
        Obj* o = Slot(Get<uint32_t>(8));
        const uint32_t style = Get<uint32_t>(12);
        const int32_t width = Get<int32_t>(16);
        // The pen width is stored as a point, whose y part at offset 20 is not used; the colour
        // follows it.
        const COLORREF colour = Get<uint32_t>(24);
        if (!o || !ok)
            break;
        o->kind = ObjKind::Pen;
        o->pen = {style, double(std::abs(width)), colour, width <= 1};
        break;
    }
    case U_EMR_EXTCREATEPEN: {
        Obj* o = Slot(Get<uint32_t>(8));
        const uint32_t style = Get<uint32_t>(28), width = Get<uint32_t>(32), brushStyle = Get<uint32_t>(36);
        const COLORREF colour = Get<uint32_t>(40);
        if (!o || !ok)
            break;
        o->kind = ObjKind::Pen;
        const bool geometric = (style & PS_TYPE_MASK) == PS_GEOMETRIC;
        // A null brush makes the pen invisible whatever its style. The width counts for geometric
        // pens wider than 1; the others are drawn thin.
        o->pen = {brushStyle == BS_NULL ? PS_NULL : style, double(width), colour, !geometric || width <= 1};
        break;
    }
    case U_EMR_CREATEBRUSHINDIRECT: {
        Obj* o = Slot(Get<uint32_t>(8));
        const uint32_t style = Get<uint32_t>(12);
        const COLORREF colour = Get<uint32_t>(16);
        const uint32_t hatch = Get<uint32_t>(20);
        if (!o || !ok)
            break;
        o->kind = ObjKind::Brush;
        // Stored as read and then corrected below: an unknown hatch becomes a solid fill of the
        // same colour, and an unsupported style becomes a null brush.
        o->brush = {style, colour, static_cast<int>(hatch)};
        if (style == BS_HATCHED && hatch > static_cast<uint32_t>(HS_DIAGCROSS))
            o->brush.style = BS_SOLID;
        else if (style != BS_SOLID && style != BS_NULL && style != BS_HATCHED)
            o->brush.style = BS_NULL;  // patterns are not drawn
        break;
    }
    case U_EMR_CREATEMONOBRUSH:
    case U_EMR_CREATEDIBPATTERNBRUSHPT:
    case U_EMR_CREATEPALETTE:
    case U_EMR_CREATECOLORSPACE:
    case U_EMR_CREATECOLORSPACEW: {
        Obj* o = Slot(Get<uint32_t>(8));
        if (o) {
            *o = Obj{};
            // The slot is marked as taken although nothing can be drawn with it, so selecting the
            // object later is not counted as a bad record.
            o->kind = type == U_EMR_CREATEMONOBRUSH || type == U_EMR_CREATEDIBPATTERNBRUSHPT ? ObjKind::Brush
                                                                                              : ObjKind::Other;
            o->brush.style = BS_NULL;
        }
        break;
    }
    case U_EMR_EXTCREATEFONTINDIRECTW: {
        Obj* o = Slot(Get<uint32_t>(8));
        // The font description begins at byte 12 and is 92 bytes long: 28 bytes of fields, then 32
        // UTF-16 units of face name. This one test covers all the direct reads below.
        if (!o || !Has(12, 92))
            break;
        Font f;
        f.height = Rd<int32_t>(rec, 12);
        f.escapement = Rd<int32_t>(rec, 20);
        f.weight = Rd<int32_t>(rec, 28);
        f.italic = rec[32] != 0;
        f.underline = rec[33] != 0;
        f.strikeOut = rec[34] != 0;
        size_t n = 0;
        // The name may fill all 32 units without a terminating null, hence the limit.
        while (n < 32 && Rd<uint16_t>(rec, 40 + 2 * n) != 0)
            ++n;
        f.face = Utf8(FromUtf16(rec + 40, n));
        // The most negative integer has no positive counterpart, so the default height replaces
        // it.
        if (f.height == INT32_MIN)
            f.height = -16;
        o->kind = ObjKind::Font;
        o->font = f;
        break;
    }
    case U_EMR_RECTANGLE:
    case U_EMR_ROUNDRECT:
    case U_EMR_ELLIPSE: {
        const double l = Get<int32_t>(8), t = Get<int32_t>(12), r = Get<int32_t>(16), b = Get<int32_t>(20);
        if (!ok)
            break;
        if (type == U_EMR_ELLIPSE)
            Shape1(EllipsePoints(l, t, r, b), true, true, true);
        else
            Shape1({{l, t}, {r, t}, {r, b}, {l, b}}, true, true, true);
        break;
    }
    case U_EMR_SETPIXELV: {
        const double x = Get<int32_t>(8), y = Get<int32_t>(12);
        const COLORREF c = Get<uint32_t>(16);
        // The pixel is a square of one logical unit, so it grows and shrinks with the transform.
        if (ok)
            FillRectWith(x, y, 1, 1, tagPaint{false, 0, c & 0xFFFFFF, 0, false});
        break;
    }
    case U_EMR_BEGINPATH:
        inPath = true;
        path.clear();
        break;
    // The figures stay in path until a fill or stroke record uses them or a new or aborted path
    // clears them.
    case U_EMR_ENDPATH: inPath = false; break;
    case U_EMR_ABORTPATH:
        inPath = false;
        path.clear();
        break;
    case U_EMR_CLOSEFIGURE:
        if (!path.empty())
            path.back().closed = true;
        break;
    case U_EMR_FILLPATH:
    case U_EMR_STROKEPATH:
    case U_EMR_STROKEANDFILLPATH: {
        // A path that is still open or empty draws nothing and is not counted as bad.
        if (inPath || path.empty())
            break;
        if (type != U_EMR_STROKEPATH && HasBrush()) {
            // Filling needs closed figures, but the stroke below must leave open ones open, so a
            // copy is closed.
            std::vector<tagFigure> closed = path;
            for (auto& f : closed)
                f.closed = true;
            sink->Fill(closed, st.winding, PaintOf());
        }
        if (type != U_EMR_FILLPATH && HasPen())
            sink->Stroke(path, StrokeOf());
        // Filling or stroking uses the path up; a second such record finds it empty.
        path.clear();
        break;
    }
    case U_EMR_EXTTEXTOUTW: {
        const int32_t x = Get<int32_t>(36), y = Get<int32_t>(40);
        const uint32_t nChars = Get<uint32_t>(44), offString = Get<uint32_t>(48);
        // The whole string must lie inside the record even when it is cut to kMaxTextChars below,
        // because FromUtf16 reads without checks.
        if (!ok || !Has(offString, 2ull * nChars) || inPath)
            break;
        const std::u32string text = FromUtf16(rec + offString, std::min<uint32_t>(nChars, kMaxTextChars));
        const Affine t = Total();
        tagFont font;
        // The text height follows the vertical scale. Under a quarter turn t.d is zero, and the
        // mean scale takes its place.
        const double scale = std::fabs(t.d) > 0 ? std::fabs(t.d) : t.Scale();
        const double hpx = st.font.height * scale;
        // Heights below 1 or above the limit are skipped without counting as bad: 16 units at
        // scale 0.05 are 0.8 pixels. fabs is needed because the height is often negative.
        if (!std::isfinite(hpx) || std::fabs(hpx) > kMaxTextPixels || std::fabs(hpx) < 1)
            break;
        font.height = hpx;
        font.weight = st.font.weight;
        font.italic = st.font.italic;
        font.underline = st.font.underline;
        font.strikeOut = st.font.strikeOut;
        // The record holds tenths of a degree, so 900 becomes 90.
        font.escapement = st.font.escapement / 10.0;
        font.face = st.font.face;
        sink->Text(text, Clamp(t.Apply(x, y)), font, st.align, st.text);
        break;
    }
    case U_EMR_STRETCHDIBITS: {
        const int32_t xd = Get<int32_t>(24), yd = Get<int32_t>(28), xs = Get<int32_t>(32), ys = Get<int32_t>(36);
        const int32_t ws = Get<int32_t>(40), hs = Get<int32_t>(44);
        const uint32_t offBmi = Get<uint32_t>(48), cbBmi = Get<uint32_t>(52), offBits = Get<uint32_t>(56),
                       cbBits = Get<uint32_t>(60), usage = Get<uint32_t>(64), rop = Get<uint32_t>(68);
        const int32_t wd = Get<int32_t>(72), hd = Get<int32_t>(76);
        // Other raster operations and palette-indexed colours are passed over without counting as
        // bad.
        if (!ok || usage != DIB_RGB_COLORS || rop != SRCCOPY)
            break;
        std::vector<uint32_t> px;
        if (Dib(offBmi, cbBmi, offBits, cbBits, xs, ys, ws, hs, px))
            Picture(xd, yd, wd, hd, ws, hs, px);
        break;
    }
    case U_EMR_BITBLT:
    case U_EMR_STRETCHBLT: {
        const int32_t xd = Get<int32_t>(24), yd = Get<int32_t>(28), wd = Get<int32_t>(32), hd = Get<int32_t>(36);
        const uint32_t rop = Get<uint32_t>(40);
        const int32_t xs = Get<int32_t>(44), ys = Get<int32_t>(48);
        const uint32_t usage = Get<uint32_t>(80), offBmi = Get<uint32_t>(84), cbBmi = Get<uint32_t>(88),
                       offBits = Get<uint32_t>(92), cbBits = Get<uint32_t>(96);
        // BITBLT carries no source size, since it copies one to one; STRETCHBLT adds its own in
        // two further fields.
        int32_t ws = wd, hs = hd;
        if (type == U_EMR_STRETCHBLT) {
            ws = Get<int32_t>(100);
            hs = Get<int32_t>(104);
        }
        if (!ok)
            break;
        // Without a bitmap, the record can still fill its rectangle with the brush, black or
        // white. Other operations draw nothing here.
        if (cbBmi == 0) {
            if (rop == PATCOPY && HasBrush())
                FillRectWith(xd, yd, wd, hd, PaintOf());
            else if (rop == BLACKNESS || rop == WHITENESS)
                FillRectWith(xd, yd, wd, hd, tagPaint{false, 0, rop == BLACKNESS ? 0u : 0xFFFFFFu, 0, false});
            break;
        }
        if (usage != DIB_RGB_COLORS || rop != SRCCOPY)
            break;
        std::vector<uint32_t> px;
        if (Dib(offBmi, cbBmi, offBits, cbBits, xs, ys, ws, hs, px))
            Picture(xd, yd, wd, hd, ws, hs, px);
        break;
    }
    default:
        break;  // header, EOF, clipping, palettes, comments and the rest
    }
    // Counts the record once, however many of its checks failed. What was drawn or set before the
    // failure is not undone.
    if (!ok)
        ++*pBad;
}

}  // namespace Metafile

// ---------------------------------------------------------------------------
// Entry points

HENHMETAFILE SetEnhMetaFileBits(uint32_t nSize, const uint8_t* pb)
{
    return Metafile::Create(pb, nSize);
}

uint32_t GetEnhMetaFileBits(HENHMETAFILE h, uint32_t nSize, uint8_t* pb)
{
    // The local shared pointer keeps the bytes alive during the copy, even if another thread
    // deletes the handle meanwhile.
    const auto mf = Metafile::Find(h);
    if (!mf)
        return 0;
    const auto n = static_cast<uint32_t>(mf->bytes.size());
    // Asking with a null buffer gives the size needed. A buffer that is too small gets nothing and
    // the result is 0, never a partial copy.
    if (!pb)
        return n;
    if (nSize < n)
        return 0;
    std::memcpy(pb, mf->bytes.data(), n);
    return n;
}

uint32_t GetEnhMetaFileHeader(HENHMETAFILE h, uint32_t nSize, ENHMETAHEADER* pHeader)
{
    const auto mf = Metafile::Find(h);
    if (!mf)
        return 0;
    if (!pHeader)
        return sizeof(ENHMETAHEADER);
    // Unlike the bits, the header may be copied in part: a caller with a smaller structure gets
    // its front and the number of bytes written.
    const uint32_t n = std::min<uint32_t>(nSize, sizeof(ENHMETAHEADER));
    std::memcpy(pHeader, &mf->header, n);
    return n;
}

// Gives the frame in reference pixels, converted from units of 0.01 mm: a width of 2540 at 96
// pixels per inch is 96. The constructor of XPlayer falls back to the bounds for an empty frame;
// here an empty frame gives a size of zero and still returns true.
bool GetEnhMetaFileFrameSize(HENHMETAFILE h, double* pWidth, double* pHeight)
{
    const auto mf = Metafile::Find(h);
    if (!mf || !pWidth || !pHeight)
        return false;
    const ENHMETAHEADER& hd = mf->header;
    const double px = hd.szlMillimeters.cx > 0 && hd.szlDevice.cx > 0 ? double(hd.szlDevice.cx) / hd.szlMillimeters.cx
                                                                       : 96 / 25.4;
    const double py = hd.szlMillimeters.cy > 0 && hd.szlDevice.cy > 0 ? double(hd.szlDevice.cy) / hd.szlMillimeters.cy
                                                                       : 96 / 25.4;
    *pWidth = (double(hd.rclFrame.right) - hd.rclFrame.left) * px / 100;
    *pHeight = (double(hd.rclFrame.bottom) - hd.rclFrame.top) * py / 100;
    return true;
}

bool DeleteEnhMetaFile(HENHMETAFILE h)
{
    // Removes the table's reference. Players created earlier hold their own and can finish.
    return h && Metafile::XMetafileTable::Get().Remove(h);
}

void SetMetafileLog(MetafileLogProc pProc)
{
    // Takes effect with the next message, for all threads. Null silences the log.
    Metafile::g_log.store(pProc);
}

}  // namespace Veltrane::QOV::Platform
