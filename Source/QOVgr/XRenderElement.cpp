/*
 * Gathers vertex streams, textures and a shader for one drawable and issues them through OpenGL
 * client arrays or buffer objects. Vertices come one at a time or as whole arrays; Render then
 * commits pending textures, passes their state to the shader, binds them, points the streams and
 * draws by index. Each texture unit keeps a pending and a current texture under its own lock,
 * while the element's vertex arrays have no lock. A texture that is replaced passes through two
 * shared lists: XgrProcessReleaseList drops its GL name and moves it on, and XgrProcessFreeList
 * then frees the record.
 */
#include "Source/QOVgr/XRenderElement.h"

#include "Source/QOVgr/XRenderTarget.h"
#include "Source/QOVgr/XShader.h"
#include "Source/QOVgr/XTexture.h"
#include "Source/QOVgr/XgrConfig.h"
#include "Source/QOVgr/XgrGlobal.h"

#include <GL/glew.h>

#include <new>
#include <utility>

namespace Veltrane::QOV::GR {

namespace {

// SetPending and Commit call this with the unit's lock held, so the order is unit lock, then
// release lock. Code that holds the release lock must not call into a unit, or two threads can
// block each other.
void AddToReleaseList(tagXTexture* pTexture)
{
    XLock lock(&XgrGetReleaseLock());
    XgrGetReleaseList().Add(pTexture);
}

// The GL name of an uploaded record and its context copy go; the record
// stays. A name whose share group is gone is only forgotten (XgrReleaseTexture).
void DeleteGLOf(tagXTexture* t)
{
    if (t != nullptr)
        XgrReleaseTexture(t);
}

// Empties an array and gives its storage back.
template <class T>
void Empty(XArray<T>& a)
{
    a.RemoveAll();
    a.FreeExtra();
}

// A null pointer or a negative count is refused before the array is touched, so the earlier
// contents survive that failure.
template <class T>
bool CopyIn(XArray<T>& a, const T* p, int n)
{
    if (p == nullptr || n < 0)
        return false;
    if (!a.SetSize(n))
        return false;
    for (int i = 0; i < n; ++i)
        a[i] = p[i];
    return true;
}

// Indexed by the element's primitive type 0..5, for example 3 for GL_TRIANGLES; Render draws
// points for a value outside that range.
constexpr GLenum kModes[6] = {GL_POINTS, GL_LINES, GL_LINE_STRIP, GL_TRIANGLES, GL_TRIANGLE_STRIP, GL_TRIANGLE_FAN};

}  // namespace

// ---------------------------------------------------------------------------
// XTextureUnit

XTextureUnit::~XTextureUnit()
{
    XLock lock(&m_cs);
    // After a Commit both pointers name the same record, so the pending one is freed separately
    // only when it differs; otherwise the record would be freed twice.
    if (m_pPending != nullptr && m_pPending != m_pCurrent)
        XgrFreeTexture(m_pPending);
    if (m_pCurrent != nullptr)
        XgrFreeTexture(m_pCurrent);
    m_pPending = m_pCurrent = nullptr;
}

void XTextureUnit::SetNumber(int nNumber)
{
    XLock lock(&m_cs);
    m_nNumber = nNumber;
}

int XTextureUnit::GetNumber() const
{
    XLock lock(&m_cs);
    return m_nNumber;
}

void XTextureUnit::SetPending(tagXTexture* pTexture)
{
    XLock lock(&m_cs);
    // Cleared before the early return, so passing the same texture again still resets the state.
    m_nState = 0;
    if (pTexture == m_pPending)
        return;
    // A pending texture that was never committed is queued here; one that is also current is still
    // being drawn and waits for Commit. With A committed, setting B queues nothing, setting C
    // queues B, and the next Commit queues A.
    if (m_pPending != nullptr && m_pPending != m_pCurrent)
        AddToReleaseList(m_pPending);
    m_pPending = pTexture;
}

void XTextureUnit::Commit()
{
    XLock lock(&m_cs);
    // The pending pointer is kept after a commit, so equality with the current one means nothing
    // new has arrived. A null pending texture leaves the current one in place.
    if (m_pPending == nullptr || m_pPending == m_pCurrent)
        return;
    if (m_pCurrent != nullptr)
        AddToReleaseList(m_pCurrent);
    m_pCurrent = m_pPending;
}

void XTextureUnit::Bind()
{
    XLock lock(&m_cs);
    if (m_nNumber < 0 || m_pCurrent == nullptr)
        return;
    // The upload is put off until the first bind, so textures can be set on a thread without a GL
    // context; Bind itself needs one. The unit stays locked during the upload.
    if (!m_pCurrent->m_bUploaded) {
        // Without a render target or after a failed upload (logged) nothing
        // is bound; the next Bind tries again.
        QOVgrGlobal* pGlobal = XgrGetGlobal();
        if (pGlobal == nullptr || pGlobal->m_pRenderTarget == nullptr ||
            !pGlobal->m_pRenderTarget->CreateTexture(m_pCurrent))
            return;
    }
    // GLEW leaves this pointer null when the driver lacks multitexturing; the bind then goes to
    // whichever unit is active.
    if (glActiveTexture != nullptr)
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(m_nNumber));
    glBindTexture(GL_TEXTURE_2D, m_pCurrent->m_dwTexture);
}

