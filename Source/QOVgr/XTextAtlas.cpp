/*
 * Draws label bitmaps as quads from a shared integer texture where glBitmap would otherwise draw
 * them one by one. DrawLabel finds the label's window position, pins a place for its bitmap in the
 * atlas of the current share group and queues it in this thread's batch. DrawBatch uploads bitmaps
 * not yet in the texture, turns the labels into quads, draws them with one call and puts the GL
 * state it changed back. Places sit on shelves and the least recently used go first, but a pinned
 * place stays until its batch is drawn or dropped. A false result leaves the label to the caller,
 * with the earlier ones already drawn.
 */
#include "Source/QOVgr/XTextAtlas.h"

#include "Source/QOVgr/XTextRasterCache.h"
#include "foundation/XfnSystem.h"
#include "platform/PlatformGL.h"

#include <GL/glew.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <unordered_map>

namespace Veltrane::QOV::GR {

// ---------------------------------------------------------------------------
// XTextAtlasPacker

namespace {

// Shelves are made this many rows at a time taller than the first place they
// hold, so that texts of one font (cy, or cy + 4 bordered) share them.
constexpr int kShelfRowStep = 4;

// Rounds up to a multiple of kShelfRowStep: 13 gives 16 / 4 * 4 = 16, and 16 stays 16.
int ShelfHeightFor(int h) { return (h + kShelfRowStep - 1) / kShelfRowStep * kShelfRowStep; }

}  // namespace

XTextAtlasPacker::XTextAtlasPacker(int nWidth, int nHeight) : m_nWidth(nWidth), m_nHeight(nHeight) {}

void XTextAtlasPacker::Reset()
{
    // Places handed out before hold shelf indices that are now meaningless, so this is for when no
    // entry is left in the atlas.
    m_shelves.clear();
    m_nTop = 0;
    m_nUsedArea = 0;
}

bool XTextAtlasPacker::TakeRun(tagShelf& shelf, int w, int& x)
{
    for (size_t i = 0; i < shelf.free.size(); ++i) {
        tagRun& r = shelf.free[i];
        // First fit: the leftmost run that is wide enough is used, even if a later one fits more
        // closely.
        if (r.w < w)
            continue;
        x = r.x;
        // The place is cut from the run's left end: a run at 0 of width 100 asked for 30 returns x
        // = 0 and becomes a run at 30 of width 70. A run used up is removed, so no empty runs stay
        // in the list.
        r.x += w;
        r.w -= w;
        if (r.w == 0)
            shelf.free.erase(shelf.free.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
    }
    return false;
}

bool XTextAtlasPacker::Allocate(int w, int h, tagPlace& place)
{
    // A request larger than the whole atlas can't succeed, however much is freed.
    if (w < 1 || h < 1 || w > m_nWidth || h > m_nHeight)
        return false;
    // The rounding may pass the atlas height: in an atlas 70 high, h = 69 rounds to 72 and is cut
    // to 70.
    const int hShelf = std::min(ShelfHeightFor(h), m_nHeight);
    // Books the place once its run has been taken. The used area counts the requested w x h, not
    // the rows lost to rounding, and Free subtracts the same amount.
    auto give = [&](size_t i, int x) {
        tagShelf& s = m_shelves[i];
        ++s.nPlaces;
        m_nUsedArea += static_cast<int64_t>(w) * h;
        place = tagPlace{x, s.y, w, h, static_cast<int>(i)};
        return true;
    };
    // A shelf of the same height first, then a new one, then an empty one
    // that is tall enough.
    int x = 0;
    // Only shelves of exactly this height are shared, so low texts do not fill up shelves made for
    // tall ones.
    for (size_t i = 0; i < m_shelves.size(); ++i)
        if (m_shelves[i].h == hShelf && TakeRun(m_shelves[i], w, x))
            return give(i, x);
    // Compares h, not the rounded height, so the last rows can still serve: with 6 rows left, h =
    // 5 gets a shelf of 6 instead of 8.
    if (m_nHeight - m_nTop >= h) {
        tagShelf s;
        s.y = m_nTop;
        s.h = std::min(hShelf, m_nHeight - m_nTop);
        s.free.push_back({0, m_nWidth});
        m_nTop += s.h;
        m_shelves.push_back(std::move(s));
        // Cannot fail: the run is the full width, and w was checked against it above.
        TakeRun(m_shelves.back(), w, x);
        return give(m_shelves.size() - 1, x);
    }
    // Index of the lowest empty shelf that is tall enough; the size of the list stands for none
    // found.
    size_t best = m_shelves.size();
    for (size_t i = 0; i < m_shelves.size(); ++i)
        if (m_shelves[i].nPlaces == 0 && m_shelves[i].h >= h &&
            (best == m_shelves.size() || m_shelves[i].h < m_shelves[best].h))
            best = i;
    if (best == m_shelves.size())
        return false;
    tagShelf& s = m_shelves[best];
    // With no places on it the whole width is free. The shelf keeps its height, because the
    // shelves above it start where it ends.
    s.free.assign(1, tagRun{0, m_nWidth});
    TakeRun(s, w, x);
    return give(best, x);
}

// Expects a place that Allocate returned and that has not been freed since; the index check only
// catches places without a valid shelf.
void XTextAtlasPacker::Free(const tagPlace& place)
{
    if (place.nShelf < 0 || place.nShelf >= static_cast<int>(m_shelves.size()))
        return;
    tagShelf& s = m_shelves[static_cast<size_t>(place.nShelf)];
    m_nUsedArea -= static_cast<int64_t>(place.w) * place.h;
    --s.nPlaces;
    // Insert the run in x order, merged with its neighbours.
    auto it = std::lower_bound(s.free.begin(), s.free.end(), place.x,
                               [](const tagRun& r, int x) { return r.x < x; });
    it = s.free.insert(it, tagRun{place.x, place.w});
    // Joins with the right neighbour first, then with the left, so touching runs end up as one.
    // With free runs 0..10 and 30..50, freeing 10..30 first makes 10..50 and then 0..50. Without
    // this a wide label could find no run although the space is free.
    if (it + 1 != s.free.end() && it->x + it->w == (it + 1)->x) {
        it->w += (it + 1)->w;
        s.free.erase(it + 1);
    }
    if (it != s.free.begin() && (it - 1)->x + (it - 1)->w == it->x) {
        (it - 1)->w += it->w;
        s.free.erase(it);
    }
    // Empty shelves at the top give their rows back.
    while (!m_shelves.empty() && m_shelves.back().nPlaces == 0) {
        // Only trailing shelves are removed, since places refer to shelves by index and removing
        // one in the middle would shift the others.
        m_nTop = m_shelves.back().y;
        m_shelves.pop_back();
    }
}

// ---------------------------------------------------------------------------
// The atlas of one share group

namespace {

// Each texel holds these bits, so one place carries both the text and its outline, and a quad's
// mask selects which to show.
constexpr BYTE kInkBit = 1;
constexpr BYTE kHaloBit = 2;
constexpr int kFloatsPerVertex = 14;  // x, y, z; ink RGBA; halo RGBA; texel dx, dy; mask bits
constexpr int kVerticesPerQuad = 4;
constexpr int kIndicesPerQuad = 6;
constexpr GLuint kAttributes = 4;  // position, ink, halo, place
constexpr int kMinSize = 64;
constexpr int kMaxSize = 16384;

// Positions arrive in clip space. The other outputs are flat, so colours and offsets reach the
// fragments without interpolation error; the four corners of a quad carry the same values.
const char* const kVertexShader = R"(#version 130
in vec3 aPos;
in vec4 aInk;
in vec4 aHalo;
in vec3 aPlace;
flat out vec4 vInk;
flat out vec4 vHalo;
flat out vec3 vPlace;
void main()
{
    gl_Position = vec4(aPos, 1.0);
    vInk = aInk;
    vHalo = aHalo;
    vPlace = aPlace;
}
)";

// The texel of a pixel is its window position moved by the place's offset:
// integers throughout, no sampling. A quad shows the bitmaps its mask bits
// name, ink before halo.
const char* const kFragmentShader = R"(#version 130
uniform usampler2D uAtlas;
flat in vec4 vInk;
flat in vec4 vHalo;
flat in vec3 vPlace;
void main()
{
    ivec2 t = ivec2(gl_FragCoord.xy) + ivec2(vPlace.xy);
    uint m = texelFetch(uAtlas, t, 0).r & uint(vPlace.z);
    if (m == 0u)
        discard;
    gl_FragColor = (m & 1u) != 0u ? vInk : vHalo;
}
)";

std::atomic<bool> s_bEnabled{true};
std::atomic<int> s_nSize{XTextAtlas::kDefaultSize};
std::atomic<uint64_t> s_nUploads{0}, s_nEvictions{0}, s_nQuads{0}, s_nDraws{0}, s_nFallbacks{0};
// Batch serials start at 1, so 0 in an entry or a batch means none yet.
std::atomic<uint64_t> s_nLastBatchSerial{0};

// One bitmap's place in an atlas. Batches keep raw pointers to entries, so an entry must not move
// or go while pinned. Holding the raster also keeps its address from being reused, which matters
// because that address is the lookup key.
struct tagEntry {
    std::shared_ptr<const tagTextRaster> pRaster;
    XTextAtlasPacker::tagPlace place;
    int nPins = 0;               ///< open batches that draw it
    uint64_t nPinSerial = 0;     ///< the last batch that pinned it
    bool bUploaded = false;
};

GLuint Compile(GLenum type, const char* pszSource)
{
    const GLuint s = glCreateShader(type);
    if (s == 0)
        return 0;
    glShaderSource(s, 1, &pszSource, nullptr);
    glCompileShader(s);
    GLint ok = GL_FALSE;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    // The log is printed before the shader is deleted, and 0 is returned so that the caller has
    // nothing to release.
    if (ok != GL_TRUE) {
        char log[512] = {};
        glGetShaderInfoLog(s, sizeof log - 1, nullptr, log);
        XTrace("### label atlas shader: %s\n", log);
        glDeleteShader(s);
        return 0;
    }
    return s;
}

// GLEW leaves the pointer of an entry it could not load null, so these are checked before the
// first call as well as the version.
bool HaveGL30Entries()
{
    return glCreateShader != nullptr && glCreateProgram != nullptr && glUseProgram != nullptr &&
           glVertexAttribPointer != nullptr && glEnableVertexAttribArray != nullptr &&
           glDisableVertexAttribArray != nullptr && glBindAttribLocation != nullptr &&
           glGetUniformLocation != nullptr && glUniform1i != nullptr && glActiveTexture != nullptr &&
           glBindBuffer != nullptr && glBindVertexArray != nullptr && glGetVertexAttribiv != nullptr &&
           glDrawRangeElements != nullptr &&
           GLEW_VERSION_3_0;
}

class XAtlas {
public:
    // The packer has the same side as the texture, so its places are texel coordinates as they
    // stand.
    XAtlas(uint64_t nGroup, int nSize) : m_nGroup(nGroup), m_nSize(nSize), m_packer(nSize, nSize) {}
    XAtlas(const XAtlas&) = delete;
    XAtlas& operator=(const XAtlas&) = delete;

