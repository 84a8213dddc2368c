#pragma once
// The scale catalogue as a host edits it: an ordered list of map scale
// entries (RPFScale: a scale over RPF data folders; KLIScale: a level of the
// KLI base imagery), read from and written to the catalogue document that
// NXTacchartEngine::InitFromXML loads (root XTacchart, version 1.2). Label
// scales of the document (type "KLP") are not entries here: Load skips them.
//
// Threads: one thread at a time per object. Strings are UTF-8 bytes, passed
// to the document as they are.

#include "managed/foundation/IDisposable.h"
#include "platform/PlatformDefs.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Veltrane::NQOV::NXTacchart {

/// A map scale over RPF data: its name and its data source folders.
class QOV_API RPFScale : public IDisposable {
public:
    /// strName "RPF", no data source.
    RPFScale();
    ~RPFScale() override;
    RPFScale(const RPFScale&) = default;
    RPFScale& operator=(const RPFScale&) = default;

    /// The entry's Scale element as text, names and paths inserted as they
    /// are (no escaping: a name holding a double quote gives text that does
    /// not parse); "" without data sources. NXTacchartConfig::Save does not
    /// use this text: it writes the same elements through the document.
    virtual std::string GetXMLString() const;
    /// "RPFScale".
    virtual std::string GetTypeName() const;
    /// Releases nothing (the lists are plain values); idempotent.
    void Dispose() override {}

    /// The attributes of the entry's Scale element, in document order:
    /// Type and Name, then what a kind adds (KLIScale: Level).
    virtual std::vector<std::pair<std::string, std::string>> GetXMLAttributes() const;

    std::string strName;                  ///< shown and searched by the map
    std::vector<std::string> arrDataSrc;  ///< data source paths, in order

protected:
    explicit RPFScale(std::string name);
};

/// A level of the KLI tiled base imagery.
class QOV_API KLIScale : public RPFScale {
public:
    /// strName "KLI", nLevel -1, no data source.
    KLIScale();

    /// As RPFScale's, the opening tag Type="KLI", Name, then Level in decimal.
    std::string GetXMLString() const override;
    /// "KLIScale".
    std::string GetTypeName() const override;
    std::vector<std::pair<std::string, std::string>> GetXMLAttributes() const override;

    int32_t nLevel = -1;  ///< the pyramid level shown (Load refuses negative levels)
};

/// An ordered list of scale entries. Entries are shared: the list holds the
/// very objects added, and identity (not equal contents) decides Remove and
/// GetIdx.
class QOV_API NXTacchartConfig : public IDisposable {
public:
    NXTacchartConfig();
    ~NXTacchartConfig() override;
    NXTacchartConfig(const NXTacchartConfig&) = delete;
    NXTacchartConfig& operator=(const NXTacchartConfig&) = delete;

    /// Reads the catalogue file at strXml (a local path or "trnq://") and
    /// appends its RPF and KLI scales, in document order; the list is not
    /// cleared first. False, list unchanged, when the file is missing or no
    /// XML document, the root is not XTacchart, its Version is not 1.2 (read
    /// as a number in the "C" locale: "1.20" is 1.2) or it has no Scales
    /// element. A Scale without Type or Name, or a KLI scale without a
    /// non-negative Level, ends the load with false, the entries before it
    /// appended. Type compares ignoring ASCII case ("rpf" is RPF, "RPF " is
    /// another type); other types (such as "KLP") are skipped, and so are
    /// empty DataSource elements. Otherwise true when the list now holds at
    /// least one entry.
    bool Load(const std::string& strXml);
    /// Writes the list as a catalogue file at strXml: declaration version
    /// 1.0, XTacchart Version="1.2", Scales, one Scale per entry that has a
    /// data source (attributes Type, Name, then Level for KLI entries) with
    /// one DataSource per path, indented as TinyXML-2's printer writes such
    /// a document; names and paths are escaped, so any text comes back from
    /// Load as it was, but a path of white space only, which a TinyXML-2
    /// reader never sees (it is written as an empty DataSource). An empty list writes an empty file (0 bytes). The
    /// bytes go to a temporary file beside the target, are synced and then
    /// renamed over it, so the old file stays whole until the new one is
    /// complete. False (old file intact, a log line) when a name or path is
    /// not UTF-8 text XML can hold (control characters other than tab and
    /// line feed) or when the temporary file cannot be written, synced or
    /// renamed.
    bool Save(const std::string& strXml) const;

    /// False for null; else appended (the same entry may be listed twice).
    bool Add(std::shared_ptr<RPFScale> scale);
    /// False for null or nIdx outside 0..Count (Count appends); else inserted at nIdx.
    bool InsertOf(int nIdx, std::shared_ptr<RPFScale> scale);
    /// False for nIdx outside 0..Count-1; else that entry is removed.
    bool Remove(int nIdx);
    /// False for null; else the first occurrence, if any, is removed and true.
    bool Remove(const std::shared_ptr<RPFScale>& scale);
    /// The entry at nIdx; null when out of range.
    [[nodiscard]] std::shared_ptr<RPFScale> Get(int nIdx) const;
    /// Index of the first occurrence of that very entry; -1 when absent (or null).
    [[nodiscard]] int GetIdx(const std::shared_ptr<RPFScale>& scale) const;
    /// Number of entries.
    [[nodiscard]] int GetCount() const noexcept { return static_cast<int>(arrScales.size()); }
    /// The catalogue as one text, without white space or escaping: "" for an
    /// empty list, else the declaration, the root and Scales around each
    /// entry's GetXMLString.
    [[nodiscard]] std::string GetXMLString() const;
    /// Releases nothing (the entries stay listed); idempotent.
    void Dispose() override {}

private:
    std::vector<std::shared_ptr<RPFScale>> arrScales;
};

}  // namespace Veltrane::NQOV::NXTacchart