void XTextureUnit::Unbind()
{
    XLock lock(&m_cs);
    if (m_nNumber < 0 || m_pCurrent == nullptr)
        return;
    // This switch follows the client active unit, which glActiveTexture does not change, so its
    // place before that call makes no difference.
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    if (glActiveTexture != nullptr)
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(m_nNumber));
    glBindTexture(GL_TEXTURE_2D, 0);
}

void XTextureUnit::ReleaseGL()
{
    XLock lock(&m_cs);
    // A record that is both pending and current has its GL name released once, through the current
    // pointer. The records stay with the unit.
    if (m_pPending != nullptr && m_pPending != m_pCurrent)
        DeleteGLOf(m_pPending);
    DeleteGLOf(m_pCurrent);
}

int XTextureUnit::GetFormat(bool bPreferPending) const
{
    XLock lock(&m_cs);
    // The other pointer serves as a fallback, so a texture that is set but not yet committed
    // already reports its format when there is no current one.
    tagXTexture* first = bPreferPending ? m_pPending : m_pCurrent;
    tagXTexture* second = bPreferPending ? m_pCurrent : m_pPending;
    if (first != nullptr)
        return first->m_nFormat;
    if (second != nullptr)
        return second->m_nFormat;
    return kTextureUnitNoFormat;
}

int XTextureUnit::GetState() const
{
    XLock lock(&m_cs);
    return m_nState;
}

tagXTexture* XTextureUnit::GetCurrent() const
{
    // The lock covers only the read of the pointer. The record still belongs to the unit, and a
    // later Commit may queue it for release.
    XLock lock(&m_cs);
    return m_pCurrent;
}

tagXTexture* XTextureUnit::GetPending() const
{
    XLock lock(&m_cs);
    return m_pPending;
}

// ---------------------------------------------------------------------------
// XTextureUnitSet

XTextureUnitSet::XTextureUnitSet(int nUnits)
{
    if (nUnits < 1)
        return;
    m_pUnits = new (std::nothrow) XTextureUnit[static_cast<size_t>(nUnits)];
    if (m_pUnits == nullptr)
        return;
    // Set only once the array exists, because the loops and GetUnit take it as the array's bound.
    m_nUnits = nUnits;
    for (int i = 0; i < nUnits; ++i)
        m_pUnits[i].SetNumber(i);
}

XTextureUnitSet::~XTextureUnitSet() { delete[] m_pUnits; }