    /// The texture and program; false (for good) when they cannot be made.
    bool Ready()
    {
        // A failed attempt is remembered through the zero texture, so later labels fall back at
        // once without compiling again.
        if (m_bTried)
            return m_texture != 0;
        m_bTried = true;
        return Make();
    }
    /// Context current, nothing pinned: frees the GL objects.
    void DeleteObjects()
    {
        if (m_texture != 0)
            glDeleteTextures(1, &m_texture);
        if (m_program != 0)
            glDeleteProgram(m_program);
        // Zeroed so that a second call deletes nothing and Ready reports false.
        m_texture = m_program = 0;
    }

    uint64_t Group() const noexcept { return m_nGroup; }
    int Size() const noexcept { return m_nSize; }
    int ViewportSide() const noexcept { return m_nViewport; }
    size_t PlaceCount() const noexcept { return m_index.size(); }
    std::mutex& Lock() noexcept { return m_lock; }
    bool Pinned() const noexcept { return m_nPinned != 0; }

    enum class Placed { kPlaced, kNeedsFlush, kNoRoom };
    /// Under the lock: the raster's entry, placed when it had none (evicting
    /// the least recently used unpinned places), pinned for the batch.
    /// bNewPin: the batch did not hold it yet.
    Placed Place(const std::shared_ptr<const tagTextRaster>& pRaster, int w, int h, uint64_t nSerial,
                 tagEntry*& pOut, bool& bNewPin);
    // Gives back one pin; to be called under the lock, as ReleasePins does. The entry's count and
    // the atlas total go down together.
    void Unpin(tagEntry* p) noexcept
    {
        if (p != nullptr && p->nPins > 0) {
            --p->nPins;
            --m_nPinned;
        }
    }
    /// Under the lock, context current: fills the places not yet uploaded.
    void Upload(const std::vector<tagEntry*>& pins);
    GLuint Texture() const noexcept { return m_texture; }
    GLuint Program() const noexcept { return m_program; }

private:
    bool Make();
    bool EvictOne(bool& bPinnedInWay);

