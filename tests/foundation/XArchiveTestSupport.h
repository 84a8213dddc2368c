/*
 * Reads a hex fixture from disk into a byte vector, and serves such bytes through the XFile
 * interface so that archive code can run without a real file. Fixture builds the path and hands
 * the text to ParseHex; the result can be moved into an XMemoryFile. Read, Write and Seek there
 * share one position, and the public fields let a test force short reads or a failing length.
 */
#pragma once
// Test helpers for archives: the hand-written hex fixtures and a file that
// lives in memory.

#include "foundation/XFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace QovArchiveTest {

/// Bytes of a fixture text: hexadecimal pairs, "XX*N" repeats, '#' comments.
inline std::vector<uint8_t> ParseHex(const std::string& text)
{
    std::vector<uint8_t> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream tokens(line);
        std::string tok;
        while (tokens >> tok) {
            const size_t star = tok.find('*');
            const std::string hex = tok.substr(0, star);
            if (hex.size() != 2)
                throw std::runtime_error("bad fixture token " + tok);
            const auto byte = static_cast<uint8_t>(std::stoul(hex, nullptr, 16));
            // The count after the star is decimal while the byte is hexadecimal: "0A*12" gives
            // twelve bytes of value 10.
            const size_t n = star == std::string::npos ? 1 : std::stoul(tok.substr(star + 1));
            out.insert(out.end(), n, byte);
        }
    }
    return out;
}

/// The bytes of tests/foundation/data/archive/<name>.hex.
inline std::vector<uint8_t> Fixture(const std::string& name)
{
    const std::string path = std::string(QOV_SOURCE_DIR) + "/tests/foundation/data/archive/" + name + ".hex";
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("missing fixture " + path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ParseHex(ss.str());
}

/// A file in memory. `nMaxRead` caps what one Read delivers, to exercise
/// short reads; `bFailLength` makes the length unknown.
class XMemoryFile : public Veltrane::QOV::XFile {
public:
    XMemoryFile() = default;
    explicit XMemoryFile(std::vector<uint8_t> data) : m_data(std::move(data)) {}

    unsigned int Read(void* lpBuf, unsigned int nCount) override
    {
        ++m_nReads;
        // Seek may leave the position past the end; counting 0 bytes left then keeps the unsigned
        // subtraction from wrapping.
        const uint64_t left = m_nPos < m_data.size() ? m_data.size() - m_nPos : 0;
        const unsigned int n = static_cast<unsigned int>(std::min<uint64_t>({left, nCount, m_nMaxRead}));
        if (n != 0)
            std::memcpy(lpBuf, m_data.data() + m_nPos, n);
        m_nPos += n;
        return n;
    }
    void Write(const void* lpBuf, unsigned int nCount) override
    {
        const auto* p = static_cast<const uint8_t*>(lpBuf);
        // Writing past the end grows the data, and resize fills a gap with zeros: 2 bytes at
        // position 6 of a 4-byte file give 8 bytes, with bytes 4 and 5 zero.
        if (m_nPos + nCount > m_data.size())
            m_data.resize(m_nPos + nCount);
        std::memcpy(m_data.data() + m_nPos, p, nCount);
        m_nPos += nCount;
    }
    uint64_t Seek(int64_t lOff, unsigned int nFrom) override
    {
        const int64_t base = nFrom == 0 ? 0 : nFrom == 1 ? static_cast<int64_t>(m_nPos) : static_cast<int64_t>(m_data.size());
        // A target before the start is clamped to 0 and does not raise.
        m_nPos = static_cast<uint64_t>(std::max<int64_t>(0, base + lOff));
        return m_nPos;
    }
    uint64_t GetLength() const override
    {
        if (m_bFailLength)
            throw Veltrane::QOV::XFileException(Veltrane::QOV::XFileException::invalidFile, "memory");
        return m_data.size();
    }
    uint64_t GetPosition() const override { return m_nPos; }

    std::vector<uint8_t> m_data;
    uint64_t m_nPos = 0;
    uint64_t m_nMaxRead = UINT64_MAX;
    bool m_bFailLength = false;
    int m_nReads = 0;
};

}  // namespace QovArchiveTest