const XTextureUnit* XTextureUnitSet::GetUnit(int nUnit) const noexcept
{
    return (nUnit >= 0 && nUnit < m_nUnits) ? &m_pUnits[nUnit] : nullptr;
}

XTextureUnit* XTextureUnitSet::GetUnit(int nUnit) noexcept
{
    // Casting const away is valid here because this overload runs on a non-const set.
    return const_cast<XTextureUnit*>(std::as_const(*this).GetUnit(nUnit));
}

bool XTextureUnitSet::SetTexture(tagXTexture* pTexture)
{
    if (m_nUnits < 1)
        return false;
    // Bit i of the mask stands for unit i, and this call affects unit 0 alone. A null texture
    // clears the bit, so drawing skips the unit, but its current texture stays owned until another
    // is committed or the set is destroyed.
    if (pTexture != nullptr)
        m_dwEnabled |= 1u;
    else
        m_dwEnabled &= ~1u;
    m_pUnits[0].SetPending(pTexture);
    return true;
}

void XTextureUnitSet::Commit()
{
    // The limit of 32 keeps the shift within the mask's width; shifting a 32-bit value by 32 or
    // more is undefined.
    for (int i = 0; i < m_nUnits && i < 32; ++i)
        if (m_dwEnabled & (1u << i))
            m_pUnits[i].Commit();
}

bool XTextureUnitSet::ApplyToShader(XShaderElement* pShader)
{
    if (pShader == nullptr)
        return false;
    // Reads the current textures, so Commit has to come first. Disabled units are switched off
    // explicitly, which clears what another element sharing this shader may have left on.
    for (int i = 0; i < m_nUnits && i < 32; ++i) {
        if (m_dwEnabled & (1u << i)) {
            tagXTexture* pCurrent = m_pUnits[i].GetCurrent();
            if (pCurrent != nullptr) {
                pShader->SetTextureUnitEnabled(m_pUnits[i].GetNumber(), true);
                pShader->SetTextureUnitFormat(m_pUnits[i].GetNumber(), m_pUnits[i].GetFormat());
            }
        } else {
            pShader->SetTextureUnitEnabled(i, false);
        }
    }
    return true;
}

bool XTextureUnitSet::Bind()
{
    for (int i = 0; i < m_nUnits && i < 32; ++i)
        if (m_dwEnabled & (1u << i))
            m_pUnits[i].Bind();
    return true;
}

bool XTextureUnitSet::Unbind()
{
    for (int i = 0; i < m_nUnits && i < 32; ++i)
        if (m_dwEnabled & (1u << i))
            m_pUnits[i].Unbind();
    return true;
}

bool XTextureUnitSet::ReleaseAll()
{
    // Goes over all units, not just the enabled ones, since a disabled unit can still hold an
    // uploaded texture. The GL names have to go before the units are deleted.
    for (int i = 0; i < m_nUnits; ++i)
        m_pUnits[i].ReleaseGL();
    delete[] m_pUnits;
    m_pUnits = nullptr;
    m_nUnits = 0;
    m_dwEnabled = 0;
    return true;
}

int XTextureUnitSet::GetFormat(int nUnit, bool bPreferPending) const
{
    const XTextureUnit* u = GetUnit(nUnit);
    return u != nullptr ? u->GetFormat(bPreferPending) : kTextureUnitNoFormat;
}

int XTextureUnitSet::GetState(int nUnit) const
{
    const XTextureUnit* u = GetUnit(nUnit);
    return u != nullptr ? u->GetState() : -1;
}

// ---------------------------------------------------------------------------
// XRenderElement

XRenderElement::~XRenderElement()
{
    if (m_bOwnShader)
        delete m_pShader;
    m_pShader = nullptr;
    DestroySet();
}

void XRenderElement::DestroySet()
{
    // A borrowed set is only forgotten. Deleting an owned one runs the unit destructors, which
    // free their textures directly instead of queueing them.
    if (m_bOwnUnits)
        delete m_pUnits;
    m_pUnits = nullptr;
}