    const uint64_t m_nGroup;
    const int m_nSize;
    int m_nViewport = 0;
    bool m_bTried = false;
    GLuint m_texture = 0, m_program = 0;
    XTextAtlasPacker m_packer;
    // A list because its nodes keep their addresses: m_index holds iterators and the batches hold
    // pointers to these entries.
    std::list<tagEntry> m_lru;  ///< most recently used first
    std::unordered_map<const tagTextRaster*, std::list<tagEntry>::iterator> m_index;
    // The total over the entries' nPins, so Pinned needs no walk through the list.
    int m_nPinned = 0;
    std::mutex m_lock;
};

// Builds the program and the empty texture, and returns false with both handles zero if any step
// fails. Program, active unit and texture binding are read first and set back, as the caller is in
// the middle of its own drawing.
bool XAtlas::Make()
{
    if (!HaveGL30Entries())
        return false;
    GLint dims[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, dims);
    // The quads are laid out in a viewport of a power-of-two side from the
    // origin: window coordinates pass to clip coordinates and back exactly.
    const int nMaxDim = std::min(dims[0], dims[1]);
    // The largest power of two within the limit: 30000 gives 16384. Dividing by it only changes a
    // float's exponent, which is why the conversion loses nothing.
    m_nViewport = 1;
    while (m_nViewport * 2 <= nMaxDim && m_nViewport < (1 << 20))
        m_nViewport *= 2;
    GLint nMaxTexture = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &nMaxTexture);
    if (m_nViewport < 256 || nMaxTexture < m_nSize)
        return false;

    const GLuint vs = Compile(GL_VERTEX_SHADER, kVertexShader);
    const GLuint fs = vs != 0 ? Compile(GL_FRAGMENT_SHADER, kFragmentShader) : 0;
    if (fs == 0) {
        if (vs != 0)
            glDeleteShader(vs);
        return false;
    }
    m_program = glCreateProgram();
    glAttachShader(m_program, vs);
    glAttachShader(m_program, fs);
    // Attribute locations take effect at the link, so they are bound before it; DrawBatch sets up
    // its arrays by these numbers.
    glBindAttribLocation(m_program, 0, "aPos");
    glBindAttribLocation(m_program, 1, "aInk");
    glBindAttribLocation(m_program, 2, "aHalo");
    glBindAttribLocation(m_program, 3, "aPlace");
    glLinkProgram(m_program);
    // The shaders are attached, so GL keeps them until the program itself is deleted.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint linked = GL_FALSE;
    glGetProgramiv(m_program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        XTrace("### label atlas program does not link\n");
        DeleteObjects();
        return false;
    }
    GLint nProgram = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &nProgram);
    glUseProgram(m_program);
    // A sampler uniform can be set here only while its program is in use. Unit 0 is the one
    // DrawBatch binds the atlas to.
    glUniform1i(glGetUniformLocation(m_program, "uAtlas"), 0);
    glUseProgram(static_cast<GLuint>(nProgram));

    GLint nActive = GL_TEXTURE0, nBound = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &nActive);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &nBound);
    glGenTextures(1, &m_texture);
    glBindTexture(GL_TEXTURE_2D, m_texture);
    // Integer textures cannot be filtered linearly; with another filter the texture would be
    // incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    // Clears errors left by earlier calls, so the check after glTexImage2D speaks of that call
    // alone.
    while (glGetError() != GL_NO_ERROR) {
    }
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8UI, m_nSize, m_nSize, 0, GL_RED_INTEGER, GL_UNSIGNED_BYTE, nullptr);
    const bool bOk = glGetError() == GL_NO_ERROR;
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(nBound));
    glActiveTexture(static_cast<GLenum>(nActive));
    if (!bOk) {
        XTrace("### label atlas texture of %d texels a side cannot be made\n", m_nSize);
        DeleteObjects();
        return false;
    }
    return true;
}

