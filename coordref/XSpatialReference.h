#pragma once
// A coordinate reference system held as one object of the conversion driver.
// Every operation forwards to its driver entry with the handle first; without
// the driver table or the entry it returns a fixed value (-1, 0, null, -1.0 or
// "Error: QOVcc Ext driver not loaded"). The coordinate type, kept in the
// driver object, says whether the last import left a definition: 0 failed or
// no driver, 2 empty, 3 defined. Used by one thread at a time.

#include <cstdint>

#include "coordref/XQOVccGlobal.h"
#include "foundation/QOVDefs.h"
#include "foundation/XObject.h"
#include "foundation/XString.h"

namespace Veltrane::QOV::CC {

/// The text of every name getter without a driver.
inline constexpr char kQOVccNotLoaded[] = "Error: QOVcc Ext driver not loaded";

/// Spatial reference over a driver object. Node arguments and results are
/// driver node handles. Texts the driver hands out through char** are the
/// caller's to free (std::free; the XString forms free them), except the
/// unit names of GetLinearUnits, GetTargetLinearUnits, GetAngularUnits and
/// GetPrimeMeridian: those are the driver's own text, valid while the
/// reference is unchanged, and never freed (as OGR hands them out).
class QOV_API XSpatialReference : public XObject {
public:
    /// An empty driver object when the driver is present; handle 0 otherwise.
    XSpatialReference();
    /// A copy of other's definition through the driver; with bNoDriverObject
    /// no driver object is made.
    XSpatialReference(const XSpatialReference& other, bool bNoDriverObject = false);
    /// Destroys the driver object.
    ~XSpatialReference() override;

    /// The reference as WKT into *pWkt; -1 and nothing written without the driver.
    int32_t exportToWkt(XString* pWkt);
    /// Parameter-name queries of the driver (no handle); -1 without it.
    int32_t IsAngularParameter(const char* pszName);
    int32_t IsLongitudeParameter(const char* pszName);
    int32_t IsLinearParameter(const char* pszName);

    /// The driver handle (0 = none) and the table this reference uses.
    void* GetHandle() const noexcept { return m_hHandle; }
    QOVccGlobal* GetTable() const noexcept { return m_pGlobal; }