bool XRenderElement::ReleaseResources()
{
    // A borrowed set is left alone, as other elements may still draw with it.
    if (m_bOwnUnits && m_pUnits != nullptr)
        m_pUnits->ReleaseAll();
    for (unsigned int& name : m_dwBuffers) {
        if (name != 0 && glDeleteBuffersARB != nullptr) {
            glDeleteBuffersARB(1, &name);
            // Takes one error flag the deletion may have raised, so that a later check does not
            // attribute it to another call.
            glGetError();
        }
    }
    // Buffer names are kept as they were; drawing stops, so none is bound again.
    m_bReleased = true;
    return true;
}

// The format given here decides which setters are accepted and which streams AddVertex fills, so
// Reset comes before both. Textures, shader and buffer names are kept.
bool XRenderElement::Reset(int nPrimitiveType, int nVertexFormat)
{
    m_nPrimitive = nPrimitiveType;
    m_nFormat = nVertexFormat;
    Empty(m_arrPositions);
    Empty(m_arrNormals);
    Empty(m_arrColors);
    Empty(m_arrTexCoords);
    Empty(m_arrIndices);
    m_curColor = XColor(0.0f, 0.0f, 0.0f, 1.0f);
    m_curTexCoord = XVertex2<float>(0.0f, 0.0f);
    m_curNormal = XVertex3<float>(0.0f, 0.0f, 0.0f);
    return true;
}