bool XAtlas::EvictOne(bool& bPinnedInWay)
{
    // Walks from the least recently used end and passes over pinned entries, whose texels a queued
    // label still needs. The flag tells Place that such an entry was in the way.
    for (auto it = m_lru.rbegin(); it != m_lru.rend(); ++it) {
        if (it->nPins != 0) {
            bPinnedInWay = true;
            continue;
        }
        m_packer.Free(it->place);
        // The index entry goes first, because its key is read from the list element erased next.
        m_index.erase(it->pRaster.get());
        // A reverse iterator's base is one element further on, so next(it).base() is the forward
        // iterator to the entry itself.
        m_lru.erase(std::next(it).base());
        s_nEvictions.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    return false;
}

XAtlas::Placed XAtlas::Place(const std::shared_ptr<const tagTextRaster>& pRaster, int w, int h, uint64_t nSerial,
                             tagEntry*& pOut, bool& bNewPin)
{
    bNewPin = false;
    auto found = m_index.find(pRaster.get());
    if (found == m_index.end()) {
        // Also what lets the loop below end: a larger bitmap would still fail after everything had
        // been evicted and the packer reset.
        if (w > m_nSize || h > m_nSize)
            return Placed::kNoRoom;
        XTextAtlasPacker::tagPlace place;
        bool bPinnedInWay = false;
        // Evicts one entry per failed attempt, until the freed runs have joined into enough room
        // on a suitable shelf.
        while (!m_packer.Allocate(w, h, place)) {
            if (!EvictOne(bPinnedInWay)) {
                if (m_lru.empty()) {
                    m_packer.Reset();  // shelves of old heights only
                    continue;
                }
                // Entries remain but none could be evicted. Drawing the caller's batch releases
                // its own pins, after which a new attempt may succeed.
                return bPinnedInWay ? Placed::kNeedsFlush : Placed::kNoRoom;
            }
            // The last entry has just gone, so the shelves can be dropped and the whole atlas is
            // open for the next attempt.
            if (m_lru.empty())
                m_packer.Reset();
        }
        // Starts without pins and not uploaded; the pin is added below, and the texels are written
        // when the batch is drawn.
        m_lru.push_front(tagEntry{pRaster, place, 0, 0, false});
        found = m_index.emplace(pRaster.get(), m_lru.begin()).first;
    } else {
        // Moves the node to the front without copying it, so the iterators and pointers to it stay
        // valid.
        m_lru.splice(m_lru.begin(), m_lru, found->second);
    }
    tagEntry& e = *found->second;
    // Repeats of a label within a batch normally share one pin. If another thread's batch pins the
    // entry in between, the serial differs and this batch pins it again; bNewPin then adds a
    // second element to its pins, so pins and releases still balance.
    if (e.nPinSerial != nSerial) {
        e.nPinSerial = nSerial;
        ++e.nPins;
        ++m_nPinned;
        bNewPin = true;
    }
    pOut = &e;
    return Placed::kPlaced;
}

// Writes the bitmaps of entries whose texels are not in the texture yet. The GL state is saved and
// changed only when the first such entry turns up, so a batch with nothing new costs no GL calls
// here.
void XAtlas::Upload(const std::vector<tagEntry*>& pins)
{
    std::vector<BYTE> texels;
    bool bBound = false;
    GLint nActive = GL_TEXTURE0, nBound = 0, nAlign = 4, nRowLength = 0, nSkipRows = 0, nSkipPixels = 0, nPbo = 0;
    for (tagEntry* p : pins) {
        if (p->bUploaded)
            continue;
        if (!bBound) {
            glGetIntegerv(GL_ACTIVE_TEXTURE, &nActive);
            glActiveTexture(GL_TEXTURE0);
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &nBound);
            glGetIntegerv(GL_UNPACK_ALIGNMENT, &nAlign);
            glGetIntegerv(GL_UNPACK_ROW_LENGTH, &nRowLength);
            glGetIntegerv(GL_UNPACK_SKIP_ROWS, &nSkipRows);
            glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &nSkipPixels);
            glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &nPbo);
            glBindTexture(GL_TEXTURE_2D, m_texture);
            // The texel rows are packed without padding, and widths need not be multiples of 4, so
            // the default alignment would skew the image.
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
            glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
            // With an unpack buffer bound, GL would take the texel pointer as an offset into that
            // buffer.
            if (nPbo != 0)
                glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
            bBound = true;
        }
        const tagTextRaster& r = *p->pRaster;
        // Only the ink's box is stored; x0 and y0 lead from a texel of the place back to the pixel
        // of the full bitmap.
        const int w = p->place.w, h = p->place.h, x0 = r.nInkLeft, y0 = r.nInkBottom;
        texels.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
        const bool bHalo = !r.outline.empty();
        for (int y = 0; y < h; ++y) {
            // Bitmap rows are nStride bytes apart, and the box starts y0 rows up.
            const size_t row = static_cast<size_t>(y + y0) * static_cast<size_t>(r.nStride);
            const BYTE* ink = r.text.data() + row;
            const BYTE* halo = bHalo ? r.outline.data() + row : nullptr;
            BYTE* out = texels.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
            for (int x = 0; x < w; ++x) {
                const int bx = x + x0;
                // Eight pixels to a byte, leftmost in the highest bit: bx = 10 is byte 1 with the
                // mask 0x80 >> 2 = 0x20.
                const BYTE bit = static_cast<BYTE>(0x80u >> (bx & 7));
                BYTE m = (ink[bx >> 3] & bit) != 0 ? kInkBit : 0;
                if (halo != nullptr && (halo[bx >> 3] & bit) != 0)
                    m |= kHaloBit;
                out[x] = m;
            }
        }
        glTexSubImage2D(GL_TEXTURE_2D, 0, p->place.x, p->place.y, w, h, GL_RED_INTEGER, GL_UNSIGNED_BYTE,
                        texels.data());
        // Set under the lock, so a later batch, on this or another thread, skips the entry.
        p->bUploaded = true;
        s_nUploads.fetch_add(1, std::memory_order_relaxed);
    }
    // Nothing was changed when no entry needed uploading, so there is nothing to set back.
    if (bBound) {
        if (nPbo != 0)
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(nPbo));
        glPixelStorei(GL_UNPACK_ALIGNMENT, nAlign);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, nRowLength);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, nSkipRows);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, nSkipPixels);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(nBound));
        glActiveTexture(static_cast<GLenum>(nActive));
    }
}

// The atlases by share group. Never destroyed: late static destructors may
// still draw. Atlases of groups that are gone are dropped when another is made.
struct tagRegistry {
    std::mutex lock;
    std::map<uint64_t, std::shared_ptr<XAtlas>> atlases;
};

tagRegistry& Registry()
{
    static auto* const p = new tagRegistry;
    return *p;
}

// Remembers this thread's last atlas, so a label normally needs no registry lock.
thread_local uint64_t t_nCachedGroup = 0;
thread_local std::shared_ptr<XAtlas> t_pCachedAtlas;

