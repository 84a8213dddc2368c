# Geomagnetic model and numeric helpers of the geodesy module.
set(QOV_GEODESY_WMM_SOURCES XGeoMagnetic.cpp XNumeric.cpp)
