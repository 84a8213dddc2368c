// Placeable WMF pictures turned into EMF records for the one interpreter.
#include "platform/gdi/PlatformGdiMetafileImpl.h"

#include "platform/gdi/PlatformGdiBlit.h"
#include "platform/gdi/PlatformGdiText.h"

#include <uemf.h>
#include <uwmf.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace Veltrane::QOV::Platform {

namespace {

using namespace Metafile;

// Rewrites a placeable WMF as an EMF in memory, so that one interpreter plays both. It checks the
// headers, writes an EMF header and a mapping onto the picture's box, walks the WMF records and
// translates those it knows, then patches the totals and hands the bytes to Create for the handle.
// A writer keeps record sizes and the count, while a table of slots tracks objects, since WMF
// numbers them implicitly and EMF by explicit index. A record size that does not fit ends the
// walk, and what was converted before it is kept.
constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
// A WMF record's header: its size in 16-bit words and its function.
constexpr uint32_t kWmfRecordHeader = 6;

// Copies the bytes out, because a field need not be aligned for T. No bounds are checked here: the
// caller must know that off + sizeof(T) lies inside the buffer.
template <class T>
T Rd(const uint8_t* p, size_t off) noexcept
{
    T v;
    std::memcpy(&v, p + off, sizeof v);
    return v;
}

// Builds EMF records back to back in one buffer. One record can be open at a time, because End
// finds its start through m_at; Rec1 and Rec2 open and close their own, so they must not be called
// between Begin and End.
class XEmfWriter {
public:
    size_t Begin(uint32_t type)
    {
        m_at = m_b.size();
        Put32(type);
        // Holds the place of the record's size, which End fills in.
        Put32(0);
        return m_at;
    }
    void End()
    {
        // EMF records are multiples of 4 bytes long and the padding counts towards the size: 8
        // bytes of type and size with 6 of payload make 14, padded to 16.
        while (m_b.size() % 4)
            m_b.push_back(0);
        const auto n = static_cast<uint32_t>(m_b.size() - m_at);
        std::memcpy(m_b.data() + m_at + 4, &n, 4);
        ++m_nRecords;
    }
    void Put32(uint32_t v) { PutBytes(&v, 4); }
    void PutI32(int32_t v) { PutBytes(&v, 4); }
    void Put16(uint16_t v) { PutBytes(&v, 2); }
    void PutBytes(const void* p, size_t n)
    {
        const auto* q = static_cast<const uint8_t*>(p);
        m_b.insert(m_b.end(), q, q + n);
    }
    void Rec1(uint32_t type, uint32_t v)
    {
        Begin(type);
        Put32(v);
        End();
    }
    void Rec2(uint32_t type, int32_t a, int32_t b)
    {
        Begin(type);
        PutI32(a);
        PutI32(b);
        End();
    }
    // Writes the smallest rectangle around x, y pairs, edges included: (3, 5) and (-2, 9) give -2,
    // 5, 3, 9. Without points it is 0, 0, -1, -1, an empty rectangle whose right lies before its
    // left.
    void Bounds(const std::vector<int16_t>& xy)
    {
        int32_t l = 0, t = 0, r = -1, b = -1;
        for (size_t i = 0; i + 1 < xy.size(); i += 2) {
            if (i == 0) {
                l = r = xy[0];
                t = b = xy[1];
            }
            l = std::min<int32_t>(l, xy[i]);
            r = std::max<int32_t>(r, xy[i]);
            t = std::min<int32_t>(t, xy[i + 1]);
            b = std::max<int32_t>(b, xy[i + 1]);
        }
        PutI32(l);
        PutI32(t);
        PutI32(r);
        PutI32(b);
    }
    // Lets callers append padding and patch fields directly. Bytes added to an open record this
    // way still count, since End measures the buffer.
    std::vector<uint8_t>& Bytes() { return m_b; }
    uint32_t Records() const { return m_nRecords; }

private:
    std::vector<uint8_t> m_b;
    size_t m_at = 0;
    uint32_t m_nRecords = 0;
};

// One WMF record, its size checked: reads within it only.
struct WmfRec {
    const uint8_t* p;
    uint32_t size;
    // Stays false once a read has failed, so a case can read several fields and test once
    // afterwards.
    bool ok = true;
    template <class T>
    T Get(uint32_t off)
    {
        // A read past the end yields zero without touching the memory there.
        if (off + sizeof(T) > size) {
            ok = false;
            return T{};
        }
        return Rd<T>(p, off);
    }
};

// Writes one text record at (x, y): 76 fixed bytes, the string in UTF-16, then the advances.
void PutText(XEmfWriter& w, int32_t x, int32_t y, const std::u32string& text)
{
    std::vector<uint16_t> u16;
    for (char32_t c : text) {
        // Characters beyond 16 bits become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which
        // gives 0xD83D and 0xDE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            u16.push_back(static_cast<uint16_t>(0xD800 + (c >> 10)));
            u16.push_back(static_cast<uint16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            u16.push_back(static_cast<uint16_t>(c));
        }
    }
    const auto n = static_cast<uint32_t>(u16.size());
    // Padded to 4 bytes so that the advances start aligned: 3 units take 6 bytes, padded to 8,
    // which puts the advances at 84.
    const uint32_t strBytes = (2 * n + 3) & ~3u;
    w.Begin(U_EMR_EXTTEXTOUTW);
    w.PutI32(0), w.PutI32(0), w.PutI32(-1), w.PutI32(-1);  // bounds
    w.Put32(1);                                          // GM_COMPATIBLE
    float one = 1;
    w.PutBytes(&one, 4);
    w.PutBytes(&one, 4);
    w.PutI32(x);
    w.PutI32(y);
    w.Put32(n);
    // Offsets count from the start of the record: 8 bytes of type and size, 16 of bounds, 12 of
    // mode and scales and 40 of text fields make 76.
    w.Put32(76);  // string offset
    w.Put32(0);   // options
    w.PutI32(0), w.PutI32(0), w.PutI32(-1), w.PutI32(-1);
    w.Put32(76 + strBytes);  // advances offset
    w.PutBytes(u16.data(), 2 * n);
    for (uint32_t i = 2 * n; i < strBytes; ++i)
        w.Bytes().push_back(0);
    // One 32-bit advance for each UTF-16 unit, so a surrogate pair takes two.
    for (uint32_t i = 0; i < n; ++i)
        w.Put32(0);
    w.End();
}

// A packed DIB at `off` of the record, to the end of it: header and colours,
// then the bits.
void PutStretchDib(XEmfWriter& w, WmfRec& r, uint32_t off, int32_t xd, int32_t yd, int32_t wd, int32_t hd, int32_t xs,
                   int32_t ys, int32_t ws, int32_t hs, uint32_t rop)
{
    // The header fields read below lie in the first 40 bytes, so these have to be present before
    // anything is looked at.
    if (off + 40 > r.size) {
        r.ok = false;
        return;
    }
    const uint8_t* dib = r.p + off;
    const uint32_t dibBytes = r.size - off;
    const uint32_t biSize = Rd<uint32_t>(dib, 0), clrUsed = Rd<uint32_t>(dib, 32);
    const uint16_t bpp = Rd<uint16_t>(dib, 14);
    // Up to 8 bits per pixel, a colour count of zero means the full table: 8 bits give 256 entries
    // and 40 + 4 * 256 = 1064 bytes before the pixels.
    uint64_t colours = bpp <= 8 ? (clrUsed ? clrUsed : (1u << std::min<uint16_t>(bpp, 8))) : 0;
    // Kept in 64 bits, because a very large clrUsed would wrap a 32-bit product and pass the size
    // test.
    const uint64_t headBytes = uint64_t(biSize) + 4 * colours;
    if (biSize < 40 || headBytes > dibBytes) {
        r.ok = false;
        return;
    }
    // The checks all come before Begin, so a refused bitmap leaves no half-written record behind.
    w.Begin(U_EMR_STRETCHDIBITS);
    w.PutI32(xd), w.PutI32(yd), w.PutI32(xd + wd), w.PutI32(yd + hd);
    w.PutI32(xd);
    w.PutI32(yd);
    w.PutI32(xs);
    w.PutI32(ys);
    w.PutI32(ws);
    w.PutI32(hs);
    // The fixed part takes 80 bytes, the header with its colours follows, then the pixels: with
    // 1064 header bytes the pixels start at 1144.
    w.Put32(80);
    w.Put32(static_cast<uint32_t>(headBytes));
    w.Put32(80 + static_cast<uint32_t>(headBytes));
    w.Put32(dibBytes - static_cast<uint32_t>(headBytes));
    w.Put32(DIB_RGB_COLORS);
    w.Put32(rop);
    w.PutI32(wd);
    w.PutI32(hd);
    // Header, colours and pixels already lie in this order, so a single copy serves both offsets.
    w.PutBytes(dib, dibBytes);
    w.End();
}

}  // namespace

