#pragma once
// Opening a stored raster dataset: its header document (.xhm) beside a data
// file that holds one pyramid store per band, back to back from offset 0, as
// the dataset saver writes them.

#include "foundation/QOVDefs.h"
#include "foundation/XString.h"

namespace Veltrane::QOV::RS {

class XRSFile;

/// The data path of a header path: a last component ending in ".xhm" (any
/// case) gets ".dat" in its place; any other path is a data path already
/// and comes back as it is.
QOV_API XString GetDataPathOfHeader(const XString& strPath);

/// The dataset whose data file is strDataPath (its header: GetHeaderPath of
/// that path, local or "trnq://"), every band a pyramid-backed band at its
/// store's offset in the data file, which the dataset keeps open and owns.
/// Null, with an English message in pError (when given), when the header is
/// missing or broken, the data file does not open, a band's store does not
/// open or reaches past the end of the file. The caller releases the dataset
/// (Release). Any thread; nothing shared.
QOV_API XRSFile* OpenPyramidDataset(const XString& strDataPath, XString* pError);

}  // namespace Veltrane::QOV::RS
