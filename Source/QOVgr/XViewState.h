#pragma once
// How a view looks at its world: the viewport inside its window, the
// projection and the camera pose, with the matrix builders and the
// project/unproject of a point that they use. Matrices are 4 x 4, row-major
// (element (r, c) at r * 4 + c); a matrix read back from OpenGL is transposed
// before it is compared with these.

#include "foundation/QOVDefs.h"
#include "foundation/XLock.h"
#include "geodesy/XAngle.h"
#include "geodesy/XMat.h"
#include "geodesy/XVertex.h"

namespace Veltrane::QOV::GR {

/// The pixel rectangle of a view inside its window, counted from the window's
/// top-left corner with y downwards. The render target turns it into
/// OpenGL's bottom-left origin. A plain value.
class QOV_API XViewport {
public:
    /// All six values 0.
    constexpr XViewport() noexcept = default;
    constexpr XViewport(int nX, int nY, int nWidth, int nHeight, int nWindowWidth, int nWindowHeight) noexcept
        : m_nX(nX), m_nY(nY), m_nWidth(nWidth), m_nHeight(nHeight), m_nWindowWidth(nWindowWidth),
          m_nWindowHeight(nWindowHeight) {}
    /// A viewport filling a window of w x h: (0, 0, w, h, w, h).
    constexpr XViewport(int nWidth, int nHeight) noexcept : XViewport(0, 0, nWidth, nHeight, nWidth, nHeight) {}

    /// All six values equal.
    friend constexpr bool operator==(const XViewport& a, const XViewport& b) noexcept
    {
        return a.m_nX == b.m_nX && a.m_nY == b.m_nY && a.m_nWidth == b.m_nWidth && a.m_nHeight == b.m_nHeight &&
               a.m_nWindowWidth == b.m_nWindowWidth && a.m_nWindowHeight == b.m_nWindowHeight;
    }
    friend constexpr bool operator!=(const XViewport& a, const XViewport& b) noexcept { return !(a == b); }

    /// y flipped against a height: height - y.
    static constexpr double FlipY(double y, double height) noexcept { return height - y; }
    /// y flipped against the last pixel row of a height: (height - 1) - y.
    static constexpr double FlipPixelY(double y, double height) noexcept { return (height - 1.0) - y; }

    int m_nX = 0;
    int m_nY = 0;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nWindowWidth = 0;   ///< width of the window the viewport lies in
    int m_nWindowHeight = 0;  ///< height of that window
};

/// A projection: perspective, orthographic or flat orthographic, with the
/// matrix of its current values. A plain value; no lock.
class QOV_API XProjState {
public:
    static constexpr int kUnset = -1;
    static constexpr int kPerspective = 0;
    static constexpr int kOrtho = 1;
    static constexpr int kFlatOrtho = 2;  ///< orthographic without depth range

    /// Type kUnset, every value 0, identity matrix.
    XProjState() noexcept;
    /// Perspective (type 0); the rectangle 0. fovy is the vertical field of view.
    XProjState(XAngle fovy, double dAspect, double dNear, double dFar) noexcept;
    /// Orthographic (type 1); fovy and aspect 0.
    XProjState(double dLeft, double dRight, double dBottom, double dTop, double dNear, double dFar) noexcept;
    /// Flat orthographic (type 2); near, far and aspect 0.
    XProjState(double dLeft, double dRight, double dBottom, double dTop) noexcept;
    XProjState(const XProjState& o) noexcept;
    /// Copies every value and the matrix; when the matrix cannot be resized to
    /// the source's shape it keeps its old contents.
    XProjState& operator=(const XProjState& o) noexcept;
    ~XProjState() = default;

    /// These set the type and their own values, keep the others, and rebuild the matrix.
    void SetPerspective(XAngle fovy, double dAspect, double dNear, double dFar) noexcept;
    void SetOrtho(double dLeft, double dRight, double dBottom, double dTop, double dNear, double dFar) noexcept;
    void SetOrtho2D(double dLeft, double dRight, double dBottom, double dTop) noexcept;
    /// Store the values, then Update.
    void SetNearFar(double dNear, double dFar) noexcept;
    void SetAspect(double dAspect) noexcept;
    /// Rebuilds the matrix from the stored values for types 0, 1 and 2;
    /// nothing for any other type.
    void Update() noexcept;

    /// Type, fovy, aspect, near, far and the rectangle exactly equal; the
    /// matrix is not compared.
    bool operator==(const XProjState& o) const noexcept;
    bool operator!=(const XProjState& o) const noexcept { return !(*this == o); }

