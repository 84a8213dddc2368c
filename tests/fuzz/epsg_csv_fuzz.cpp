// The conversion driver's EPSG CSV reader: any bytes parse without a fault,
// and every column and record lookup of the parsed table stays in bounds.

#include "QOVccCsv.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QOVcc::CsvTable table;
    QOVcc::ParseCsv(reinterpret_cast<const char*>(data), size, table);
    const std::vector<std::string> header = table.header;
    const std::string firstKey = table.rows.empty() || table.rows[0].empty() ? std::string() : table.rows[0][0];
    QOVcc::CsvFile file(std::move(table));
    size_t total = 0;
    for (const std::string& name : header) {
        file.Column(name.c_str(), [&](const std::string& v) { total += v.size(); });
        std::vector<std::string> fields;
        if (file.Record(name.c_str(), firstKey.c_str(), fields) && fields.size() < header.size())
            __builtin_trap();  // records are padded to the header's width
    }
    // A name no header field carries finds nothing.
    if (file.FindColumn("NO SUCH COLUMN") < 0)
        file.Column("NO SUCH COLUMN", [&](const std::string&) { __builtin_trap(); });
    return total == SIZE_MAX ? 1 : 0;
}
