// The level-data file of a dataset: "XLD.", the 64-bit offset H of the header
// text, per band a plain pyramid (mode 100) of the half-size image from byte
// 12, and the header document from H to the end.

#include "foundation/XException.h"
#include "foundation/XFile.h"
#include "foundation/XGlobal.h"
#include "foundation/XThread.h"
#include "pyramid/XEPOT2D.h"
#include "pyramid/XEPOTLayout.h"
#include "raster/XDMBandDerived.h"
#include "raster/XDMBandEPOT.h"
#include "raster/XRSFile.h"
#include "raster/XRSFileSaver.h"
#include "rastergrid/XDataStatistics.h"
#include "rastergrid/XGrid.h"
#include "platform/PlatformFile.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace Veltrane::QOV::RS {

namespace {

constexpr const char* kLogSource = "raster/XRSFileLevelData.cpp";
constexpr int64_t kMaxHeaderText = int64_t(64) << 20;  ///< larger header texts are refused
constexpr int32_t kStripRows = 200;

void Log(int level, int line, const char* func, const XString& msg)
{
    Xfn::WriteLog(level, kLogSource, line, func, msg);
}

void SetError(XString* pError, const char* text)
{
    if (pError)
        *pError = text;
}

bool StartsWithNoCase(const XString& s, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    if (size_t(s.GetLength()) < n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char c = s.c_str()[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

/// Byte size of a level store as the writer lays it out.
int64_t LevelStoreSize(XFile* pFile, int32_t w, int32_t h, int32_t type, int32_t tw, int32_t th)
{
    EPOT::XEPOT2D store;
    if (!pFile || !store.OpenFile(pFile, 0, w, h, type, tw, th, EPOT::CalcLevelCount(w, h, tw, th),
                                  EPOT::XEPOT_CM_TIP))
        return 0;
    const int64_t n = store.GetTotalSize();
    store.Close();
    return n;
}

void WriteInt64(XFile* f, int64_t v)
{
    uint8_t b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = uint8_t(uint64_t(v) >> (8 * i));
    f->Write(b, 8);
}

/// Creates "<base>", or "<base>.N" when that is taken; never an existing file.
XFile* CreateExclusive(const XString& base, XString& name)
{
    auto* f = new XFile();
    for (int k = 0; k < 100; ++k) {
        XString n = base;
        if (k > 0) {
            XString suffix;
            suffix.Format(".%d", k);
            n += suffix;
        }
        if (f->Open(n.c_str(), XFile::modeCreateNew | XFile::modeReadWrite)) {
            name = n;
            return f;
        }
        Platform::tagFileInfo st;
        if (!Platform::StatPath(n.c_str(), st))
            break;  // not taken, so the folder itself refuses
    }
    delete f;
    return nullptr;
}

/// The statistics of band pixels, skipping the no-data value.
struct BandStats {
    XDataStatistics stats;
    XDataHistogram hist;
    void Add(const XGrid& g, double ignore)
    {
        AddStatistics(g, ignore);
        AddHistogram(g, ignore);
    }
    void AddStatistics(const XGrid& g, double ignore)
    {
        Xfn::AccumulateStatistics(stats, g.GetData(), g.GetDataType(), g.GetCSize(), g.GetRSize(), ignore);
    }
    void AddHistogram(const XGrid& g, double ignore)
    {
        Xfn::AccumulateHistogram(hist, g.GetData(), g.GetDataType(), g.GetCSize(), g.GetRSize(), ignore);
    }
    void Store(XDMBand* band) const
    {
        double mn, mx, mean, sd;
        stats.GetMeanStdDev(mn, mx, mean, sd);
        band->SetStatistics(mn, mx, mean, sd);
        for (int i = 0; i < 256; ++i)
            band->GetHistogram()[i] = int64_t(hist.m_nBins[i]);
    }
};

/// Two consumers of a band's strips, each on a thread of its own: each takes
/// the strips in the order they are posted, at its own pace, while the caller
/// reads the next ones into the other buffers. Without threads both run on
/// the caller's thread in Post. The consumers' results and the buffers are
/// handed over under one lock; a consumer's false is kept and ends nothing
/// by itself (Post and Finish report it).
class StripConsumers {
public:
    /// Takes each strip once, in order, with its first row.
    using Consumer = std::function<bool(const XGrid&, int32_t)>;

    static constexpr int64_t kBuffers = 3;

    /// The consumers take the strips from the buffers, which the caller keeps.
    StripConsumers(XGrid (&buffers)[kBuffers], Consumer first, Consumer second)
        : m_buffers(buffers), m_consumers{std::move(first), std::move(second)}
    {
        try {
            m_threads[0] = std::thread([this] { Run(0); });
            m_threads[1] = std::thread([this] { Run(1); });
        } catch (const std::system_error&) {
            Finish();
            m_bInline = true;
        }
    }
    ~StripConsumers() { Finish(); }
    StripConsumers(const StripConsumers&) = delete;
    StripConsumers& operator=(const StripConsumers&) = delete;

    /// The buffer of the next strip, once both consumers are done with the
    /// strip it held before.
    XGrid& NextBuffer()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return std::min(m_done[0], m_done[1]) + kBuffers > m_posted; });
        return m_buffers[m_posted % kBuffers];
    }
    /// Hands the strip read into NextBuffer (its first row y) to both
    /// consumers. False once a consumer has failed.
    bool Post(int32_t y)
    {
        if (m_bInline) {
            const XGrid& g = m_buffers[m_posted % kBuffers];
            m_bFailed = !m_consumers[0](g, y) || !m_consumers[1](g, y) || m_bFailed;
            ++m_posted;
            m_done[0] = m_done[1] = m_posted;
            return !m_bFailed;
        }
        std::scoped_lock lock(m_mutex);
        m_rows[m_posted % kBuffers] = y;
        ++m_posted;
        m_changed.notify_all();
        return !m_bFailed;
    }
    /// Waits for both consumers to take every posted strip and ends their
    /// threads. True when no consumer failed.
    bool Finish()
    {
        {
            std::scoped_lock lock(m_mutex);
            m_bQuit = true;
            m_changed.notify_all();
        }
        for (std::thread& t : m_threads)
            if (t.joinable())
                t.join();
        std::scoped_lock lock(m_mutex);
        return !m_bFailed;
    }

private:
    void Run(int k)
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_done[k] < m_posted || m_bQuit; });
            if (m_done[k] == m_posted)
                return;
            const int64_t n = m_done[k];
            const XGrid& g = m_buffers[n % kBuffers];
            const int32_t y = m_rows[n % kBuffers];
            lock.unlock();
            bool ok = false;
            try {
                ok = m_consumers[k](g, y);
            } catch (...) {
                // Nothing leaves the thread: the strip counts as failed.
            }
            lock.lock();
            m_bFailed = m_bFailed || !ok;
            ++m_done[k];
            m_changed.notify_all();
        }
    }

    XGrid (&m_buffers)[kBuffers];
    Consumer m_consumers[2];
    int32_t m_rows[kBuffers] = {};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int64_t m_posted = 0;
    int64_t m_done[2] = {0, 0};
    bool m_bQuit = false;
    bool m_bFailed = false;
    bool m_bInline = false;
    std::thread m_threads[2];
};

}  // namespace