bool XRenderElement::AddVertex(float x, float y, float z)
{
    if (!Has(XFVF_POSITION))
        return false;
    m_arrPositions.Add(XVertex3<float>(x, y, z));
    // Each stream in the format grows by one entry per vertex, taking the value set last: one
    // SetColor followed by three AddVertex calls gives three vertices of that colour.
    if (Has(XFVF_COLOR))
        m_arrColors.Add(m_curColor);
    if (Has(XFVF_TEXCOORD))
        m_arrTexCoords.Add(m_curTexCoord);
    if (Has(XFVF_NORMAL))
        m_arrNormals.Add(m_curNormal);
    // Vertices are numbered as they arrive, the third getting index 2, because Render draws only
    // through indices.
    m_arrIndices.Add(static_cast<unsigned int>(m_arrPositions.GetSize() - 1));
    return true;
}
bool XRenderElement::AddVertex(const XVertex3<float>& v) { return AddVertex(v.x, v.y, v.z); }
bool XRenderElement::AddVertex(const XVertex3<double>& v) { return AddVertex(v.x, v.y, v.z); }
bool XRenderElement::AddVertex(double x, double y, double z)
{
    // Storage is float, so whole numbers above 2^24 can be rounded: 16777217.0 is stored as
    // 16777216.
    return AddVertex(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
}

bool XRenderElement::SetNormal(float x, float y, float z)
{
    // The value is only remembered until the next AddVertex. A stream missing from the format is
    // refused, and the colour and texture coordinate setters follow the same rule.
    if (!Has(XFVF_NORMAL))
        return false;
    m_curNormal = XVertex3<float>(x, y, z);
    return true;
}
bool XRenderElement::SetNormal(const XVertex3<float>& n) { return SetNormal(n.x, n.y, n.z); }
bool XRenderElement::SetNormal(const XVertex3<double>& n) { return SetNormal(n.x, n.y, n.z); }
bool XRenderElement::SetNormal(double x, double y, double z)
{
    return SetNormal(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
}

bool XRenderElement::SetColor(const XColor& c)
{
    if (!Has(XFVF_COLOR))
        return false;
    m_curColor = c;
    return true;
}
bool XRenderElement::SetColor(float r, float g, float b) { return SetColor(XColor(r, g, b, 1.0f)); }
bool XRenderElement::SetColor(float r, float g, float b, float a) { return SetColor(XColor(r, g, b, a)); }
bool XRenderElement::SetColor(BYTE r, BYTE g, BYTE b) { return SetColor(XColor(r, g, b, static_cast<BYTE>(255))); }
bool XRenderElement::SetColor(BYTE r, BYTE g, BYTE b, BYTE a) { return SetColor(XColor(r, g, b, a)); }

bool XRenderElement::SetTexCoord(float s, float t)
{
    if (!Has(XFVF_TEXCOORD))
        return false;
    m_curTexCoord = XVertex2<float>(s, t);
    return true;
}
bool XRenderElement::SetTexCoord(const XVertex2<float>& t) { return SetTexCoord(t.x, t.y); }
bool XRenderElement::SetTexCoord(const XVertex2<double>& t) { return SetTexCoord(t.x, t.y); }
bool XRenderElement::SetTexCoord(double s, double t)
{
    return SetTexCoord(static_cast<float>(s), static_cast<float>(t));
}

// These setters replace one array each and do not compare lengths, so the caller keeps the streams
// equally long and the indices within them. SetVertices adds no indices; without SetIndices
// nothing is drawn.
bool XRenderElement::SetVertices(const XVertex3<float>* p, int n) { return CopyIn(m_arrPositions, p, n); }
bool XRenderElement::SetNormals(const XVertex3<float>* p, int n) { return CopyIn(m_arrNormals, p, n); }
bool XRenderElement::SetColors(const XColor* p, int n) { return CopyIn(m_arrColors, p, n); }
bool XRenderElement::SetTexCoords(const XVertex2<float>* p, int n) { return CopyIn(m_arrTexCoords, p, n); }
bool XRenderElement::SetIndices(const unsigned int* p, int n) { return CopyIn(m_arrIndices, p, n); }

bool XRenderElement::SetColorsFromBytes(const BYTE* pRGBA, int n)
{
    if (pRGBA == nullptr)
        return false;
    Empty(m_arrColors);
    for (int i = 0; i < n; ++i) {
        // Four bytes per vertex, so vertex 5 reads bytes 20 to 23 and the input must hold 4n
        // bytes. Widening before the multiplication keeps the offset from overflowing int.
        const BYTE* q = pRGBA + static_cast<size_t>(i) * 4;
        m_arrColors.Add(XColor(q[0], q[1], q[2], q[3]));
    }
    return true;
}

bool XRenderElement::SetTexture(tagXTexture* pTexture)
{
    if (m_pUnits == nullptr) {
        // Before the first context is bound the configuration knows no unit
        // count yet; a texture still needs unit 0.
        int nUnits = 1;
        QOVgrGlobal* pGlobal = XgrGetGlobal();
        if (pGlobal != nullptr && pGlobal->m_pConfig != nullptr && pGlobal->m_pConfig->m_nMaxTextureImageUnits > 1)
            nUnits = pGlobal->m_pConfig->m_nMaxTextureImageUnits;
        // A set created here belongs to the element. If the allocation fails the pointer stays
        // null, so the next call tries again.
        m_pUnits = new (std::nothrow) XTextureUnitSet(nUnits);
        m_bOwnUnits = true;
        if (m_pUnits == nullptr)
            return false;
    }
    return m_pUnits->SetTexture(pTexture);
}

bool XRenderElement::SetTextureSet(XTextureUnitSet* pSet, bool bOwned)
{
    // Passing the present set again changes only its ownership; destroying it first would leave a
    // dangling pointer. DestroySet must also run before the flag is overwritten, because it reads
    // the old set's ownership.
    if (pSet != m_pUnits)
        DestroySet();
    m_pUnits = pSet;
    m_bOwnUnits = bOwned;
    return true;
}

bool XRenderElement::SetShader(XShaderElement* pShader, bool bOwned)
{
    m_pShader = pShader;
    m_bOwnShader = bOwned;
    return true;
}

bool XRenderElement::Render()
{
    if (m_bReleased)
        return true;
    const bool bTextured = Has(XFVF_TEXCOORD) && m_pUnits != nullptr;
    // Commit comes before ApplyToShader and Bind, which both work on the current texture.
    if (bTextured)
        m_pUnits->Commit();
    if (m_pShader != nullptr) {
        if (bTextured)
            m_pUnits->ApplyToShader(m_pShader);
        m_pShader->Begin();
    }
    // An array left enabled by other drawing code would make glDrawElements read through that
    // code's old pointer.
    glDisableClientState(GL_EDGE_FLAG_ARRAY);
    glDisableClientState(GL_INDEX_ARRAY);
    glDisableClientState(GL_SECONDARY_COLOR_ARRAY);
    glDisableClientState(GL_FOG_COORDINATE_ARRAY);
    struct Stream {
        int bit;
        GLenum array;
    };
    // This order is shared by point, data, counts, kElementSize and the first four names in
    // m_dwBuffers; the fifth name is for the indices. Reordering one means reordering all.
    static constexpr Stream kStreams[4] = {{XFVF_POSITION, GL_VERTEX_ARRAY},
                                           {XFVF_NORMAL, GL_NORMAL_ARRAY},
                                           {XFVF_COLOR, GL_COLOR_ARRAY},
                                           {XFVF_TEXCOORD, GL_TEXTURE_COORD_ARRAY}};
    for (const Stream& s : kStreams)
        if (Has(s.bit))
            glEnableClientState(s.array);
    if (bTextured)
        m_pUnits->Bind();

    const bool bBuffers = m_bUseBuffers && glGenBuffersARB != nullptr;
    auto point = [](int i, const void* p) {
        switch (i) {
        case 0: glVertexPointer(3, GL_FLOAT, 0, p); break;
        case 1: glNormalPointer(GL_FLOAT, 0, p); break;
        case 2: glColorPointer(4, GL_FLOAT, 0, p); break;
        default: glTexCoordPointer(2, GL_FLOAT, 0, p); break;
        }
    };
    const void* data[4] = {m_arrPositions.GetData(), m_arrNormals.GetData(), m_arrColors.GetData(),
                           m_arrTexCoords.GetData()};
    const int counts[4] = {m_arrPositions.GetSize(), m_arrNormals.GetSize(), m_arrColors.GetSize(),
                           m_arrTexCoords.GetSize()};
    // Bytes per element, matching the tightly packed float layouts in point: 3, 3, 4 and 2 floats.
    // 100 colours upload 1600 bytes.
    static constexpr int kElementSize[4] = {12, 12, 16, 8};
    if (!bBuffers) {
        for (int i = 0; i < 4; ++i)
            if (Has(kStreams[i].bit) && counts[i] > 0)
                point(i, data[i]);
    } else {
        for (int i = 0; i < 4; ++i) {
            if (!Has(kStreams[i].bit))
                continue;
            unsigned int& name = m_dwBuffers[i];
            // Arrays are emptied after upload, so a count above 0 beside an existing buffer means
            // new data has arrived. Only texture coordinates are refilled this way; positions,
            // normals and colours keep the buffer filled at their first draw.
            const bool bRefill = i == 3 && name != 0 && counts[i] > 0;
            if (bRefill) {
                glDeleteBuffersARB(1, &name);
                name = 0;
            }
            if (name == 0) {
                glGenBuffersARB(1, &name);
                glBindBufferARB(GL_ARRAY_BUFFER_ARB, name);
                glBufferDataARB(GL_ARRAY_BUFFER_ARB, static_cast<GLsizeiptrARB>(counts[i]) * kElementSize[i], data[i],
                                GL_STATIC_DRAW_ARB);
                // The buffer now holds the data, so the client copy is given back. From here on
                // the matching getter returns null until new data is set.
                switch (i) {
                case 0: Empty(m_arrPositions); break;
                case 1: Empty(m_arrNormals); break;
                case 2: Empty(m_arrColors); break;
                default: Empty(m_arrTexCoords); break;
                }
            }
            glBindBufferARB(GL_ARRAY_BUFFER_ARB, name);
            // With a buffer bound the pointer argument is an offset, so null means the start of
            // the buffer.
            point(i, nullptr);
        }
        // The index array is not emptied after its upload, because the draw call below still needs
        // its count.
        if (m_arrIndices.GetSize() > 0) {
            if (m_dwBuffers[4] == 0) {
                glGenBuffersARB(1, &m_dwBuffers[4]);
                glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, m_dwBuffers[4]);
                glBufferDataARB(GL_ELEMENT_ARRAY_BUFFER_ARB,
                                static_cast<GLsizeiptrARB>(m_arrIndices.GetSize()) * 4, m_arrIndices.GetData(),
                                GL_STATIC_DRAW_ARB);
            }
            glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, m_dwBuffers[4]);
        }
    }
    if (m_arrIndices.GetSize() > 0) {
        const GLenum mode = (m_nPrimitive >= 0 && m_nPrimitive < 6) ? kModes[m_nPrimitive] : GL_POINTS;
        glDrawElements(mode, m_arrIndices.GetSize(), GL_UNSIGNED_INT, bBuffers ? nullptr : m_arrIndices.GetData());
    }
    if (bBuffers) {
        // A buffer left bound would make later code's client memory pointers count as offsets into
        // it.
        glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
        glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
    }
    for (const Stream& s : kStreams)
        if (Has(s.bit))
            glDisableClientState(s.array);
    if (bTextured)
        m_pUnits->Unbind();
    if (m_pShader != nullptr)
        m_pShader->End();
    return true;
}

