#pragma once
// Shared by the scale tests: a scale's two key listings (text keys, and the
// tile keys its caches hold) compared.

#include "Source/QOVtacchart/XTacchartDrawArgs.h"
#include "Source/QOVtacchart/XTacchartScale.h"
#include "tests/Source/QOVtacchart/TacchartTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace Veltrane::QOV::TACCHART::Testing {

/// The text listing (GetTileKeys) and the caches' listing (ListTileKeys) of
/// args' extent, each into an empty map of nBuckets: the same keys and
/// values in the same order, and (unless it declines) the same table size.
/// The listing's result.
inline bool ExpectListingsAgree(XTacchartScale& scale, XTacchartDrawArgs* pArgs, uint32_t nBuckets)
{
    XMap<XString, XString> text;
    XMap<XTacchartTileKey, XTacchartTileKey> keys;
    text.InitHashTable(nBuckets);
    keys.InitHashTable(nBuckets);
    const bool bText = scale.GetTileKeys(pArgs, text);
    EXPECT_EQ(scale.ListTileKeys(pArgs, keys), bText);
    if (bText) {
        EXPECT_EQ(keys.GetHashTableSize(), text.GetHashTableSize());
    }
    EXPECT_EQ(InMapOrder(keys), InMapOrder(text)) << "the caches draw and load in the text listing's order";
    return bText;
}

}  // namespace Veltrane::QOV::TACCHART::Testing