XString XRSFile::GetLevelDataPath(XString strPath)
{
    if (strPath.IsEmpty())
        return XString();
    const int slash = std::max(strPath.ReverseFind('/'), strPath.ReverseFind('\\'));
    const int dot = strPath.ReverseFind('.');
    if (dot > slash + 1) {
        // ASCII upper-casing: no locale reaches the comparison.
        const XString ext = strPath.Mid(dot + 1);
        if (ext.GetLength() == 3) {
            char u[4] = {};
            for (int i = 0; i < 3; ++i) {
                const char c = ext.c_str()[i];
                u[i] = c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
            }
            if (std::strcmp(u, "XLD") == 0)
                return strPath;
        }
    }
    const XString header = GetHeaderPath(strPath);
    if (header.GetLength() < 3)
        return XString();
    return header.Left(header.GetLength() - 3) + "xld";
}

bool XRSFile::AttachLevelData(XString strPath, int32_t nMode, XString* pError, XThread* pProgress)
{
    const XString xld = GetLevelDataPath(strPath);
    if (xld.IsEmpty())
        return false;
    Platform::tagFileInfo st;
    if (!StartsWithNoCase(xld, "trnq://") && !Platform::StatPath(xld.c_str(), st) && nMode != 0) {
        if (nMode == 2) {
            tagQOVGlobal* g = Xfn::GetGlobal();
            PFN_CONFIRM ask = g ? g->m_pfnConfirm : nullptr;
            if (!ask)
                Log(Xfn::kLogProgress, __LINE__, "XRSFile::AttachLevelData", "no confirm hook installed: level data not created");
            if (!ask || !ask("Do you want to create level data?", "Create Level Data[XLD]"))
                return false;
        }
        if (!CreateLevelData(strPath, nMode, pError, pProgress) && (nMode == 2 || nMode == 3))
            return false;
    }

    auto* file = new XFile();
    if (!file->Open(xld.c_str(), XFile::modeRead | XFile::shareDenyNone)) {
        delete file;
        return false;
    }
    auto fail = [&](const char* why) {
        Log(Xfn::kLogFailure, __LINE__, "XRSFile::AttachLevelData", XString(why) + ": " + xld);
        file->Close();
        delete file;
        return false;
    };
    XString text;
    int64_t H = -1;
    try {
        char magic[4];
        if (file->Read(magic, 4) != 4 || std::memcmp(magic, "XLD.", 4) != 0)
            return fail("not a level-data file");
        uint8_t b[8];
        if (file->Read(b, 8) != 8)
            return fail("level-data header offset cut short");
        uint64_t u = 0;
        for (int i = 0; i < 8; ++i)
            u |= uint64_t(b[i]) << (8 * i);
        H = int64_t(u);
        const uint64_t length = file->GetLength();
        if (H < 12 || uint64_t(H) > length)
            return fail("level-data header offset outside the file");
        if (int64_t(length) - H > kMaxHeaderText)
            return fail("level-data header text too large");
        std::vector<char> buf(size_t(length - uint64_t(H)));
        file->Seek(H, XFile::begin);
        if (!buf.empty() && file->Read(buf.data(), unsigned(buf.size())) != buf.size())
            return fail("level-data header text cut short");
        text = XString(buf.data(), int(buf.size()));
    } catch (const XException& e) {
        return fail(e.GetErrorText().c_str());
    }
    if (!LoadHeaderText(text, pError))
        return fail("level-data header not loaded");

    const bool bStores = H != 12;
    XDMBand* first = GetBand(0);
    const int32_t c0 = first->GetColumns(), r0 = first->GetRows();
    const int32_t tw = first->GetTileWidth(), th = first->GetTileHeight();
    int64_t offset = 12;
    bool bOwned = false;
    for (int32_t i = 0; i < GetBandCount(); ++i) {
        XDMBand* band = GetBand(i);
        if (!band)
            continue;
        // Every band's store lies where the writer put it, whatever the kind.
        const int64_t size = bStores ? LevelStoreSize(file, c0 >> 1, r0 >> 1, band->GetDataType(), tw, th) : 0;
        if (band->IsKindOf(XRUNTIME_CLASS(XDMBandDRIO))) {
            auto* raw = static_cast<XDMBandDRIO*>(band);
            auto* level = new XDMBandXLD();
            if (bStores) {
                level->SetFile(file, !bOwned);
                bOwned = true;
                level->SetLevelOffset(offset);
                if (offset + size > H || !level->Attach(raw, c0, r0, band->GetDataType(), tw, th))
                    Log(Xfn::kLogProgress, __LINE__, "XRSFile::AttachLevelData", "a level store does not open");
            } else {
                level->SetFile(nullptr, false);
            }
            raw->SetLevelBand(level);
        }
        offset += size;
    }
    if (!bStores) {
        file->Close();
        delete file;
        return true;
    }
    if (!bOwned)
        return fail("level stores without a raw band");
    return true;
}