// The atlas of the current context's share group, made on first use; null without a context.
// Making one here calls no GL: the texture and program follow in Ready.
std::shared_ptr<XAtlas> CurrentAtlas()
{
    const uint64_t nGroup = Platform::GetCurrentGLShareGroup();
    if (nGroup == 0)
        return nullptr;
    const int nSize = s_nSize.load(std::memory_order_relaxed);
    // The size is compared too, so a SetSize on another thread is noticed here.
    if (nGroup == t_nCachedGroup && t_pCachedAtlas != nullptr && t_pCachedAtlas->Size() == nSize)
        return t_pCachedAtlas;
    tagRegistry& reg = Registry();
    std::shared_ptr<XAtlas> pAtlas;
    {
        const std::scoped_lock lock(reg.lock);
        auto it = reg.atlases.find(nGroup);
        if (it != reg.atlases.end() && it->second->Size() != nSize) {
            // A new size: the old atlas goes once nothing draws from it.
            const std::scoped_lock atlasLock(it->second->Lock());
            if (!it->second->Pinned()) {
                it->second->DeleteObjects();
                reg.atlases.erase(it);
                it = reg.atlases.end();
            }
        }
        // Atlases of groups that are gone are only erased, with no GL deletion, as their contexts
        // are not the current one.
        if (it == reg.atlases.end()) {
            for (auto d = reg.atlases.begin(); d != reg.atlases.end();)
                d = Platform::IsGLShareGroupLive(d->first) ? std::next(d) : reg.atlases.erase(d);
            it = reg.atlases.emplace(nGroup, std::make_shared<XAtlas>(nGroup, nSize)).first;
        }
        // While its places are pinned an atlas of the former size is still returned; the size test
        // above then fails, so later calls come back here until it can be replaced.
        pAtlas = it->second;
    }
    t_nCachedGroup = nGroup;
    t_pCachedAtlas = pAtlas;
    return pAtlas;
}

// A queued label: its passes' lower-left pixels, its place and colours.
struct tagLabel {
    int xText, yText, xHalo, yHalo;
    // Width of the ink's box, and how many of its rows, counted from the bottom of the ink, each
    // pass shows.
    int w, nTextRows, nHaloRows;
    int dxPlace, dyPlace;  ///< place less the text corner (the halo's: corner difference added)
    float z;               ///< clip-space depth
    bool bTextFirst;
    float ink[4], halo[4];
};

// The labels queued on this thread.
struct tagBatch {
    // How many XTextBatch objects are open on this thread; at 0 each label is drawn as soon as it
    // is queued.
    int nOpen = 0;
    uint64_t nSerial = 0;
    std::shared_ptr<XAtlas> pAtlas;
    std::vector<tagLabel> labels;
    std::vector<float> vertices;  ///< made from the labels when drawn
    std::vector<GLuint> indices;  ///< two triangles a quad
    // One element for each pin taken, so that ReleasePins gives back exactly those.
    std::vector<tagEntry*> pins;
    bool bStateChecked = false;  ///< the GL state allows quads (an open batch sees one state)
    bool bDepthTest = false;     ///< the depth test's state, read with the rest
};

thread_local tagBatch t_batch;

// Ends the current round of labels, drawn or dropped. The pins are returned under the atlas lock,
// and the entry pointers must not be used afterwards, as their places may be evicted. The new
// serial makes the next label pin its entry afresh.
void ReleasePins(tagBatch& b)
{
    if (b.pAtlas != nullptr && !b.pins.empty()) {
        const std::scoped_lock lock(b.pAtlas->Lock());
        for (tagEntry* p : b.pins)
            b.pAtlas->Unpin(p);
    }
    b.pins.clear();
    b.labels.clear();
    b.bStateChecked = false;
    b.nSerial = s_nLastBatchSerial.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Appends four vertices and six indices for a rectangle of window pixels. dx and dy lead from a
// pixel to its texel, and bits names the bitmaps to show.
void AddQuad(tagBatch& b, int side, int x0, int y0, int w, int h, float z, const float ink[4], const float halo[4],
             int dx, int dy, BYTE bits)
{
    // Window pixels to clip space for the square viewport: with a side of 16384, x0 = 8192 becomes
    // 8192 * 2 / 16384 - 1 = 0, and the viewport turns that back into 8192.
    const float scale = 2.0f / static_cast<float>(side);
    const float xa = static_cast<float>(x0) * scale - 1.0f, xb = static_cast<float>(x0 + w) * scale - 1.0f;
    const float ya = static_cast<float>(y0) * scale - 1.0f, yb = static_cast<float>(y0 + h) * scale - 1.0f;
    const float corners[kVerticesPerQuad][2] = {{xa, ya}, {xb, ya}, {xb, yb}, {xa, yb}};
    // Indices count from the start of the batch's vertex list: the second quad starts at 4 and
    // adds 4, 5, 6, 4, 6, 7.
    const GLuint first = static_cast<GLuint>(b.vertices.size() / kFloatsPerVertex);
    const GLuint order[kIndicesPerQuad] = {0, 1, 2, 0, 2, 3};
    for (const GLuint i : order)
        b.indices.push_back(first + i);
    std::vector<float>& out = b.vertices;
    for (const auto& c : corners) {
        // The order and number of these values must match the pointer offsets in DrawBatch and the
        // total in kFloatsPerVertex.
        const float vertex[kFloatsPerVertex] = {c[0],    c[1],    z,       ink[0],    ink[1],    ink[2],    ink[3],
                                                halo[0], halo[1], halo[2], halo[3], float(dx), float(dy), float(bits)};
        out.insert(out.end(), vertex, vertex + kFloatsPerVertex);
    }
}

// Whether one quad showing ink over halo puts down what the halo pass and the
// ink pass put down one after the other, in the GL state the batch meets:
// the ink pixels' second fragment must change nothing. That holds with no
// depth test (ink last, opaque: no blending, or the usual blend with an ink
// alpha of 1) and with a depth test that rejects equal depths and writes
// them (the halo fails where the ink passed, and fails where the ink failed).
struct tagMergeRule {
    bool bAllowed = false;
    bool bNeedsOpaqueInk = false;
};

tagMergeRule MergeRule()
{
    tagMergeRule rule;
    // These tests can make the result depend on both fragments of a pixel or on their separate
    // alphas, so the two passes stay apart.
    if (glIsEnabled(GL_STENCIL_TEST) || glIsEnabled(GL_ALPHA_TEST) || glIsEnabled(GL_COLOR_LOGIC_OP))
        return rule;
    if (glIsEnabled(GL_DEPTH_TEST)) {
        GLint nFunc = GL_LESS;
        GLboolean bWrite = GL_TRUE;
        glGetIntegerv(GL_DEPTH_FUNC, &nFunc);
        glGetBooleanv(GL_DEPTH_WRITEMASK, &bWrite);
        // With a function such as GL_LEQUAL a second fragment at the same depth would pass, and
        // without depth writes the first would leave no trace to reject it.
        if ((nFunc != GL_LESS && nFunc != GL_GREATER && nFunc != GL_NEVER) || bWrite != GL_TRUE)
            return rule;
        rule.bAllowed = true;
        // Blending does not matter here, because the second fragment at a pixel is rejected before
        // it could blend.
        return rule;
    }
    if (glIsEnabled(GL_BLEND)) {
        GLint v[6] = {0, 0, 0, 0, 0, 0};
        glGetIntegerv(GL_BLEND_SRC_RGB, &v[0]);
        glGetIntegerv(GL_BLEND_DST_RGB, &v[1]);
        glGetIntegerv(GL_BLEND_SRC_ALPHA, &v[2]);
        glGetIntegerv(GL_BLEND_DST_ALPHA, &v[3]);
        glGetIntegerv(GL_BLEND_EQUATION_RGB, &v[4]);
        glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &v[5]);
        if (v[0] != GL_SRC_ALPHA || v[1] != GL_ONE_MINUS_SRC_ALPHA || v[2] != GL_SRC_ALPHA ||
            v[3] != GL_ONE_MINUS_SRC_ALPHA || v[4] != GL_FUNC_ADD || v[5] != GL_FUNC_ADD)
            return rule;
        // With ink alpha 1 the blend gives ink * 1 + destination * 0, so a halo beneath the ink
        // would not show anyway.
        rule.bNeedsOpaqueInk = true;
    }
    rule.bAllowed = true;
    return rule;
}