const XVertex3<float>* XRenderElement::GetVertices() const noexcept
{
    // Callers must expect null, both before any vertex is added and after a buffered Render has
    // emptied the array.
    return m_arrPositions.GetSize() > 0 ? m_arrPositions.GetData() : nullptr;
}
const XVertex3<float>* XRenderElement::GetNormals() const noexcept
{
    return m_arrNormals.GetSize() > 0 ? m_arrNormals.GetData() : nullptr;
}
const XColor* XRenderElement::GetColors() const noexcept
{
    return m_arrColors.GetSize() > 0 ? m_arrColors.GetData() : nullptr;
}
const XVertex2<float>* XRenderElement::GetTexCoords() const noexcept
{
    return m_arrTexCoords.GetSize() > 0 ? m_arrTexCoords.GetData() : nullptr;
}
const unsigned int* XRenderElement::GetIndices() const noexcept
{
    return m_arrIndices.GetSize() > 0 ? m_arrIndices.GetData() : nullptr;
}

// ---------------------------------------------------------------------------
// Release and free lists

bool XgrProcessReleaseList()
{
    XLock lock(&XgrGetReleaseLock());
    XArray<tagXTexture*>& list = XgrGetReleaseList();
    for (int i = 0; i < list.GetSize(); ++i) {
        // The GL name goes before the record reaches the free list, since the record holds the
        // name and may be freed by another thread as soon as the free lock is released.
        DeleteGLOf(list[i]);
        // The free lock is taken inside the release lock, so code that holds the free lock must
        // not go on to take the release lock.
        XLock freeLock(&XgrGetFreeLock());
        XgrGetFreeList().Add(list[i]);
        list[i] = nullptr;
    }
    list.RemoveAll();
    list.FreeExtra();
    return true;
}

bool XgrProcessFreeList()
{
    // Held for the whole pass, so XgrProcessReleaseList waits at its next hand-over until the list
    // has been emptied.
    XLock lock(&XgrGetFreeLock());
    XArray<tagXTexture*>& list = XgrGetFreeList();
    for (int i = 0; i < list.GetSize(); ++i) {
        if (list[i] != nullptr)
            XgrFreeTexture(list[i]);
        list[i] = nullptr;
    }
    list.RemoveAll();
    list.FreeExtra();
    return true;
}

}  // namespace Veltrane::QOV::GR
