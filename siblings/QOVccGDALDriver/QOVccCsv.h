#pragma once
// The EPSG CSV tables of the driver: an RFC 4180 reader (header row, quoted
// fields with doubled quotes and line breaks, LF or CRLF, last line feed
// optional, ragged rows) and a parsed table with column and record lookups.

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace QOVcc {

struct CsvTable {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;  ///< as read: rows may be shorter or longer than the header
};

/// Parses size bytes (no terminator needed) into header and rows; empty lines
/// are skipped. False when a quoted field runs to the end of the data (what
/// was read is kept) or there is no header row.
bool ParseCsv(const char* data, size_t size, CsvTable& out);

/// A parsed table with an index per key column built on first use. The
/// lookups may run on several threads at once.
class CsvFile {
public:
    explicit CsvFile(CsvTable table) : m_table(std::move(table)) {}
    /// The column's index in the header (first match), -1 when absent.
    int FindColumn(const char* name) const;
    /// Calls add(value) for the column's value of every row in order ("" for
    /// a row too short); the number of rows; -1 for an unknown column.
    template <class Add>
    long Column(const char* name, Add add) const
    {
        const int c = FindColumn(name);
        if (c < 0)
            return -1;
        static const std::string empty;
        for (const auto& row : m_table.rows)
            add(static_cast<size_t>(c) < row.size() ? row[static_cast<size_t>(c)] : empty);
        return static_cast<long>(m_table.rows.size());
    }
    /// The first row whose key column equals the value, copied into fields
    /// and padded with empty fields to the header's width; false when none.
    bool Record(const char* keyColumn, const char* value, std::vector<std::string>& fields);
    const CsvTable& Table() const { return m_table; }

private:
    CsvTable m_table;
    std::mutex m_lock;
    std::unordered_map<int, std::unordered_map<std::string, size_t>> m_index;
};

}  // namespace QOVcc