void MakeVertices(tagBatch& b, int side)
{
    const tagMergeRule rule = MergeRule();
    b.vertices.clear();
    b.indices.clear();
    // Room for two quads a label, the most the loop below adds, so the vectors do not grow on the
    // way.
    b.vertices.reserve(b.labels.size() * 2 * kVerticesPerQuad * kFloatsPerVertex);
    b.indices.reserve(b.labels.size() * 2 * kIndicesPerQuad);
    for (const tagLabel& l : b.labels) {
        // One quad has one offset and one rectangle, so text and halo must have the same corner
        // and the same rows to share it.
        const bool bMerge = rule.bAllowed && l.nHaloRows > 0 && l.xHalo == l.xText && l.yHalo == l.yText &&
                            l.nHaloRows == l.nTextRows && (!rule.bNeedsOpaqueInk || l.ink[3] == 1.0f);
        // Moves the offset so that the halo's corner meets the same texel. With the place at 100,
        // xText = 40 and xHalo = 39, dxPlace is 60 and dxHalo is 60 + 40 - 39 = 61, and 39 + 61 =
        // 100 again.
        const int dxHalo = l.dxPlace + l.xText - l.xHalo, dyHalo = l.dyPlace + l.yText - l.yHalo;
        auto text = [&] {
            if (l.nTextRows > 0)
                AddQuad(b, side, l.xText, l.yText, l.w, l.nTextRows, l.z, l.ink, l.halo, l.dxPlace, l.dyPlace,
                        kInkBit);
        };
        auto halo = [&] {
            AddQuad(b, side, l.xHalo, l.yHalo, l.w, l.nHaloRows, l.z, l.ink, l.halo, dxHalo, dyHalo,
                    kHaloBit);
        };
        if (bMerge) {
            AddQuad(b, side, l.xText, l.yText, l.w, l.nTextRows, l.z, l.ink, l.halo, l.dxPlace, l.dyPlace,
                    kInkBit | kHaloBit);
        } else if (l.bTextFirst) {
            // With the depth test on, the text goes first so that a halo at equal depth can be
            // rejected where ink already is; without it, the later pass wins, so the text goes
            // last.
            text();
            if (l.nHaloRows > 0)
                halo();
        } else {
            if (l.nHaloRows > 0)
                halo();
            text();
        }
    }
}

