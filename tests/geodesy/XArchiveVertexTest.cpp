// Vertex records of the archive against the hand-written fixtures.

#include "geodesy/XArchiveVertex.h"

#include "foundation/XException.h"
#include "tests/foundation/XArchiveTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace Veltrane::QOV;
using QovArchiveTest::Fixture;
using QovArchiveTest::XMemoryFile;

TEST(XArchiveVertex, MatchesTheFixturesInBothOrders)
{
    struct Case {
        const char* suffix;
        unsigned mode;
    };
    // The default mode writes the "be" byte order; bNoByteSwap leaves out the swap and gives "le".
    const Case kCases[] = {{"be", XArchive::store}, {"le", XArchive::bNoByteSwap}};
    const XVertex3<double> v(1.0, -0.5, 256.25);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.suffix);
        const auto expected = Fixture(std::string("vertex.") + c.suffix);
        XMemoryFile out;
        {
            // The inner block ends the archive's life before the bytes are compared, so nothing
            // can still wait in its buffer.
            XArchive ar(&out, c.mode);
            ar << v;
        }
        EXPECT_EQ(out.m_data, expected);
        XMemoryFile in(expected);
        XArchive ar(&in, c.mode | XArchive::load);
        XVertex3<double> got;
        ar >> got;
        EXPECT_EQ(got, v);
    }
}

TEST(XArchiveVertex, CutShortLeavesTheVertex)
{
    auto bytes = Fixture("vertex.be");
    // Three doubles take 24 bytes, so 20 hold x and y whole and half of z. The vertex must
    // therefore not be assigned until all three have been read.
    bytes.resize(20);
    XMemoryFile in(bytes);
    XArchive ar(&in, XArchive::load);
    XVertex3<double> got(9, 9, 9);
    EXPECT_THROW(ar >> got, XArchiveException);
    EXPECT_EQ(got, XVertex3<double>(9, 9, 9));
}
