/*
 * Parses CSV text into a header and rows, then answers lookups on the parsed table. The parser
 * goes through the bytes once, collecting characters into a field, fields into a record, and
 * completed records into the table, the first one becoming the header. Record lookups resolve the
 * key column by name and use a hash index for that column, built under a lock when first needed.
 */
#include "QOVccCsv.h"

#include <cstring>

namespace QOVcc {

bool ParseCsv(const char* data, size_t size, CsvTable& out)
{
    out.header.clear();
    out.rows.clear();
    std::vector<std::string> record;
    std::string field;
    bool haveRecord = false;  // a field or separator was seen on this line
    bool terminated = true;
    bool first = true;
    auto endRecord = [&]() {
        // A blank line sets no flag and adds nothing, whereas a line holding only "" does and
        // yields one empty field. A line "a," yields two fields, the second empty.
        if (haveRecord) {
            record.push_back(std::move(field));
            if (first) {
                out.header = std::move(record);
                first = false;
            } else {
                out.rows.push_back(std::move(record));
            }
        }
        record.clear();
        // The moved-from strings and vectors have unspecified contents, so they are cleared before
        // reuse.
        field.clear();
        haveRecord = false;
    };
    size_t i = 0;
    while (i < size) {
        const char ch = data[i];
        // A quote opens a quoted part only while the field is empty; later ones are ordinary
        // characters, so ab"c keeps its quote.
        if (ch == '"' && field.empty()) {
            // Quoted field: up to the closing quote, "" standing for one quote.
            haveRecord = true;
            ++i;
            bool closed = false;
            while (i < size) {
                if (data[i] == '"') {
                    if (i + 1 < size && data[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                field += data[i++];
            }
            if (!closed)
                terminated = false;
            // The field stays open after the closing quote until a separator arrives, so "ab"cd
            // reads as abcd.
            continue;
        }
        if (ch == ',') {
            haveRecord = true;
            record.push_back(std::move(field));
            field.clear();
            ++i;
        } else if (ch == '\n') {
            endRecord();
            ++i;
        } else if (ch == '\r') {
            endRecord();
            i += (i + 1 < size && data[i + 1] == '\n') ? 2 : 1;
        } else {
            haveRecord = true;
            field += ch;
            ++i;
        }
    }
    // Stores a last line that has no line break; after a final break the flag is down and this
    // adds nothing.
    endRecord();
    return terminated && !first;
}

int CsvFile::FindColumn(const char* name) const
{
    if (name == nullptr)
        return -1;
    for (size_t c = 0; c < m_table.header.size(); ++c)
        if (m_table.header[c] == name)
            return static_cast<int>(c);
    return -1;
}

bool CsvFile::Record(const char* keyColumn, const char* value, std::vector<std::string>& fields)
{
    const int c = FindColumn(keyColumn);
    if (c < 0 || value == nullptr)
        return false;
    size_t r = 0;
    {
        // The lock guards only the index map. The table does not change after construction, so the
        // row is copied after the lock is released.
        std::scoped_lock lock(m_lock);
        auto [it, fresh] = m_index.try_emplace(c);
        if (fresh) {
            it->second.reserve(m_table.rows.size());
            for (size_t k = 0; k < m_table.rows.size(); ++k) {
                const auto& row = m_table.rows[k];
                // try_emplace keeps the first row for a repeated key: if rows 0 and 3 share a key,
                // row 0 is found. Rows too short for the column are indexed under the empty
                // string.
                it->second.try_emplace(
                    static_cast<size_t>(c) < row.size() ? row[static_cast<size_t>(c)] : std::string(), k);
            }
        }
        const auto hit = it->second.find(value);
        if (hit == it->second.end())
            return false;
        r = hit->second;
    }
    fields = m_table.rows[r];
    // Only pads; a row longer than the header keeps its extra fields.
    if (fields.size() < m_table.header.size())
        fields.resize(m_table.header.size());
    return true;
}

}  // namespace QOVcc