/// Draws the batch's labels with its atlas (the current context's).
void DrawBatch(tagBatch& b)
{
    if (b.labels.empty() || b.pAtlas == nullptr || Platform::GetCurrentGLShareGroup() != b.pAtlas->Group()) {
        ReleasePins(b);  // nothing queued, or its context is no longer current
        return;
    }
    XAtlas& atlas = *b.pAtlas;
    {
        // The lock is needed only for the upload. During the draw the pins keep the places from
        // being evicted and reused.
        const std::scoped_lock lock(atlas.Lock());
        atlas.Upload(b.pins);
    }
    // State that is changed below is read first and put back after the draw, since the code around
    // a label relies on its own settings.
    GLint nProgram = 0, nActive = GL_TEXTURE0, nBound = 0, nArrayBuffer = 0, nVao = 0;
    GLint vp[4] = {0, 0, 0, 0}, polygonMode[2] = {GL_FILL, GL_FILL};
    GLfloat depthRange[2] = {0.0f, 1.0f};
    glGetIntegerv(GL_CURRENT_PROGRAM, &nProgram);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &nActive);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &nBound);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &nArrayBuffer);
    GLint nElementBuffer = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &nVao);
    glGetIntegerv(GL_VIEWPORT, vp);
    glGetIntegerv(GL_POLYGON_MODE, polygonMode);
    glGetFloatv(GL_DEPTH_RANGE, depthRange);
    // These act on polygons but not on bitmaps, so left on they could drop, shift or pattern the
    // quads where glBitmap would be unaffected.
    const GLboolean bCull = glIsEnabled(GL_CULL_FACE);
    const GLboolean bOffset = glIsEnabled(GL_POLYGON_OFFSET_FILL);
    const GLboolean bStipple = glIsEnabled(GL_POLYGON_STIPPLE);
    const GLboolean bSmooth = glIsEnabled(GL_POLYGON_SMOOTH);

    const int side = atlas.ViewportSide();
    MakeVertices(b, side);
    // From the window origin, so that gl_FragCoord and the labels' pixel coordinates agree
    // whatever viewport the caller has.
    glViewport(0, 0, side, side);
    // glBitmap's depth is the raster position's window z as it stands.
    const bool bDepthRange = depthRange[0] != 0.0f || depthRange[1] != 1.0f;
    if (bDepthRange)
        glDepthRange(0.0, 1.0);
    if (polygonMode[0] != GL_FILL || polygonMode[1] != GL_FILL)
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    if (bCull)
        glDisable(GL_CULL_FACE);
    if (bOffset)
        glDisable(GL_POLYGON_OFFSET_FILL);
    if (bStipple)
        glDisable(GL_POLYGON_STIPPLE);
    if (bSmooth)
        glDisable(GL_POLYGON_SMOOTH);
    glUseProgram(atlas.Program());
    glBindTexture(GL_TEXTURE_2D, atlas.Texture());
    // Vertex arrays in client memory need the default vertex array object.
    if (nVao != 0)
        glBindVertexArray(0);
    // The generic arrays the quads use are off in this code's GL state; where
    // one is on, the whole client array state is kept aside instead.
    GLint nEnabled = 0;
    for (GLuint i = 0; i < kAttributes && nEnabled == 0; ++i)
        glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &nEnabled);
    const bool bPushed = nEnabled != 0;
    if (bPushed)
        glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    // With an array buffer bound, the pointers below would be read as offsets into it.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Read after the switch to the default vertex array object, because the element buffer binding
    // belongs to the object bound.
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &nElementBuffer);
    if (nElementBuffer != 0)
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    constexpr GLsizei stride = kFloatsPerVertex * sizeof(float);
    const float* v = b.vertices.data();
    // Floats 0 to 2 are the position, 3 to 6 the ink, 7 to 10 the halo and 11 to 13 the place. The
    // data stays in the batch's vectors, which must not change before the draw call has been made.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, v);
    glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, stride, v + 3);
    glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, stride, v + 7);
    glVertexAttribPointer(3, 3, GL_FLOAT, GL_FALSE, stride, v + 11);
    for (GLuint i = 0; i < kAttributes; ++i)
        glEnableVertexAttribArray(i);
    const GLsizei nVertices = static_cast<GLsizei>(b.vertices.size() / kFloatsPerVertex);
    glDrawRangeElements(GL_TRIANGLES, 0, static_cast<GLuint>(nVertices - 1), static_cast<GLsizei>(b.indices.size()),
                        GL_UNSIGNED_INT, b.indices.data());
    for (GLuint i = 0; i < kAttributes; ++i)
        glDisableVertexAttribArray(i);
    // Put back while the default vertex array object is still bound, since that is where the
    // binding was read.
    if (nElementBuffer != 0)
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLuint>(nElementBuffer));
    if (bPushed)
        glPopClientAttrib();
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(nArrayBuffer));
    if (nVao != 0)
        glBindVertexArray(static_cast<GLuint>(nVao));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(nBound));
    glActiveTexture(static_cast<GLenum>(nActive));
    glUseProgram(static_cast<GLuint>(nProgram));
    if (bSmooth)
        glEnable(GL_POLYGON_SMOOTH);
    if (bStipple)
        glEnable(GL_POLYGON_STIPPLE);
    if (bOffset)
        glEnable(GL_POLYGON_OFFSET_FILL);
    if (bCull)
        glEnable(GL_CULL_FACE);
    if (polygonMode[0] != GL_FILL || polygonMode[1] != GL_FILL) {
        // Front and back modes may differ, so each is set back on its own.
        glPolygonMode(GL_FRONT, static_cast<GLenum>(polygonMode[0]));
        glPolygonMode(GL_BACK, static_cast<GLenum>(polygonMode[1]));
    }
    if (bDepthRange)
        glDepthRange(depthRange[0], depthRange[1]);
    glViewport(vp[0], vp[1], vp[2], vp[3]);
    s_nQuads.fetch_add(static_cast<uint64_t>(nVertices / kVerticesPerQuad), std::memory_order_relaxed);
    s_nDraws.fetch_add(1, std::memory_order_relaxed);
    // After the draw call: once unpinned, a place can be evicted and overwritten by another
    // bitmap.
    ReleasePins(b);
}

// glBitmap's lower-left pixel for a raster position and an origin, as the
// driver places it: the raster position less the origin, floored, after a
// small lift that keeps a position a rounding error below a whole pixel on it.
float BitmapCorner(float fRaster, float fOrigin)
{
    // For example, raster 99.99995 with origin 0 is lifted to about 100.00005 and floors to 100;
    // without the lift it would be 99, one pixel off.
    constexpr float kLift = 0.0001f;
    return std::floor(fRaster + kLift - fOrigin);
}

// Corners this far out (or not numbers) are left to glBitmap: the quads'
// coordinates stay whole numbers a float holds exactly.
bool CornerInRange(float f)
{
    constexpr float kLimit = 1 << 22;
    // Both comparisons are false for a NaN, so it counts as out of range.
    return f > -kLimit && f < kLimit;
}

