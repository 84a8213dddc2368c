#pragma once
// XRenderElement: a small retained drawable. The caller fills vertex arrays
// vertex by vertex (with a current colour, normal and texture coordinate, as
// in immediate mode) or array by array; Render draws them with one indexed
// glDrawElements from client memory or from ARB buffer objects, with the
// textures of its texture-unit set and an optional shader.
//
// Textures: a texture given to a unit waits as pending until the next drawing
// takes it into use; a texture that is replaced goes to the module's release
// list, whose GL names the render loop deletes (XgrProcessReleaseList, then
// XgrProcessFreeList frees the records). Each unit has its own lock, so a
// producer thread may give textures while the render thread draws. Lock
// order: unit lock, then release lock; release lock, then free lock.
//
// Drawing and every call that deletes GL objects run on the render thread
// with a context current; filling the arrays needs none. One thread fills and
// draws an element.

#include "foundation/QOVDefs.h"
#include "foundation/XArray.h"
#include "foundation/XLock.h"
#include "geodesy/XColor.h"
#include "geodesy/XVertex.h"

#include <cstdint>

namespace Veltrane::QOV::GR {

struct tagXTexture;
class XShaderElement;

/// Primitive types and the GL modes they are drawn with.
enum _XPRITYPE : int {
    XPRI_POINTS = 0,
    XPRI_LINES = 1,
    XPRI_LINE_STRIP = 2,
    XPRI_TRIANGLES = 3,
    XPRI_TRIANGLE_STRIP = 4,
    XPRI_TRIANGLE_FAN = 5,
};

/// Vertex-format bits; other bits are not looked at.
enum _XFVF : int {
    XFVF_POSITION = 0x01,
    XFVF_NORMAL = 0x04,
    XFVF_COLOR = 0x10,
    XFVF_TEXCOORD = 0x40,
};

/// The pixel format a unit without textures reports.
inline constexpr int kTextureUnitNoFormat = 14;

/// One OpenGL texture unit: the texture drawn and the one given and not yet
/// taken into use. Owns both. Every operation holds the unit's lock.
class QOV_API XTextureUnit {
public:
    XTextureUnit() = default;
    /// Frees a pending texture that is not the current one and the current
    /// texture, memory only (no GL call).
    ~XTextureUnit();
    XTextureUnit(const XTextureUnit&) = delete;
    XTextureUnit& operator=(const XTextureUnit&) = delete;

    void SetNumber(int nNumber);
    int GetNumber() const;
    /// State word 0; a different texture replaces the pending one, which goes
    /// to the release list when it is present and not the current one.
    void SetPending(tagXTexture* pTexture);
    /// A present pending texture other than the current one becomes current;
    /// the replaced current texture goes to the release list.
    void Commit();
    /// Uploads the current texture when needed (render target) and binds it.
    void Bind();
    void Unbind();
    /// Deletes the GL names of the pending (when not current) and current
    /// textures and their context copies; the records stay.
    void ReleaseGL();
    /// Format of the current texture, else the pending one, else 14;
    /// bPreferPending looks at the pending texture first.
    int GetFormat(bool bPreferPending = false) const;
    int GetState() const;
    tagXTexture* GetCurrent() const;
    tagXTexture* GetPending() const;

private:
    int m_nNumber = -1;
    int m_nState = -1;
    tagXTexture* m_pCurrent = nullptr;
    tagXTexture* m_pPending = nullptr;
    mutable XCriticalSection m_cs;
};

/// The units of one element; bit i of the mask: unit i takes part in drawing.
class QOV_API XTextureUnitSet {
public:
    /// N units numbered 0 .. N - 1 (none for N < 1); mask 0.
    explicit XTextureUnitSet(int nUnits);
    ~XTextureUnitSet();
    XTextureUnitSet(const XTextureUnitSet&) = delete;
    XTextureUnitSet& operator=(const XTextureUnitSet&) = delete;

    /// Unit 0 gets the texture as pending; bit 0 set for a texture, cleared
    /// for null. False (nothing happens) for a set without units.
    bool SetTexture(tagXTexture* pTexture);
    void Commit();
    /// False for a null shader.
    bool ApplyToShader(XShaderElement* pShader);
    bool Bind();
    bool Unbind();
    /// Deletes every unit's GL names, then the units (their records freed);
    /// the set is left without units.
    bool ReleaseAll();
    /// kTextureUnitNoFormat for an index outside the set.
    int GetFormat(int nUnit, bool bPreferPending = false) const;
    /// -1 for an index outside the set.
    int GetState(int nUnit) const;
    int GetUnitCount() const noexcept { return m_nUnits; }
    uint32_t GetEnabledMask() const noexcept { return m_dwEnabled; }
    /// The unit, or null for an index outside the set.
    XTextureUnit* GetUnit(int nUnit) noexcept;
    const XTextureUnit* GetUnit(int nUnit) const noexcept;

private:
    XTextureUnit* m_pUnits = nullptr;
    int m_nUnits = 0;
    uint32_t m_dwEnabled = 0;
};

class QOV_API XRenderElement {
public:
    XRenderElement() = default;
    virtual ~XRenderElement();
    XRenderElement(const XRenderElement&) = delete;
    XRenderElement& operator=(const XRenderElement&) = delete;