    int GetType() const noexcept { return m_nType; }
    XAngle GetFovy() const noexcept { return m_fovy; }
    double GetAspect() const noexcept { return m_dAspect; }
    double GetNear() const noexcept { return m_dNear; }
    double GetFar() const noexcept { return m_dFar; }
    double GetLeft() const noexcept { return m_dLeft; }
    double GetRight() const noexcept { return m_dRight; }
    double GetBottom() const noexcept { return m_dBottom; }
    double GetTop() const noexcept { return m_dTop; }
    /// The projection matrix, row-major.
    const XMat<double>& GetMatrix() const noexcept { return m_matrix; }
    /// fovy x width / height of the viewport: a linear ratio, not a tangent
    /// one; 0 when the viewport has no height.
    XAngle GetFovx(const XViewport& viewport) const noexcept;

private:
    int m_nType = kUnset;
    XAngle m_fovy;
    double m_dAspect = 0.0;
    double m_dNear = 0.0;
    double m_dFar = 0.0;
    double m_dLeft = 0.0;
    double m_dRight = 0.0;
    double m_dBottom = 0.0;
    double m_dTop = 0.0;
    XMat<double> m_matrix;
};

/// A camera pose (eye, target, up) with its view matrix and its own lock.
/// Copies between states go through CopyFrom/CopyTo/Assign, which lock the
/// state whose method runs (CopyTo: the source, then the destination).
class QOV_API XCameraState {
public:
    /// Eye, target and up zero; identity view matrix.
    XCameraState() noexcept;
    /// SetLookAt with the three vectors.
    XCameraState(const XVertex3<double>& eye, const XVertex3<double>& target, const XVertex3<double>& up) noexcept;
    XCameraState(const XCameraState&) = delete;
    XCameraState& operator=(const XCameraState&) = delete;

    /// Under this state's lock copies eye, target, up and view matrix from src
    /// (src is not locked).
    virtual void CopyFrom(const XCameraState& src);
    /// Under this state's lock, dst.CopyFrom(*this). dst's lock is taken
    /// together with this one, so cross copies from two threads never deadlock.
    virtual void CopyTo(XCameraState& dst) const;
    virtual ~XCameraState();
    /// src.CopyTo(*this).
    virtual void Assign(const XCameraState& src);

    /// Stores the pose and builds the view matrix (XgrBuildLookAtMatrix), under the lock.
    void SetLookAt(const XVertex3<double>& eye, const XVertex3<double>& target, const XVertex3<double>& up) noexcept;
    /// Rebuilds the view matrix from the stored pose, under the lock.
    void UpdateMatrix() noexcept;

    /// Eye, target and up exactly equal; the matrices are not compared.
    bool operator==(const XCameraState& o) const noexcept;
    bool operator!=(const XCameraState& o) const noexcept { return !(*this == o); }

    const XVertex3<double>& GetEye() const noexcept { return m_eye; }
    const XVertex3<double>& GetTarget() const noexcept { return m_target; }
    const XVertex3<double>& GetUp() const noexcept { return m_up; }
    /// The view matrix, row-major.
    const XMat<double>& GetViewMatrix() const noexcept { return m_matView; }
    /// The state's lock (re-entrant), for readers on other threads.
    XCriticalSection& GetLock() const noexcept { return m_csLock; }

protected:
    XVertex3<double> m_eye;
    XVertex3<double> m_target;
    XVertex3<double> m_up;
    XMat<double> m_matView;
    mutable XCriticalSection m_csLock;
};

/// The view matrix looking from eye at target with the given up direction
/// (the matrix gluLookAt multiplies by, row-major). Zero-length directions
/// are left unnormalised. False only when `out` cannot be made 4 x 4.
QOV_API bool XgrBuildLookAtMatrix(const XVertex3<double>& eye, const XVertex3<double>& target,
                                  const XVertex3<double>& up, XMat<double>& out) noexcept;
/// gluPerspective's matrix; fovy in radians.
QOV_API bool XgrBuildPerspectiveMatrix(double dFovy, double dAspect, double dNear, double dFar,
                                       XMat<double>& out) noexcept;
/// glOrtho's matrix.
QOV_API bool XgrBuildOrthoMatrix(double l, double r, double b, double t, double n, double f,
                                 XMat<double>& out) noexcept;
/// An orthographic matrix of a w x h rectangle centred on the axis.
QOV_API bool XgrBuildCentredOrthoMatrix(double w, double h, double n, double f, XMat<double>& out) noexcept;
/// The first two rows of the orthographic matrix; z is flattened to 0.
QOV_API bool XgrBuildFlatOrthoMatrix(double l, double r, double b, double t, XMat<double>& out) noexcept;

/// Window coordinates of the world point p under projection P and view V in
/// the viewport (x, y, width, height; OpenGL's convention, as gluProject):
/// x and y in pixels, z in 0..1. pNormalised, when given, receives the
/// normalised device coordinates. False when P and V are not 4 x 4 or the
/// point's w is 0.
[[nodiscard]] QOV_API bool XgrProject(const XMat<double>& P, const XMat<double>& V, const XViewport& viewport,
                        const XVertex3<double>& p, XVertex3<double>& out,
                        XVertex3<double>* pNormalised = nullptr) noexcept;
/// The world point of window coordinates w (as gluUnProject). False when
/// P x V is singular or not 4 x 4, the viewport has no width or height, or
/// the result's w is 0.
[[nodiscard]] QOV_API bool XgrUnproject(const XMat<double>& P, const XMat<double>& V, const XViewport& viewport,
                          const XVertex3<double>& w, XVertex3<double>& out) noexcept;

}  // namespace Veltrane::QOV::GR