// Returns 0 when the size, the headers or the box are unusable, or when Create refuses the result.
// Damaged records inside the picture are logged and do not fail the call by themselves.
HENHMETAFILE SetWinMetaFileBitsPlaceable(uint32_t nSize, const uint8_t* pb)
{
    // The placeable header takes 22 bytes and the WMF header 18, so nothing shorter can hold both.
    if (!pb || nSize < 22 + 18 || nSize > kMetafileMaxBytes) {
        Log("metafile: %u bytes are not a placeable WMF", nSize);
        return 0;
    }
    const char* const contents = reinterpret_cast<const char*>(pb);
    const char* const blimit = contents + nSize;
    U_WMRPLACEABLE placeable{};
    U_WMRHEADER header{};
    const int headBytes = wmfheader_get(contents, blimit, &placeable, &header);
    if (headBytes <= 0 || placeable.Key != kPlaceableKey || static_cast<uint32_t>(headBytes) > nSize) {
        Log("metafile: no placeable WMF header");
        return 0;
    }
    int32_t l = placeable.Dst.left, t = placeable.Dst.top, r = placeable.Dst.right, b = placeable.Dst.bottom;
    // A box given back to front is put in order, so that the extents below are positive.
    if (l > r)
        std::swap(l, r);
    if (t > b)
        std::swap(t, b);
    // A resolution of zero would divide by zero below; it is taken as 1440 units per inch, a
    // twentieth of a point each.
    const int32_t inch = placeable.Inch ? placeable.Inch : 1440;
    if (r == l || b == t) {
        Log("metafile: the placeable WMF's box is empty");
        return 0;
    }
    const uint32_t nObjects = header.nObjects;

    XEmfWriter w;
    // The header: one reference pixel per WMF unit, the frame the box.
    w.Begin(U_EMR_HEADER);
    // Bounds include their last pixel, hence the - 1. The frame is in hundredths of a millimetre:
    // 2880 units at 1440 per inch give 2880 * 2540 / 1440 = 5080, or 50.8 mm.
    w.PutI32(l), w.PutI32(t), w.PutI32(r - 1), w.PutI32(b - 1);
    w.PutI32(static_cast<int32_t>(int64_t(l) * 2540 / inch)), w.PutI32(static_cast<int32_t>(int64_t(t) * 2540 / inch));
    w.PutI32(static_cast<int32_t>(int64_t(r) * 2540 / inch)), w.PutI32(static_cast<int32_t>(int64_t(b) * 2540 / inch));
    w.Put32(ENHMETA_SIGNATURE);
    w.Put32(0x10000);
    w.Put32(0);  // bytes, patched
    w.Put32(0);  // records, patched
    // One more than the WMF objects, since EMF index 0 stands for the metafile itself. The cap
    // matters at 65535 objects, where the sum would become 0 in 16 bits.
    w.Put16(static_cast<uint16_t>(std::min<uint32_t>(nObjects + 1, 0xFFFF)));
    w.Put16(0);
    w.Put32(0), w.Put32(0), w.Put32(0);
    // The reference device is ten inches wide and high: inch * 10 pixels over 254 mm make one
    // pixel per WMF unit. The last pair of the header repeats the size in micrometres.
    w.PutI32(inch * 10), w.PutI32(inch * 10);
    w.PutI32(254), w.PutI32(254);
    w.Put32(0), w.Put32(0), w.Put32(0);
    w.PutI32(254000), w.PutI32(254000);
    w.End();
    w.Rec1(U_EMR_SETMAPMODE, 8);  // MM_ANISOTROPIC: the file's window maps onto the box
    // Window and viewport start out equal, so a file that sets neither draws one to one. If it
    // sets a window 2000 wide over a box 1000 wide, its units shrink to half and the picture still
    // fills the box.
    w.Rec2(U_EMR_SETWINDOWORGEX, l, t);
    w.Rec2(U_EMR_SETWINDOWEXTEX, r - l, b - t);
    w.Rec2(U_EMR_SETVIEWPORTORGEX, l, t);
    w.Rec2(U_EMR_SETVIEWPORTEXTEX, r - l, b - t);

    // WMF objects take the lowest free slot; slot i is EMF object i + 1.
    enum class Slot : uint8_t { Free, Drawn, Other };
    std::vector<Slot> slots(nObjects, Slot::Free);
    // Gives the EMF index of the lowest free slot, or -1 when the table is full. After a brush, a
    // palette and a pen the slots 0 to 2 are taken; if the palette is deleted, the next object
    // gets slot 1 and so EMF index 2.
    auto takeSlot = [&](Slot kind) -> int64_t {
        for (size_t i = 0; i < slots.size(); ++i)
            if (slots[i] == Slot::Free) {
                slots[i] = kind;
                return static_cast<int64_t>(i) + 1;
            }
        return -1;
    };

    uint32_t off = static_cast<uint32_t>(headBytes);
    uint32_t nBad = 0;
    // A record is accepted only if it fits into what is left, so off never passes nSize and nSize
    // - off cannot wrap. The minimum of 6 bytes keeps the loop moving.
    while (off < nSize) {
        // libuemf reads a record's header before it checks it against the
        // limit: the whole header and the size it claims must lie inside.
        if (nSize - off < kWmfRecordHeader ||
            2 * uint64_t(Rd<uint32_t>(pb, off)) > nSize - off) {
            Log("metafile: WMF record at byte %u runs past the end; the picture ends before it", off);
            break;
        }
        const size_t recBytes = U_WMRRECSAFE_get(contents + off, blimit);
        if (recBytes < kWmfRecordHeader || recBytes > nSize - off) {
            Log("metafile: WMF record at byte %u has a bad size; the picture ends before it", off);
            break;
        }
        WmfRec rec{pb + off, static_cast<uint32_t>(recBytes)};
        // Advanced before the switch, so that leaving a case early still goes on with the next
        // record.
        off += static_cast<uint32_t>(recBytes);
        // The low byte of the function word identifies the record: a line, 0x0213, is matched as
        // 0x13.
        const uint8_t type = rec.p[4];
        if (type == U_WMR_EOF)
            break;
        switch (type) {
        case U_WMR_SETBKCOLOR: w.Rec1(U_EMR_SETBKCOLOR, rec.Get<uint32_t>(6)); break;
        case U_WMR_SETTEXTCOLOR: w.Rec1(U_EMR_SETTEXTCOLOR, rec.Get<uint32_t>(6)); break;
        case U_WMR_SETBKMODE: w.Rec1(U_EMR_SETBKMODE, rec.Get<uint16_t>(6)); break;
        case U_WMR_SETMAPMODE: w.Rec1(U_EMR_SETMAPMODE, rec.Get<uint16_t>(6)); break;
        case U_WMR_SETPOLYFILLMODE: w.Rec1(U_EMR_SETPOLYFILLMODE, rec.Get<uint16_t>(6)); break;
        case U_WMR_SETTEXTALIGN: w.Rec1(U_EMR_SETTEXTALIGN, rec.Get<uint16_t>(6)); break;
        case U_WMR_SETWINDOWORG:
        case U_WMR_SETWINDOWEXT:
        case U_WMR_SETVIEWPORTORG:
        case U_WMR_SETVIEWPORTEXT:
        case U_WMR_LINETO:
        case U_WMR_MOVETO: {
            // WMF stores parameters last to first, so y comes before x. They are read as signed
            // and then widened, which keeps negative origins and extents.
            const int16_t y = rec.Get<int16_t>(6), x = rec.Get<int16_t>(8);
            const uint32_t e = type == U_WMR_SETWINDOWORG     ? U_EMR_SETWINDOWORGEX
                               : type == U_WMR_SETWINDOWEXT   ? U_EMR_SETWINDOWEXTEX
                               : type == U_WMR_SETVIEWPORTORG ? U_EMR_SETVIEWPORTORGEX
                               : type == U_WMR_SETVIEWPORTEXT ? U_EMR_SETVIEWPORTEXTEX
                               : type == U_WMR_LINETO         ? U_EMR_LINETO
                                                              : U_EMR_MOVETOEX;
            if (rec.ok)
                w.Rec2(e, x, y);
            break;
        }
        case U_WMR_SCALEWINDOWEXT:
        case U_WMR_SCALEVIEWPORTEXT: {
            // Reversed here as well: the EMF record wants x before y and the multiplier before the
            // divisor.
            const int16_t yd = rec.Get<int16_t>(6), yn = rec.Get<int16_t>(8), xd = rec.Get<int16_t>(10),
                          xn = rec.Get<int16_t>(12);
            if (!rec.ok)
                break;
            w.Begin(type == U_WMR_SCALEWINDOWEXT ? U_EMR_SCALEWINDOWEXTEX : U_EMR_SCALEVIEWPORTEXTEX);
            w.PutI32(xn), w.PutI32(xd), w.PutI32(yn), w.PutI32(yd);
            w.End();
            break;
        }
        case U_WMR_RECTANGLE:
        case U_WMR_ELLIPSE:
        case U_WMR_ROUNDRECT: {
            // ROUNDRECT begins with the two sizes of its corners, which are stepped over; the
            // shape is written as a plain rectangle.
            const uint32_t at = type == U_WMR_ROUNDRECT ? 10 : 6;
            const int16_t bb = rec.Get<int16_t>(at), rr = rec.Get<int16_t>(at + 2), tt = rec.Get<int16_t>(at + 4),
                          ll = rec.Get<int16_t>(at + 6);
            if (!rec.ok)
                break;
            w.Begin(type == U_WMR_ELLIPSE ? U_EMR_ELLIPSE : U_EMR_RECTANGLE);
            w.PutI32(ll), w.PutI32(tt), w.PutI32(rr), w.PutI32(bb);
            w.End();
            break;
        }
        case U_WMR_SAVEDC:
            w.Begin(U_EMR_SAVEDC);
            w.End();
            break;
        case U_WMR_RESTOREDC: {
            // Widened as a signed number: -1, the latest saved state, must become 0xFFFFFFFF and
            // not 65535.
            const int16_t n = rec.Get<int16_t>(6);
            if (rec.ok)
                w.Rec1(U_EMR_RESTOREDC, static_cast<uint32_t>(static_cast<int32_t>(n)));
            break;
        }
        case U_WMR_SETPIXEL: {
            const uint32_t c = rec.Get<uint32_t>(6);
            const int16_t y = rec.Get<int16_t>(10), x = rec.Get<int16_t>(12);
            if (!rec.ok)
                break;
            w.Begin(U_EMR_SETPIXELV);
            w.PutI32(x), w.PutI32(y), w.Put32(c);
            w.End();
            break;
        }
        case U_WMR_POLYGON:
        case U_WMR_POLYLINE:
        case U_WMR_POLYPOLYGON: {
            // `at` is where the points begin: byte 8 after a single count, or behind the list of
            // counts. Two polygons put it at 8 + 2 * 2 = 12.
            uint32_t nPolys = 1, at = 8;
            std::vector<uint32_t> counts;
            if (type == U_WMR_POLYPOLYGON) {
                nPolys = rec.Get<uint16_t>(6);
                for (uint32_t i = 0; i < nPolys && rec.ok; ++i)
                    counts.push_back(rec.Get<uint16_t>(8 + 2 * i));
                at = 8 + 2 * nPolys;
            } else {
                const int16_t n = rec.Get<int16_t>(6);
                if (n < 0)
                    rec.ok = false;
                counts.push_back(static_cast<uint32_t>(std::max<int16_t>(n, 0)));
            }
            // Summed in 64 bits and tested before the points are allocated, so wrong counts cannot
            // ask for a huge buffer. Counts of 3 and 4 with `at` 12 need 12 + 4 * 7 = 40 bytes in
            // the record.
            uint64_t total = 0;
            for (uint32_t c : counts)
                total += c;
            if (!rec.ok || at + 4 * total > rec.size) {
                rec.ok = false;
                break;
            }
            // Both formats hold points as 16-bit x, y pairs, so they are copied unchanged.
            std::vector<int16_t> xy(2 * total);
            std::memcpy(xy.data(), rec.p + at, 4 * total);
            w.Begin(type == U_WMR_POLYGON ? U_EMR_POLYGON16 : type == U_WMR_POLYLINE ? U_EMR_POLYLINE16
                                                                                    : U_EMR_POLYPOLYGON16);
            w.Bounds(xy);
            if (type == U_WMR_POLYPOLYGON) {
                w.Put32(nPolys);
                w.Put32(static_cast<uint32_t>(total));
                for (uint32_t c : counts)
                    w.Put32(c);
            } else {
                w.Put32(static_cast<uint32_t>(total));
            }
            w.PutBytes(xy.data(), 4 * total);
            w.End();
            break;
        }
        case U_WMR_TEXTOUT: {
            const uint16_t n = rec.Get<uint16_t>(6);
            // The string is padded to an even length and the position follows it: n = 5 puts y at
            // 8 + 6 = 14 and x at 16. Because the position lies behind the string, reading it
            // successfully proves that the string is inside the record too.
            const uint32_t strAt = 8, after = strAt + ((n + 1u) & ~1u);
            const int16_t y = rec.Get<int16_t>(after), x = rec.Get<int16_t>(after + 2);
            if (!rec.ok)
                break;
            PutText(w, x, y, DecodeAnsiText(reinterpret_cast<const char*>(rec.p + strAt), n));
            break;
        }
        case U_WMR_EXTTEXTOUT: {
            const int16_t y = rec.Get<int16_t>(6), x = rec.Get<int16_t>(8);
            const int16_t n = rec.Get<int16_t>(10);
            const uint16_t opts = rec.Get<uint16_t>(12);
            // With either option set, a rectangle of 8 bytes comes before the string and moves it
            // from byte 14 to 22. The sign of n is tested before it is made unsigned, as -1 would
            // turn into a huge length.
            const uint32_t strAt = 14 + ((opts & (ETO_OPAQUE | ETO_CLIPPED)) ? 8 : 0);
            if (!rec.ok || n < 0 || strAt + static_cast<uint32_t>(n) > rec.size) {
                rec.ok = false;
                break;
            }
            PutText(w, x, y, DecodeAnsiText(reinterpret_cast<const char*>(rec.p + strAt), n));
            break;
        }
        case U_WMR_SELECTOBJECT:
        case U_WMR_DELETEOBJECT: {
            const uint16_t i = rec.Get<uint16_t>(6);
            if (!rec.ok || i >= slots.size() || slots[i] == Slot::Free) {
                rec.ok = false;
                break;
            }
            // A slot of kind Other has no EMF object, so nothing is written for it. Deleting it
            // still frees the slot, as the file's later numbering counts on that.
            if (slots[i] == Slot::Drawn)
                w.Rec1(type == U_WMR_SELECTOBJECT ? U_EMR_SELECTOBJECT : U_EMR_DELETEOBJECT, i + 1u);
            if (type == U_WMR_DELETEOBJECT)
                slots[i] = Slot::Free;
            break;
        }
        case U_WMR_CREATEPENINDIRECT: {
            const uint16_t style = rec.Get<uint16_t>(6);
            // The width is stored as a point of which x is used; its y at byte 10 is passed over,
            // so the colour starts at 12.
            const int16_t width = rec.Get<int16_t>(8);
            const uint32_t colour = rec.Get<uint32_t>(12);
            // A record that is too short takes no slot, and a full table makes the record bad.
            const int64_t ih = rec.ok ? takeSlot(Slot::Drawn) : -1;
            if (ih < 0) {
                rec.ok = false;
                break;
            }
            w.Begin(U_EMR_CREATEPEN);
            w.Put32(static_cast<uint32_t>(ih)), w.Put32(style), w.PutI32(width), w.PutI32(0), w.Put32(colour);
            w.End();
            break;
        }
        case U_WMR_CREATEBRUSHINDIRECT:
        case U_WMR_CREATEPATTERNBRUSH:
        case U_WMR_DIBCREATEPATTERNBRUSH: {
            // The pattern brushes keep these defaults and become null brushes. They hold their
            // number that way, and selecting one stops shapes from being filled with the brush
            // before it.
            uint16_t style = BS_NULL, hatch = 0;
            uint32_t colour = 0;
            if (type == U_WMR_CREATEBRUSHINDIRECT) {
                style = rec.Get<uint16_t>(6);
                colour = rec.Get<uint32_t>(8);
                hatch = rec.Get<uint16_t>(12);
            }
            const int64_t ih = rec.ok ? takeSlot(Slot::Drawn) : -1;
            if (ih < 0) {
                rec.ok = false;
                break;
            }
            w.Begin(U_EMR_CREATEBRUSHINDIRECT);
            w.Put32(static_cast<uint32_t>(ih)), w.Put32(style), w.Put32(colour), w.Put32(hatch);
            w.End();
            break;
        }
        case U_WMR_CREATEFONTINDIRECT: {
            // The record header takes 6 bytes and the fixed font fields 18; the face name starts
            // at byte 24 and may be missing.
            if (rec.size < 24) {
                rec.ok = false;
                break;
            }
            const int64_t ih = takeSlot(Slot::Drawn);
            if (ih < 0) {
                rec.ok = false;
                break;
            }
            U_LOGFONT_PANOSE elf{};
            elf.elfLogFont.lfHeight = Rd<int16_t>(rec.p, 6);
            elf.elfLogFont.lfWidth = Rd<int16_t>(rec.p, 8);
            elf.elfLogFont.lfEscapement = Rd<int16_t>(rec.p, 10);
            elf.elfLogFont.lfOrientation = Rd<int16_t>(rec.p, 12);
            elf.elfLogFont.lfWeight = Rd<int16_t>(rec.p, 14);
            elf.elfLogFont.lfItalic = rec.p[16];
            elf.elfLogFont.lfUnderline = rec.p[17];
            elf.elfLogFont.lfStrikeOut = rec.p[18];
            elf.elfLogFont.lfCharSet = rec.p[19];
            // Stops at a zero byte, at the end of the record or after 31 characters. The structure
            // starts zeroed, so the name stays terminated.
            for (uint32_t i = 0; i < 31 && 24 + i < rec.size && rec.p[24 + i]; ++i)
                elf.elfLogFont.lfFaceName[i] = rec.p[24 + i];
            w.Begin(U_EMR_EXTCREATEFONTINDIRECTW);
            w.Put32(static_cast<uint32_t>(ih));
            w.PutBytes(&elf, sizeof elf);
            w.End();
            break;
        }
        case U_WMR_CREATEPALETTE:
        case U_WMR_CREATEREGION:
        case U_WMR_CREATEBITMAPINDIRECT:
        case U_WMR_CREATEBITMAP:
            // Nothing is written for these kinds, but they must hold a slot: otherwise a pen
            // created next would take their number and later selections would pick the wrong
            // object.
            if (takeSlot(Slot::Other) < 0)
                rec.ok = false;
            break;
        case U_WMR_STRETCHDIB: {
            const uint32_t rop = rec.Get<uint32_t>(6);
            // The DIB starts at byte 28, behind the 6-byte header, 4 bytes of raster operation, 2
            // of colour usage and eight 16-bit coordinates.
            const int16_t hs = rec.Get<int16_t>(12), ws = rec.Get<int16_t>(14), ys = rec.Get<int16_t>(16),
                          xs = rec.Get<int16_t>(18), hd = rec.Get<int16_t>(20), wd = rec.Get<int16_t>(22),
                          yd = rec.Get<int16_t>(24), xd = rec.Get<int16_t>(26);
            if (rec.ok)
                PutStretchDib(w, rec, 28, xd, yd, wd, hd, xs, ys, ws, hs, rop);
            break;
        }
        case U_WMR_DIBSTRETCHBLT: {
            const uint32_t rop = rec.Get<uint32_t>(6);
            // This record has no colour usage word, so the coordinates and the DIB sit 2 bytes
            // earlier than in STRETCHDIB.
            const int16_t hs = rec.Get<int16_t>(10), ws = rec.Get<int16_t>(12), ys = rec.Get<int16_t>(14),
                          xs = rec.Get<int16_t>(16), hd = rec.Get<int16_t>(18), wd = rec.Get<int16_t>(20),
                          yd = rec.Get<int16_t>(22), xd = rec.Get<int16_t>(24);
            // A record too small to hold a bitmap is passed over without being counted as bad.
            if (rec.ok && rec.size > 26 + 40)
                PutStretchDib(w, rec, 26, xd, yd, wd, hd, xs, ys, ws, hs, rop);
            break;
        }
        case U_WMR_DIBBITBLT: {
            const uint32_t rop = rec.Get<uint32_t>(6);
            // Source and destination share one size, since this record copies without scaling.
            const int16_t ys = rec.Get<int16_t>(10), xs = rec.Get<int16_t>(12), hh = rec.Get<int16_t>(14),
                          ww = rec.Get<int16_t>(16), yd = rec.Get<int16_t>(18), xd = rec.Get<int16_t>(20);
            if (rec.ok && rec.size > 22 + 40)
                PutStretchDib(w, rec, 22, xd, yd, ww, hh, xs, ys, ww, hh, rop);
            break;
        }
        default:
            break;  // no EMF counterpart drawn here
        }
        if (!rec.ok)
            ++nBad;
    }
    if (nBad)
        Log("metafile: %u bad WMF records skipped", nBad);
    // Written even when the walk broke off early, so the result has an end record in either case.
    // It has no palette entries, and its last field repeats its own size: 8 + 12 = 20 bytes.
    w.Begin(U_EMR_EOF);
    w.Put32(0), w.Put32(16), w.Put32(20);
    w.End();
    std::vector<uint8_t>& bytes = w.Bytes();
    const auto total = static_cast<uint32_t>(bytes.size());
    const uint32_t nRecords = w.Records();
    // Patched after the end record so that both totals include it. Bytes 48 and 52 are where the
    // header keeps the byte and record counts.
    std::memcpy(bytes.data() + 48, &total, 4);
    std::memcpy(bytes.data() + 52, &nRecords, 4);
    return Create(bytes.data(), total);
}

}  // namespace Veltrane::QOV::Platform