    /// Render thread: the unit set's GL textures (when owned) and the buffer
    /// objects. Afterwards Render draws nothing.
    virtual bool ReleaseResources();

    /// Stores both, empties the arrays, current values back to their defaults.
    bool Reset(int nPrimitiveType, int nVertexFormat);

    bool AddVertex(const XVertex3<float>& v);
    bool AddVertex(float x, float y, float z);
    bool AddVertex(const XVertex3<double>& v);
    bool AddVertex(double x, double y, double z);
    bool SetNormal(const XVertex3<float>& n);
    bool SetNormal(float x, float y, float z);
    bool SetNormal(const XVertex3<double>& n);
    bool SetNormal(double x, double y, double z);
    bool SetColor(const XColor& c);
    bool SetColor(float r, float g, float b);
    bool SetColor(float r, float g, float b, float a);
    bool SetColor(BYTE r, BYTE g, BYTE b);
    bool SetColor(BYTE r, BYTE g, BYTE b, BYTE a);
    bool SetTexCoord(const XVertex2<float>& t);
    bool SetTexCoord(float s, float t);
    bool SetTexCoord(const XVertex2<double>& t);
    bool SetTexCoord(double s, double t);

    bool SetVertices(const XVertex3<float>* p, int n);
    bool SetNormals(const XVertex3<float>* p, int n);
    bool SetColors(const XColor* p, int n);
    bool SetTexCoords(const XVertex2<float>* p, int n);
    bool SetIndices(const unsigned int* p, int n);
    bool SetColorsFromBytes(const BYTE* pRGBA, int n);

    /// Unit 0 of the element's set gets the texture (a set is made on first
    /// use, with at least one unit, owned). The unit owns the texture.
    bool SetTexture(tagXTexture* pTexture);
    bool SetTextureSet(XTextureUnitSet* pSet, bool bOwned);
    bool SetShader(XShaderElement* pShader, bool bOwned);
    /// Client memory (false, the default) or buffer objects; set before the
    /// first drawing.
    void SetUseBufferObjects(bool bUse) noexcept { m_bUseBuffers = bUse; }

    /// Render thread, context current. True.
    bool Render();

    const XVertex3<float>* GetVertices() const noexcept;
    const XVertex3<float>* GetNormals() const noexcept;
    const XColor* GetColors() const noexcept;
    const XVertex2<float>* GetTexCoords() const noexcept;
    const unsigned int* GetIndices() const noexcept;
    int GetIndexCount() const noexcept { return m_arrIndices.GetSize(); }
    int GetVertexCount() const noexcept { return m_arrPositions.GetSize(); }
    int GetNormalCount() const noexcept { return m_arrNormals.GetSize(); }
    int GetColorCount() const noexcept { return m_arrColors.GetSize(); }
    int GetTexCoordCount() const noexcept { return m_arrTexCoords.GetSize(); }
    int GetPrimitiveType() const noexcept { return m_nPrimitive; }
    int GetVertexFormat() const noexcept { return m_nFormat; }
    XTextureUnitSet* GetTextureSet() const noexcept { return m_pUnits; }
    XColor GetCurrentColor() const noexcept { return m_curColor; }
    bool IsReleased() const noexcept { return m_bReleased; }

private:
    bool Has(int bit) const noexcept { return (m_nFormat & bit) != 0; }
    void DestroySet();

    int m_nPrimitive = 0;
    int m_nFormat = 0;
    XArray<XVertex3<float>> m_arrPositions;
    XArray<XVertex3<float>> m_arrNormals;
    XArray<XColor> m_arrColors;
    XArray<XVertex2<float>> m_arrTexCoords;
    XArray<unsigned int> m_arrIndices;
    bool m_bUseBuffers = false;
    unsigned int m_dwBuffers[5] = {0, 0, 0, 0, 0};
    XTextureUnitSet* m_pUnits = nullptr;
    bool m_bOwnUnits = true;
    XShaderElement* m_pShader = nullptr;
    bool m_bOwnShader = true;
    XColor m_curColor{0.0f, 0.0f, 0.0f, 1.0f};
    XVertex2<float> m_curTexCoord{0.0f, 0.0f};
    XVertex3<float> m_curNormal{0.0f, 0.0f, 0.0f};
    bool m_bReleased = false;
};

/// Render thread, context current: deletes the GL textures of the release
/// list's records and moves them to the free list; the list is emptied. True.
QOV_API bool XgrProcessReleaseList();
/// Frees the free list's records (memory only) and empties it. True.
QOV_API bool XgrProcessFreeList();

}  // namespace Veltrane::QOV::GR
