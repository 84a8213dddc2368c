#pragma once
// Magnetic declination from a spherical-harmonic main-field model (the World
// Magnetic Model and its relatives) read from an 80-column coefficient file.
//
// Coefficient file: every line exactly 80 characters and a line feed (a
// carriage return before the line feed is dropped). A line starting with three
// blanks is a model header "name epoch max1 max2 max3 yrmin yrmax altmin altmax";
// the lines after it are its coefficients "n m g h dg dh tag line", n = 1 .. max1
// and m = 0 .. n. At most 30 models, degrees 1 .. 13. Numbers are read in the
// "C" notation whatever the process locale is.
//
// Every call reads the file afresh into its own working state: calls may run
// on any number of threads at once.

#include "foundation/QOVDefs.h"

namespace Veltrane::QOV {

/// One field synthesis in the geodetic frame.
struct tagGeoMagneticField {
    double m_dX = 0.0;            ///< north component, nT
    double m_dY = 0.0;            ///< east component, nT
    double m_dZ = 0.0;            ///< down component, nT
    double m_dH = 0.0;            ///< horizontal intensity, nT
    double m_dF = 0.0;            ///< total intensity, nT
    double m_dDeclination = 0.0;  ///< radians; not-a-number when H or F vanishes
};

/// Everything one computation yields: the field at the date and one year later,
/// and the two results GetMagneticDeclination reports.
struct tagGeoMagneticResult {
    tagGeoMagneticField m_atDate;
    tagGeoMagneticField m_atNextYear;
    double m_dDeclination = 0.0;   ///< degrees; not-a-number near a magnetic or geographic pole
    double m_dAnnualChange = 0.0;  ///< arc-minutes per year; not-a-number where the declination is
};

namespace Xfn {

/// Name of the coefficient file in the resource folder; matched without regard to case.
inline constexpr const char* MAGNETIC_MODEL_FILE = "WMM.cof";

/// Declination (degrees, east positive) and its annual change (arc-minutes per
/// year) at a geodetic latitude and longitude (degrees), a height above the
/// ellipsoid (metres) and a date, from the model file "WMM.cof" in
/// pszResourceFolder (with or without a trailing separator; any case of the
/// file name is found). False, with nothing written, when the folder is empty,
/// holds no such file, or CalcMagneticDeclination fails.
QOV_API bool GetMagneticDeclinationInFolder(const char* pszResourceFolder, double latitude, double longitude,
                                            double height, int year, int month, int day, double& declination,
                                            double& annualChange);

/// The same from the model file in the process record's resource folder
/// (Xfn::GetResourcePath); false without a record.
QOV_API bool GetMagneticDeclination(double latitude, double longitude, double height, int year, int month, int day,
                                    double& declination, double& annualChange);

/// The computation on an explicit model file. False, with nothing written, when
/// the month lies outside 1 .. 12 or CalcMagneticField fails. Near a magnetic
/// pole (H below 100 nT) or within 0.001 degree of a geographic pole both
/// results are not-a-number and the call still succeeds.
QOV_API bool CalcMagneticDeclination(const char* pszModelFile, double latitude, double longitude, double height,
                                     int year, int month, int day, double& declination, double& annualChange);

/// The date as a decimal year: year + day of year / days in the year, with the
/// day of year counted from 1 (31 December gives the next whole year).
/// Not-a-number when the month lies outside 1 .. 12.
QOV_API double MagneticDecimalYear(int year, int month, int day) noexcept;

/// The full computation at a decimal year. Fails (false, result untouched) when
/// the file cannot be read, a line is not 80 characters and a line feed, there
/// are more than 30 models or none, a model name exceeds 8 characters, the
/// chosen model's degrees lie outside 1 .. 13, a coefficient set is incomplete
/// or out of order (a tag longer than 11 characters counts as a bad line), or
/// the chosen model has no secular variation and no next model to interpolate toward.
QOV_API bool CalcMagneticField(const char* pszModelFile, double latitude, double longitude, double height,
                               double decimalYear, tagGeoMagneticResult& result);

}  // namespace Xfn

}  // namespace Veltrane::QOV