bool XRSFile::CreateLevelData(XString strPath, int32_t nMode, XString* pError, XThread* pProgress)
{
    if (nMode == 0)
        return false;
    const XString xld = GetLevelDataPath(strPath);
    if (xld.IsEmpty())
        return false;
    XDMBand* first = GetBandCount() > 0 ? GetBand(0) : nullptr;
    if (!first) {
        SetError(pError, "No Band found");
        return false;
    }
    const int32_t nBands = GetBandCount();
    const int32_t L0 = first->GetLevelCount();
    const int32_t c0 = first->GetColumns(), r0 = first->GetRows();
    const int32_t tw = first->GetTileWidth(), th = first->GetTileHeight();

    XString tmpName;
    XFile* file = CreateExclusive(strPath + "_tmp", tmpName);
    if (!file) {
        SetError(pError, "Cannot open file to write");
        return false;
    }
    std::vector<std::unique_ptr<XDMBandEPOT>> levels;
    auto abandon = [&](const char* text) {
        levels.clear();
        file->Close();
        delete file;
        try {
            XFile::Remove(tmpName.c_str());
        } catch (const XException&) {
        }
        if (text)
            SetError(pError, text);
        return false;
    };

    // Level stores only when every band has the first band's size and tiles.
    bool bUniform = true;
    for (int32_t i = 0; i < nBands; ++i) {
        XDMBand* b = GetBand(i);
        if (!b || b->GetColumns() != c0 || b->GetRows() != r0 || b->GetTileWidth() != tw || b->GetTileHeight() != th)
            bUniform = false;
    }
    const bool bStores = L0 >= 1 && (nMode == 2 || nMode == 3) && bUniform;
    try {
        file->Write("XLD.", 4);
        WriteInt64(file, -1);
        int64_t offset = 12;
        for (int32_t i = 0; i < nBands; ++i)
            levels.push_back(std::make_unique<XDMBandEPOT>());

        if (bStores) {
            const int32_t w = c0 >> 1, h = r0 >> 1;
            const int32_t L = EPOT::CalcLevelCount(w, h, tw, th);
            const int32_t strips = (h + kStripRows - 1) / kStripRows;
            const int64_t total = int64_t(strips) * nBands;
            int64_t counter = 0;
            // One resampled band and one set of strips for every band: their
            // grids and workers are made once.
            auto resize = std::make_unique<XDMBandResize>();
            XGrid stripBuffers[StripConsumers::kBuffers];
            for (int32_t i = 0; i < nBands; ++i) {
                XDMBand* band = GetBand(i);
                XDMBandEPOT* level = levels[size_t(i)].get();
                resize->SetSource(band);
                resize->SetMethod(1);
                resize->SetOutputSize(c0 - 1, r0 - 1, w, h);
                if (!level->OpenFile(file, offset, w, h, band->GetDataType(), tw, th, L, EPOT::XEPOT_CM_TIP))
                    return abandon("Fail to write Data");
                level->SetUpdatePyramidOnWrite(false);
                const bool bNearest = band->GetBandType() == 8;
                // The mean levels are made as the strips come, each tile row
                // written once; the nearest-mean rule goes through the tiles.
                EPOT::XEPOTPyramidStream stream;
                const bool bStream = !bNearest && stream.Begin(&level->GetEPOT(), NAN_REAL64);
                BandStats acc;
                // The histogram, and the store with the other statistics, take
                // the strips in order on threads of their own while the next
                // strips are read.
                StripConsumers consumers(
                    stripBuffers,
                    [&](const XGrid& strip, int32_t) {
                        acc.AddHistogram(strip, NAN_REAL64);
                        return true;
                    },
                    [&](const XGrid& strip, int32_t y) {
                        acc.AddStatistics(strip, NAN_REAL64);
                        const int32_t rows = strip.GetRSize();
                        return bStream ? stream.AddRows(strip.GetData(), rows)
                                       : level->WriteBuffer(const_cast<uint8_t*>(strip.GetData()), 0, w - 1, y,
                                                            y + rows - 1);
                    });
                auto fail = [&](const char* text) {
                    consumers.Finish();
                    return abandon(text);
                };
                for (int32_t s = 0; s < strips; ++s) {
                    if (pProgress) {
                        pProgress->OnMessagePercent(int(counter * 100 / total));
                        if (pProgress->IsStopRequested())
                            return fail(nullptr);
                    }
                    ++counter;
                    const int32_t y = kStripRows * s, y2 = std::min(y + kStripRows - 1, h - 1);
                    XGrid& strip = consumers.NextBuffer();
                    if (!resize->ReadSubset(&strip, 0, 0, w - 1, y, y2))
                        return fail("Fail to read data");
                    if (!consumers.Post(y))
                        return fail("Fail to write Data");
                }
                if (!consumers.Finish() ||
                    (bStream ? !stream.IsComplete()
                             : !level->GetEPOT().UpdatePyramid(-1, INT32_MAX, -1, INT32_MAX, bNearest, NAN_REAL64)))
                    return abandon("Fail to write Data");
                offset += level->GetLevelDataSize();
                level->CopyFrom(*band);
                acc.Store(level);
                band->ReleaseCache(true);
            }
        } else {
            for (int32_t i = 0; i < nBands; ++i) {
                XDMBand* band = GetBand(i);
                XDMBandEPOT* level = levels[size_t(i)].get();
                auto report = [&](int k) {
                    if (!pProgress)
                        return true;
                    pProgress->OnMessagePercent(int(int64_t(3 * i + k) * 100 / (3 * int64_t(nBands))));
                    return !pProgress->IsStopRequested();
                };
                if (!report(0))
                    return abandon(nullptr);
                XGrid grid;
                const bool ok = band && band->GetColumns() > 0 && band->GetRows() > 0 &&
                                band->ReadSubset(&grid, L0, 0, band->GetColumns() - 1, 0, band->GetRows() - 1);
                if (!report(1))
                    return abandon(nullptr);
                if (!ok)
                    continue;
                BandStats acc;
                acc.Add(grid, band->GetNoDataValue());
                if (!report(2))
                    return abandon(nullptr);
                level->CopyFrom(*band);
                acc.Store(level);
                band->ReleaseCache(true);
            }
        }

        XRSFileSaver saver;
        saver.CreateDocument();
        for (int32_t i = 0; i < nBands; ++i) {
            XDMBand* band = GetBand(i);
            XDMBandEPOT* level = levels[size_t(i)].get();
            double mn, mx, mean, sd;
            level->GetStatistics(mn, mx, mean, sd);
            saver.AddBand();
            // Each record carries its own band's level count and type.
            saver.WriteBandInfo(band ? band->GetLevelCount() : 0, tw, th, c0, r0,
                                band ? band->GetDataType() : level->GetDataType(), mn, mx, mean, sd,
                                level->GetHistogram());
            saver.WriteBandIdentity(level);
            if (bStores)
                saver.WriteCompression(EPOT::XEPOT_CM_TIP);
            double ulx, uly, psx, psy;
            level->GetUpperLeft(ulx, uly);
            level->GetPixelSize(psx, psy);
            saver.WriteGeoreference(ulx, uly, psx, psy);
            saver.WriteProjection(level);
            saver.WritePixelSize(level);
            saver.WriteSceneOrientation(level);
            saver.WriteAcquisition(level);
            saver.WriteGainBias(level);
            saver.WriteSunAngles(level);
            saver.WriteGISData(level);
            saver.WriteCenter(level);
        }
        saver.WriteDescription(this);
        saver.WriteGCPSets(this);
        const XString text = saver.GetDocumentText();
        file->Seek(offset, XFile::begin);
        file->Write(text.c_str(), unsigned(text.GetLength()));
        file->Seek(4, XFile::begin);
        WriteInt64(file, offset);
        levels.clear();
        // On the disk before it gets its name: after a power loss a short
        // file must never carry the level-data name.
        file->Flush();
        file->Close();
    } catch (const XException& e) {
        const XString why = e.GetErrorText();
        Log(Xfn::kLogFailure, __LINE__, "XRSFile::CreateLevelData", "level-data write: " + why);
        abandon(nullptr);
        SetError(pError, why.c_str());
        return false;
    }
    delete file;
    // Never over an existing file: the move refuses a name that is taken.
    if (!Platform::RenameNoReplace(tmpName.c_str(), xld.c_str())) {
        const int err = errno;
        try {
            XFile::Remove(tmpName.c_str());
        } catch (const XException&) {
        }
        XString why;
        why.Format("Cannot move the level data to %s (%s)", xld.c_str(), std::strerror(err));
        Log(Xfn::kLogFailure, __LINE__, "XRSFile::CreateLevelData", why);
        SetError(pError, why.c_str());
        return false;
    }
    // The new name itself survives a power loss once its folder is synced.
    if (!Platform::SyncFolderOf(xld.c_str()))
        Log(Xfn::kLogFailure, __LINE__, "XRSFile::CreateLevelData", "cannot sync the folder of " + xld);
    return true;
}

}  // namespace Veltrane::QOV::RS
