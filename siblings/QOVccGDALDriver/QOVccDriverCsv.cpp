// The driver's EPSG CSV entries over the files of the resource folder given
// at initialisation. Each file is read and parsed once, on its first use
// (thread-safe), and kept until the driver is uninitialised. Only bare file
// names are taken: a name with a folder part reads nothing.

#include "QOVccCsv.h"

#include "coordref/QOVccEntries.h"
#include "foundation/XArray.h"
#include "foundation/XGlobal.h"
#include "foundation/XString.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#define QOVCC_EXPORT extern "C" __attribute__((visibility("default")))

using Veltrane::QOV::XArray;
using Veltrane::QOV::XString;

namespace {

// 67,108,864 bytes; a file of exactly this size is still accepted.
constexpr long kMaxCsvBytes = 64L * 1024 * 1024;

// Guards g_folder and g_files. It is not recursive, so code running under it, such as ReadFile,
// must not lock it again.
std::mutex g_lock;
std::string g_folder;  // with a trailing '/' unless empty
// Null for a file that could not be read, so that it is tried once only.
std::map<std::string, std::shared_ptr<QOVcc::CsvFile>> g_files;

void Log(const std::string& message)
{
    Veltrane::QOV::Xfn::WriteLog(Veltrane::QOV::Xfn::kLogFailure, "siblings/QOVccGDALDriver/QOVccDriverCsv.cpp", __LINE__, "QOVccGDALDriver::ReadFile",
                                 message.c_str());
}

bool IsBareName(const char* name)
{
    if (name == nullptr || *name == '\0')
        return false;
    const std::string s(name);
    // Both slash kinds are refused, as are the two directory names, before the name serves as a
    // cache key or part of a path.
    return s != "." && s != ".." && s.find_first_of("/\\") == std::string::npos;
}

std::shared_ptr<QOVcc::CsvFile> ReadFile(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        Log("cannot open " + path);
        return nullptr;
    }
    std::string data;
    char buf[65536];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        // Tested before the append, so the buffer never holds more than the limit.
        if (static_cast<long>(data.size() + n) > kMaxCsvBytes) {
            std::fclose(f);
            Log("too large, not read: " + path);
            return nullptr;
        }
        data.append(buf, n);
    }
    // fread returns 0 at the end of the file and on an error alike; ferror tells them apart and
    // must be asked before fclose ends the stream's life.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        Log("read error: " + path);
        return nullptr;
    }
    QOVcc::CsvTable table;
    // A parse failure is only logged. Rows read before an unterminated quote stay usable, and
    // without a header every column lookup fails.
    if (!QOVcc::ParseCsv(data.data(), data.size(), table))
        Log("malformed CSV (unterminated quote or no header), kept as read: " + path);
    return std::make_shared<QOVcc::CsvFile>(std::move(table));
}

std::shared_ptr<QOVcc::CsvFile> GetFile(const char* name)
{
    if (!IsBareName(name))
        return nullptr;
    // Held through reading and parsing, so two threads asking for the same new file do not both
    // load it; requests for other files wait meanwhile.
    std::scoped_lock lock(g_lock);
    const auto it = g_files.find(name);
    if (it != g_files.end())
        return it->second;
    // With no folder set the result is null, and it is cached like a failed read. Initialising
    // again empties the cache, so the name is then tried afresh.
    std::shared_ptr<QOVcc::CsvFile> file = g_folder.empty() ? nullptr : ReadFile(g_folder + name);
    g_files.emplace(name, file);
    // The caller shares ownership, so a table in use survives an uninitialise that empties the
    // cache.
    return file;
}

}  // namespace

QOVCC_EXPORT int32_t eQOVccHandleInitialize(XString strResourcePath, XString* pError)
{
    (void)pError;
    std::scoped_lock lock(g_lock);
    // Cached tables, including the null entries, belong to the previous folder and must go when it
    // changes.
    g_files.clear();
    g_folder = strResourcePath.c_str();
    // File names are appended directly, so "/data" has to become "/data/".
    if (!g_folder.empty() && g_folder.back() != '/')
        g_folder += '/';
    return 0;
}

QOVCC_EXPORT void eQOVccHandleUnInitialize()
{
    std::scoped_lock lock(g_lock);
    g_files.clear();
    g_folder.clear();
}

QOVCC_EXPORT int32_t eQOVccGetColomnCSV(const char* pszFile, const char* pszColumn, XArray<XString>* pValues)
{
    if (pValues == nullptr)
        return 0;
    // Exceptions, such as a failed allocation, must not pass through the C interface; they end as
    // result 0.
    try {
        const std::shared_ptr<QOVcc::CsvFile> file = GetFile(pszFile);
        if (!file || file->FindColumn(pszColumn) < 0)
            return 0;
        // The result counts only what this call added: an array growing from 3 to 13 entries gives
        // 10. A result of 0 can mean an unknown file or column, or a table without rows.
        const int before = pValues->GetSize();
        file->Column(pszColumn, [&](const std::string& v) {
            pValues->Add(XString(v.data(), static_cast<int>(v.size())));
        });
        return pValues->GetSize() - before;
    } catch (...) {
        return 0;
    }
}

QOVCC_EXPORT int32_t eQOVccGetRecordCSV(const char* pszFile, const char* pszKeyColumn, const char* pszKeyValue,
                                        XArray<XString>* pFields)
{
    if (pFields == nullptr)
        return 0;
    try {
        const std::shared_ptr<QOVcc::CsvFile> file = GetFile(pszFile);
        std::vector<std::string> fields;
        if (!file || !file->Record(pszKeyColumn, pszKeyValue, fields))
            return 0;
        for (const std::string& v : fields)
            pFields->Add(XString(v.data(), static_cast<int>(v.size())));
        // At least the header's width, since Record pads short rows. A match needs a header
        // column, so a found record never returns 0 here.
        return static_cast<int32_t>(fields.size());
    } catch (...) {
        return 0;
    }
}

// Kept as pass-through entries without tables behind them.
QOVCC_EXPORT int32_t eQOVccGetIndexCSV(int32_t, int32_t, int32_t) { return 0; }
QOVCC_EXPORT int32_t eQOVccGetProjTRFInfo(int32_t, int32_t) { return 0; }