    // slot 4
    virtual void SetCoordType(int32_t nType);
    // slot 5
    virtual int32_t GetCoordType();
    // slot 6
    virtual XString GetProjectionName();
    // slot 7
    virtual XString GetDatumName();
    // slot 8
    virtual XString GetUnitName();
    // slot 9
    virtual int32_t GetUnitCode();
    // slot 10
    virtual XSpatialReference& operator=(const XSpatialReference& other);
    // slot 11
    virtual int32_t Reference();
    // slot 12
    virtual int32_t Dereference();
    // slot 13 (no table refresh)
    virtual int32_t GetReferenceCount();
    // slot 14
    virtual void Release();
    // slot 15 (no table refresh)
    virtual void* Clone();
    // slot 16 (no table refresh)
    virtual XSpatialReference* CloneGeogCS();
    // slot 17
    virtual void dumpReadable();
    // slot 18
    virtual int32_t exportToPCI(XString& strProj, XString& strUnits, double** ppadfParms);
    // slot 19
    virtual int32_t exportToPCI(char** ppszProj, char** ppszUnits, double** ppadfParms);
    // slot 20 (no table refresh)
    virtual int32_t exportToUSGS(int32_t* piProjSys, int32_t* piZone, double** ppadfParms, int32_t* piDatum);
    // slot 21
    virtual int32_t exportToXML(XString& strXml);
    // slot 22
    virtual int32_t exportToXML(XString& strXml, XString strDialect);
    // slot 23
    virtual int32_t exportToXML(char** ppszResult, const char* pszDialect);
    // slot 24 (no table refresh)
    virtual int32_t exportToPanorama(int32_t* piProjSys, int32_t* piDatum, int32_t* piEllips, int32_t* piZone, double* padfParms);
    // slot 25 (no table refresh)
    virtual int32_t exportToERM(char* pszProj, char* pszDatum, char* pszUnits);
    // slot 26 (no table refresh)
    virtual int32_t exportToMICoordSys(char** ppszResult);
    // slot 27
    virtual int32_t exportToWkt(char** ppszResult);
    // slot 28
    virtual int32_t exportToPrettyWkt(char** ppszResult, int32_t bSimplify);
    // slot 29
    virtual int32_t exportToProj4(char** ppszResult);
    // slot 30
    virtual int32_t exportToGcsVLT(int32_t* piDatum, int32_t* piUnit, int32_t* piPrimeMeridian);
    // slot 31
    virtual int32_t exportToPcsVLT(int32_t* piProjection, int32_t* piDatum, int32_t* piZone, int32_t* piNorth, int32_t* piUnit);
    // slot 32
    virtual int32_t importFromWkt(char** ppszInput);
    // slot 33
    virtual int32_t importFromWkt(XString strWkt);
    // slot 34
    virtual int32_t importFromProj4(const char* pszProj4);
    // slot 35
    virtual int32_t importFromEPSG(int32_t nCode);
    // slot 36
    virtual int32_t importFromEPSGA(int32_t nCode);
    // slot 37
    virtual int32_t importFromESRI(char** papszPrj);
    // slot 38
    virtual int32_t importFromESRI(XString strPrj);
    // slot 39
    virtual int32_t importFromPCI(const char* pszProj, const char* pszUnits, double* padfParms);
    // slot 40
    virtual int32_t importFromUSGS(int32_t iProjSys, int32_t iZone, double* padfParms, int32_t iDatum, int32_t nUSGSAngleFormat);
    // slot 41
    virtual int32_t importFromPanorama(int32_t iProjSys, int32_t iDatum, int32_t iEllips, double* padfParms);
    // slot 42
    virtual int32_t importFromOzi2(const char* const* papszLines);
    // slot 43
    virtual int32_t importFromOzi(const char* pszDatum, const char* pszProj, const char* pszProjParms);
    // slot 44
    virtual int32_t importFromWMSAUTO(const char* pszAuto);
    // slot 45
    virtual int32_t importFromXML(const char* pszXml);
    // slot 46
    virtual int32_t importFromDict(const char* pszDictFile, const char* pszCode);
    // slot 47
    virtual int32_t importFromURN(const char* pszUrn);
    // slot 48
    virtual int32_t importFromCRSURL(const char* pszUrl);
    // slot 49
    virtual int32_t importFromERM(const char* pszProj, const char* pszDatum, const char* pszUnits);
    // slot 50
    virtual int32_t importFromUrl(const char* pszUrl);
    // slot 51
    virtual int32_t importFromMICoordSys(const char* pszCoordSys);
    // slot 52
    virtual int32_t importFromVLT(int32_t iProjection, int32_t iDatum, int32_t iZone, int32_t iUnit, double d1, double d2, double d3, double d4, double d5, double d6, double d7);
    // slot 53
    virtual int32_t importFromOldVLT(int32_t iProjection, int32_t iDatum, int32_t iZone, int32_t bNorth, int32_t iUnit);
    // slot 54
    virtual int32_t morphToESRI();
    // slot 55
    virtual int32_t morphFromESRI();
    // slot 56
    virtual int32_t GetRefSysCode(int32_t* piCode);
    // slot 57
    virtual int32_t Validate2();
    // slot 58
    virtual int32_t StripCTParms(void* hNode);
    // slot 59
    virtual int32_t StripVertical();
    // slot 60
    virtual int32_t FixupOrdering();
    // slot 61
    virtual int32_t Fixup();
    // slot 62
    virtual int32_t EPSGTreatsAsLatLong();
    // slot 63
    virtual int32_t EPSGTreatsAsNorthingEasting();
    // slot 64 (no table refresh)
    virtual const char* GetAxis(const char* pszTarget, int32_t iAxis, int32_t* peOrientation);
    // slot 65
    virtual int32_t SetAxes(const char* pszTarget, const char* pszXName, int32_t eXOrient, const char* pszYName, int32_t eYOrient);
    // slot 66
    virtual void* GetRoot() const;
    // slot 67
    virtual void* GetRoot();
    // slot 68
    virtual void SetRoot(void* hNode);
    // slot 69
    virtual void* GetAttrNode(const char* pszPath) const;
    // slot 70
    virtual void* GetAttrNode(const char* pszPath);
    // slot 71
    virtual XString GetAttrValue(XString strName, int32_t iChild);
    // slot 72
    virtual const char* GetAttrValue(const char* pszName, int32_t iChild);
    // slot 73
    virtual int32_t SetNode2(const char* pszPath, double dfValue);
    // slot 74
    virtual int32_t SetNode(const char* pszPath, const char* pszValue);
    // slot 75
    virtual int32_t SetLinearUnitsAndUpdateParameters(const char* pszName, double dfInMeters);
    // slot 76
    virtual int32_t SetLinearUnits(const char* pszName, double dfInMeters);
    // slot 77
    virtual int32_t SetTargetLinearUnits(const char* pszTarget, const char* pszName, double dfInMeters);
    // slot 78 (no table refresh)
    virtual double GetLinearUnits(char** ppszName);
    // slot 79 (no table refresh)
    virtual double GetTargetLinearUnits(const char* pszTarget, char** ppszName);
    // slot 80
    virtual int32_t SetAngularUnits(const char* pszName, double dfInRadians);
    // slot 81 (no table refresh)
    virtual double GetAngularUnits(char** ppszName);
    // slot 82 (no table refresh)
    virtual double GetPrimeMeridian(char** ppszName);
    // slot 83 (no table refresh)
    virtual int32_t IsGeographic();
    // slot 84 (no table refresh)
    virtual int32_t IsProjected();
    // slot 85 (no table refresh)
    virtual int32_t IsGeocentric();
    // slot 86 (no table refresh)
    virtual int32_t IsLocal();
    // slot 87 (no table refresh)
    virtual int32_t IsVertical();
    // slot 88 (no table refresh)
    virtual int32_t IsCompound();
    // slot 89 (no table refresh)
    virtual int32_t IsSameGeogCS(const XSpatialReference* hOther);
    // slot 90 (no table refresh)
    virtual int32_t IsSameVertCS(const XSpatialReference* hOther);
    // slot 91 (no table refresh)
    virtual int32_t IsSame(const XSpatialReference* hOther);
    // slot 92
    virtual void Clear();
    // slot 93
    virtual int32_t SetLocalCS(const char* pszName);
    // slot 94
    virtual int32_t SetProjCS(const char* pszName);
    // slot 95
    virtual int32_t SetProjection(const char* pszName);
    // slot 96
    virtual int32_t SetGeocCS(const char* pszName);
    // slot 97
    virtual int32_t SetGeogCS(const char* pszGeogName, const char* pszDatumName, const char* pszEllipsoidName, double dfSemiMajor, double dfInvFlattening, const char* pszPMName, double dfPMOffset, const char* pszUnits, double dfConvertToRadians);
    // slot 98
    virtual int32_t SetWellKnownGeogCS(const char* pszName);
    // slot 99
    virtual int32_t CopyGeogCSFrom(const XSpatialReference* hOther);
    // slot 100
    virtual int32_t SetVertCS(const char* pszVertCSName, const char* pszVertDatumName, int32_t nVertDatumClass);
    // slot 101
    virtual int32_t SetCompoundCS(const char* pszName, const XSpatialReference* hHorizontal, const XSpatialReference* hVertical);
    // slot 102
    virtual int32_t SetFromUserInput(const char* pszDefinition);
    // slot 103
    virtual int32_t SetTOWGS84(double dfDX, double dfDY, double dfDZ, double dfEX, double dfEY, double dfEZ, double dfPPM);
    // slot 104 (no table refresh)
    virtual int32_t GetTOWGS84(double* padfCoef, int32_t nCoefCount);
    // slot 105 (no table refresh)
    virtual double GetSemiMajor(int32_t* pnErr);
    // slot 106 (no table refresh)
    virtual double GetSemiMinor(int32_t* pnErr);
    // slot 107 (no table refresh)
    virtual double GetInvFlattening(int32_t* pnErr);
    // slot 108
    virtual int32_t SetAuthority(const char* pszTargetKey, const char* pszAuthority, int32_t nCode);
    // slot 109
    virtual int32_t AutoIdentifyEPSG();
    // slot 110
    virtual int32_t GetEPSGGeogCS();
    // slot 111 (no table refresh)
    virtual const char* GetAuthorityCode(const char* pszTargetKey);
    // slot 112 (no table refresh)
    virtual const char* GetAuthorityName(const char* pszTargetKey);
    // slot 113 (no table refresh)
    virtual const char* GetExtension(const char* pszTargetKey, const char* pszName, const char* pszDefault);
    // slot 114
    virtual int32_t SetExtension(const char* pszTargetKey, const char* pszName, const char* pszValue);
    // slot 115 (no table refresh)
    virtual int32_t FindProjParm(const char* pszParameter, void* hNode);
    // slot 116
    virtual int32_t SetProjParm(const char* pszName, double dfValue);
    // slot 117 (no table refresh)
    virtual double GetProjParm(const char* pszName, double dfDefault, int32_t* pnErr);
    // slot 118
    virtual int32_t SetNormProjParm(const char* pszName, double dfValue);
    // slot 119 (no table refresh)
    virtual double GetNormProjParm(const char* pszName, double dfDefault, int32_t* pnErr);
    // slot 120
    virtual int32_t SetACEA(double a, double b, double c, double d, double e, double f);
    // slot 121
    virtual int32_t SetAE(double a, double b, double c, double d);
    // slot 122
    virtual int32_t SetBonne(double a, double b, double c, double d);
    // slot 123
    virtual int32_t SetCEA(double a, double b, double c, double d);
    // slot 124
    virtual int32_t SetCS(double a, double b, double c, double d);
    // slot 125
    virtual int32_t SetEC(double a, double b, double c, double d, double e, double f);
    // slot 126
    virtual int32_t SetEckert(int32_t nVariation, double a, double b, double c);
    // slot 127
    virtual int32_t SetEckertIV(double a, double b, double c);
    // slot 128
    virtual int32_t SetEckertVI(double a, double b, double c);
    // slot 129
    virtual int32_t SetEquirectangular(double a, double b, double c, double d);
    // slot 130
    virtual int32_t SetEquirectangular2(double a, double b, double c, double d, double e);
    // slot 131
    virtual int32_t SetGEOS(double a, double b, double c, double d);
    // slot 132
    virtual int32_t SetGH(double a, double b, double c);
    // slot 133
    virtual int32_t SetIGH();
    // slot 134
    virtual int32_t SetGS(double a, double b, double c);
    // slot 135
    virtual int32_t SetGaussSchreiberTMercator(double a, double b, double c, double d, double e);
    // slot 136
    virtual int32_t SetGnomonic(double a, double b, double c, double d);
    // slot 137
    virtual int32_t SetHOM(double a, double b, double c, double d, double e, double f, double g);
    // slot 138
    virtual int32_t SetHOM2PNO(double a, double b, double c, double d, double e, double f, double g, double h8);
    // slot 139
    virtual int32_t SetOM(double a, double b, double c, double d, double e, double f, double g);
    // slot 140
    virtual int32_t SetHOMAC(double a, double b, double c, double d, double e, double f, double g);
    // slot 141
    virtual int32_t SetIWMPolyconic(double a, double b, double c, double d, double e);
    // slot 142
    virtual int32_t SetKrovak(double a, double b, double c, double d, double e, double f, double g);
    // slot 143
    virtual int32_t SetLAEA(double a, double b, double c, double d);
    // slot 144
    virtual int32_t SetLCC(double a, double b, double c, double d, double e, double f);
    // slot 145
    virtual int32_t SetLCC1SP(double a, double b, double c, double d, double e);
    // slot 146
    virtual int32_t SetLCCB(double a, double b, double c, double d, double e, double f);
    // slot 147
    virtual int32_t SetMC(double a, double b, double c, double d);
    // slot 148
    virtual int32_t SetMercator(double a, double b, double c, double d, double e);
    // slot 149
    virtual int32_t SetMercator2SP(double a, double b, double c, double d, double e);
    // slot 150
    virtual int32_t SetMollweide(double a, double b, double c);
    // slot 151
    virtual int32_t SetNZMG(double a, double b, double c, double d);
    // slot 152
    virtual int32_t SetOS(double a, double b, double c, double d, double e);
    // slot 153
    virtual int32_t SetOrthographic(double a, double b, double c, double d);
    // slot 154
    virtual int32_t SetPolyconic(double a, double b, double c, double d);
    // slot 155
    virtual int32_t SetPS(double a, double b, double c, double d, double e);
    // slot 156
    virtual int32_t SetRobinson(double a, double b, double c);
    // slot 157
    virtual int32_t SetSinusoidal(double a, double b, double c);
    // slot 158
    virtual int32_t SetStereographic(double a, double b, double c, double d, double e);
    // slot 159
    virtual int32_t SetSOC(double a, double b, double c, double d);
    // slot 160
    virtual int32_t SetTM(double a, double b, double c, double d, double e);
    // slot 161
    virtual int32_t SetTMVariant(const char* pszVariantName, double a, double b, double c, double d, double e);
    // slot 162
    virtual int32_t SetTMG(double a, double b, double c, double d);
    // slot 163
    virtual int32_t SetTMSO(double a, double b, double c, double d, double e);
    // slot 164
    virtual int32_t SetTPED(double a, double b, double c, double d, double e, double f);
    // slot 165
    virtual int32_t SetVDG(double a, double b, double c);
    // slot 166
    virtual int32_t SetUTM(int32_t nZone, int32_t bNorth);
    // slot 167 (no table refresh)
    virtual int32_t GetUTMZone(int32_t* pbNorth);
    // slot 168: 1 when GetUTMZone names a zone; 0 without one or without the driver.
    virtual int32_t IsUTM();
    // slot 169
    virtual int32_t SetWagner(int32_t nVariation, double a, double b, double c);
    // slot 170
    virtual int32_t SetStatePlane(int32_t nZone, int32_t bNAD83, const char* pszOverrideUnitName, double dfOverrideUnit);
    // slot 171
    virtual int32_t ImportFromESRIStatePlaneWKT(int32_t nCode, const char* pszDatumName, const char* pszUnitsName, int32_t nPCSCode, const char* pszCSName);
    // slot 172
    virtual int32_t ImportFromESRIWisconsinWKT(const char* pszPrjName, double dfCentralMeridian, double dfLatOfOrigin, const char* pszUnitsName, const char* pszCSName);

private:
    void Refresh();
    int32_t ImportRule(bool bPresent, int32_t nResult);
    static void TakeText(char* pszText, XString& strOut);

    QOVccGlobal* m_pGlobal = nullptr;
    void* m_hHandle = nullptr;
};

}  // namespace Veltrane::QOV::CC