bool Fallback()
{
    // The caller draws this label itself straight away, so the queued ones must be on screen first
    // to keep the drawing order.
    if (!t_batch.labels.empty())
        DrawBatch(t_batch);
    s_nFallbacks.fetch_add(1, std::memory_order_relaxed);
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// XTextAtlas

void XTextAtlas::SetEnabled(bool bEnabled) noexcept { s_bEnabled.store(bEnabled); }

bool XTextAtlas::IsEnabled() noexcept { return s_bEnabled.load(); }

void XTextAtlas::SetSize(int nTexels)
{
    // Labels queued on this thread are drawn from the atlas they were placed in, which also
    // releases their pins so that it can be replaced.
    if (!t_batch.labels.empty())
        DrawBatch(t_batch);
    // Brought into 64..16384, so 100000 becomes 16384. CurrentAtlas picks the new size up at the
    // next label.
    s_nSize.store(std::clamp(nTexels, kMinSize, kMaxSize));
    t_pCachedAtlas.reset();
    t_nCachedGroup = 0;
}

tagTextAtlasStats XTextAtlas::GetStats()
{
    tagTextAtlasStats s;
    s.nUploads = s_nUploads.load();
    s.nEvictions = s_nEvictions.load();
    s.nQuads = s_nQuads.load();
    s.nDraws = s_nDraws.load();
    s.nFallbacks = s_nFallbacks.load();
    // The counters cover the whole process, but the number of places is only that of the current
    // share group's atlas. Without a current context it keeps its default.
    if (const std::shared_ptr<XAtlas> p = Platform::GetCurrentGLShareGroup() != 0 ? CurrentAtlas() : nullptr) {
        const std::scoped_lock lock(p->Lock());
        s.nPlaces = p->PlaceCount();
    }
    return s;
}

// True means the label is dealt with: queued, drawn, or with nothing to show. False means the
// caller must draw it by other means.
bool XTextAtlas::DrawLabel(const tagTextQuadRequest& q, double x, double y, double z)
{
    if (!s_bEnabled.load(std::memory_order_relaxed) || q.pRaster == nullptr)
        return Fallback();
    tagBatch& b = t_batch;
    // In an open batch the GL state is read only for the first label after a flush, so a caller
    // that changes it in between must flush first. Outside a batch it is read for each label.
    const bool bCheck = !b.bStateChecked || b.nOpen == 0;
    if (bCheck) {
        // What only glBitmap does: display lists, selection and feedback, fog.
        GLint nList = 0, nMode = GL_RENDER;
        glGetIntegerv(GL_LIST_INDEX, &nList);
        glGetIntegerv(GL_RENDER_MODE, &nMode);
        if (nList != 0 || nMode != GL_RENDER || glIsEnabled(GL_FOG))
            return Fallback();
        b.bDepthTest = glIsEnabled(GL_DEPTH_TEST) != GL_FALSE;
        // The printer leaves the colour white; inside a batch nothing else
        // changes it between labels.
        glColor3f(1.0f, 1.0f, 1.0f);
    }
    const std::shared_ptr<XAtlas> pAtlas = CurrentAtlas();
    if (pAtlas == nullptr || !pAtlas->Ready())
        return Fallback();
    if (b.pAtlas != pAtlas) {
        if (!b.labels.empty()) {
            XTrace("### labels queued in another GL context are dropped\n");
            ReleasePins(b);  // they cannot be drawn here
        }
        b.pAtlas = pAtlas;
    }
    if (b.nSerial == 0)
        b.nSerial = s_nLastBatchSerial.fetch_add(1, std::memory_order_relaxed) + 1;

    // GL itself transforms the point with the current matrices, so position, depth and clipping
    // are what glBitmap would have got.
    glRasterPos3d(x, y, z);
    GLfloat rp[4] = {0, 0, 0, 0};
    GLboolean bValid = GL_FALSE;
    glGetFloatv(GL_CURRENT_RASTER_POSITION, rp);
    glGetBooleanv(GL_CURRENT_RASTER_POSITION_VALID, &bValid);
    if (bValid != GL_TRUE)
        return true;  // glBitmap draws nothing either

    const tagTextRaster& r = *q.pRaster;
    // The quads cover the ink's box only: glBitmap draws nothing outside it.
    const int w = r.nInkRight - r.nInkLeft, h = r.nInkTop - r.nInkBottom;
    if (w <= 0 || h <= 0)
        return true;  // no ink
    if (q.nTextRows > r.nRows || q.nHaloRows > r.nRows)
        return Fallback();

    tagEntry* pEntry = nullptr;
    bool bNewPin = false;
    // A second attempt is worth making only after a flush: drawing the batch releases its pins,
    // and the entries they held can then be evicted.
    for (int attempt = 0; attempt < 2 && pEntry == nullptr; ++attempt) {
        XAtlas::Placed placed;
        {
            const std::scoped_lock lock(pAtlas->Lock());
            // The pin is taken under the same lock as the place, so no other thread can evict the
            // entry before this label is drawn.
            placed = pAtlas->Place(q.pRaster, w, h, b.nSerial, pEntry, bNewPin);
        }
        if (placed == XAtlas::Placed::kNoRoom)
            return Fallback();
        if (placed == XAtlas::Placed::kNeedsFlush) {
            if (b.labels.empty())
                return Fallback();  // other threads' batches hold the room
            DrawBatch(b);
        }
    }
    if (pEntry == nullptr)
        return Fallback();
    // Recorded before the checks below, so the pin is given back even if this label ends up in
    // Fallback.
    if (bNewPin)
        b.pins.push_back(pEntry);

    const float corners[4] = {BitmapCorner(rp[0], q.fOriginX), BitmapCorner(rp[1], q.fOriginY),
                              BitmapCorner(rp[0], q.fHaloX), BitmapCorner(rp[1], q.fHaloY)};
    for (const float c : corners)
        if (!CornerInRange(c))
            return Fallback();
    // Each pass's quad: the ink box moved to the pass's corner, cut to the
    // pass's rows (the halo pass draws the first cy rows only).
    tagLabel l;
    l.xText = static_cast<int>(corners[0]) + r.nInkLeft;
    l.yText = static_cast<int>(corners[1]) + r.nInkBottom;
    l.xHalo = static_cast<int>(corners[2]) + r.nInkLeft;
    l.yHalo = static_cast<int>(corners[3]) + r.nInkBottom;
    l.w = w;
    // Counts the ink rows below the pass's limit: ink from row 3 to 15 with nTextRows = 12 leaves
    // 12 - 3 = 9. Ink wholly above the limit gives 0 and no quad.
    l.nTextRows = std::max(0, std::min(r.nInkTop, q.nTextRows) - r.nInkBottom);
    l.nHaloRows = std::max(0, std::min(r.nInkTop, q.nHaloRows) - r.nInkBottom);
    // Added to a window pixel it gives the texel, so it may be negative; the shader adds the two
    // as integers.
    l.dxPlace = pEntry->place.x - l.xText;
    l.dyPlace = pEntry->place.y - l.yText;
    // Window depth 0..1 to clip space -1..1, for example 0.5 to 0; the depth range of 0 to 1 set
    // in DrawBatch turns it back.
    l.z = rp[2] * 2.0f - 1.0f;
    l.bTextFirst = b.bDepthTest;
    std::memcpy(l.ink, q.text, sizeof l.ink);
    std::memcpy(l.halo, q.halo, sizeof l.halo);
    b.labels.push_back(l);
    b.bStateChecked = true;
    if (b.nOpen == 0)
        DrawBatch(b);
    return true;
}

// ---------------------------------------------------------------------------
// XTextBatch

XTextBatch::XTextBatch() noexcept { ++t_batch.nOpen; }

// Only the outermost batch draws; inner ones just lower the count. The count belongs to the
// thread, so a batch must end on the thread it began on.
XTextBatch::~XTextBatch()
{
    if (--t_batch.nOpen == 0)
        Flush();
}

void XTextBatch::Flush()
{
    // Pins can be held with no label queued, since DrawLabel pins before it checks the corners;
    // DrawBatch then only releases them.
    if (!t_batch.labels.empty() || !t_batch.pins.empty())
        DrawBatch(t_batch);
}

}  // namespace Veltrane::QOV::GR
