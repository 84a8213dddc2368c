/*
 * Pins down the hash functions and hash maps, above all their bucket numbers and iteration order,
 * since both are visible to callers. Hash results are checked against reference functions built
 * here from a standard generator and a plain loop, and against constants. The map tests then use
 * those hashes to predict which bucket a key falls in and the order in which GetNextAssoc returns
 * the pairs. Randomised inserts and removals are compared with a std::map that receives the same
 * operations.
 */
#include "foundation/XMap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>

using namespace Veltrane::QOV;

namespace {

// FNV-1 over the sampled bytes, written from the published definition.
uint32_t ReferenceSampledFnv1(const std::string& s)
{
    uint32_t h = 0x811c9dc5u;
    // Long strings are sampled: 25 characters give step 25 / 10 + 1 = 3, so indexes 0, 3, ... 24
    // are read, nine bytes in all. The + 1 keeps the step above zero for short strings, and an
    // empty string returns the starting value unchanged.
    const size_t step = s.size() / 10 + 1;
    for (size_t i = 0; i < s.size(); i += step) {
        h *= 0x01000193u;
        // Going through signed char makes bytes from 0x80 up flip the upper 24 bits too: 0xE9 is
        // mixed in as 0xFFFFFFE9.
        h ^= static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(s[i])));
    }
    return h;
}

// Serves only for keys that are not multiples of 2147483647: the standard engine replaces a zero
// seed by 1, so seed 0 would give 16807 here while HashKey(0) is 0.
uint32_t MinstdFirst(int32_t seed)
{
    std::minstd_rand0 r(static_cast<std::minstd_rand0::result_type>(seed));
    return static_cast<uint32_t>(r());
}

}  // namespace

TEST(HashKey, ParkMillerStepEqualsMinstdRand0)
{
    // The values around 127773 sit where the quotient k / 127773 goes from 0 to 1, which is where
    // the split calculation starts subtracting.
    for (int32_t k : {1, 2, 42, 127772, 127773, 127774, 1000000, 2147483646}) {
        SCOPED_TRACE(k);
        EXPECT_EQ(HashKey(k), MinstdFirst(k));
    }
    EXPECT_EQ(HashKey(1), 16807u);
    // With q = 1 and r = 0 the step is 16807 * 0 - 2836 * 1 = -2836, which is negative and so has
    // 2147483647 added.
    EXPECT_EQ(HashKey(127773), 2147483647u - 2836u);
    EXPECT_EQ(HashKey(0), 0u);
    // Negative keys keep the signed split: q and r truncate toward zero.
    EXPECT_EQ(HashKey(-1), static_cast<uint32_t>(2147483647 - 16807));
}

TEST(HashKey, SixtyFourBitAndPointerKeysXorTheirHalves)
{
    // The low half is 3 and the high half is 5, so a hash that dropped either half would fail.
    const uint64_t k = 0x0000000500000003ull;
    EXPECT_EQ(HashKey(k), HashKey(int32_t{3}) ^ HashKey(int32_t{5}));
    // The address is made up and serves only as a number; the test never dereferences it.
    const void* p = reinterpret_cast<const void*>(uintptr_t{0x0000000700000009ull});
    EXPECT_EQ(HashKey(p), HashKey(int32_t{9}) ^ HashKey(int32_t{7}));
}

TEST(HashKey, SampledFnv1)
{
    struct Case { const char* label; std::string key; };
    const Case kCases[] = {{"empty", ""}, {"9 chars: every byte", "abcdefghi"},
                           {"25 chars: every third", std::string("abcdefghijklmnopqrstuvwxy")},
                           {"high byte sign-extended", "\xE9"}, {"tile key", "1234_5678"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // The same text has to hash alike as an XString and as a C string, so both overloads are
        // held to one reference.
        EXPECT_EQ(HashKey(XString(c.key.c_str())), ReferenceSampledFnv1(c.key));
        EXPECT_EQ(HashKey(c.key.c_str()), ReferenceSampledFnv1(c.key));
    }
    EXPECT_EQ(HashKey(XString()), 2166136261u);
    EXPECT_EQ(HashKey(XString("\xE9")), (2166136261u * 16777619u) ^ 0xFFFFFFE9u);
}

TEST(XMap, TableIsMadeOnFirstInsertionWith17Buckets)
{
    XMap<int, int> m;
    EXPECT_FALSE(m.HasHashTable());
    EXPECT_EQ(m.GetStartPosition(), nullptr);
    m.SetAt(1, 10);
    EXPECT_TRUE(m.HasHashTable());
    EXPECT_EQ(m.GetHashTableSize(), 17u);
    // The start position is a fixed marker, not the address of an association. Callers may only
    // test it for null and hand it to GetNextAssoc.
    EXPECT_EQ(m.GetStartPosition(), reinterpret_cast<POSITION>(uintptr_t{0x07FFFFFF}));
    EXPECT_FALSE(m.InitHashTable(101));  // refused while associations exist
    EXPECT_EQ(m.GetHashTableSize(), 17u);
    int v = 0;
    EXPECT_TRUE(m.Lookup(1, v));
    EXPECT_EQ(v, 10);
    EXPECT_TRUE(m.RemoveKey(1));  // the last key: table and blocks go
    EXPECT_FALSE(m.HasHashTable());
    EXPECT_FALSE(m.RemoveKey(1));
    // Accepted again because the map is empty; the insertion that follows keeps the 101 buckets
    // instead of making the default 17.
    EXPECT_TRUE(m.InitHashTable(101));
    m[5] = 1;
    EXPECT_EQ(m.GetHashTableSize(), 101u);
}

TEST(XMap, IterationOrderIsBucketsAscendingNewestFirst)
{
    XMap<int, int> m;
    // Buckets of the Park-Miller hash modulo 17, computed independently.
    std::multimap<uint32_t, int> byBucket;
    // Keys 1, 18 and 35 differ by 17 and their products stay below the modulus, so all three land
    // in bucket 11 and must come back as 35, 18, 1.
    const int keys[] = {1, 2, 3, 18, 35, 100, 7, 1000};
    for (int k : keys) {
        m[k] = k * 2;
        byBucket.emplace(MinstdFirst(k) % 17, k);
    }
    std::vector<int> want;
    for (uint32_t b = 0; b < 17; ++b) {
        auto range = byBucket.equal_range(b);
        std::vector<int> inBucket;
        // A multimap keeps equal keys in insertion order, so this list is oldest first and is
        // reversed when appended.
        for (auto it = range.first; it != range.second; ++it)
            inBucket.push_back(it->second);
        want.insert(want.end(), inBucket.rbegin(), inBucket.rend());  // newest first
    }
    std::vector<int> got;
    // There is no step expression because GetNextAssoc moves p on itself and sets it to null after
    // the last pair.
    for (POSITION p = m.GetStartPosition(); p;) {
        int k = 0, v = 0;
        m.GetNextAssoc(p, k, v);
        EXPECT_EQ(v, 2 * k);
        got.push_back(k);
    }
    EXPECT_EQ(got, want);
    POSITION none = nullptr;
    int k = -1, v = -1;
    m.GetNextAssoc(none, k, v);  // null position: no change
    EXPECT_EQ(k, -1);
}

TEST(XMap, KeyKindsInsertLookupRemove)
{
    XMap<XString, void*> s;
    int a = 0, b = 0;
    s["alpha"] = &a;
    s.SetAt(XString("beta"), &b);
    void* out = nullptr;
    EXPECT_TRUE(s.Lookup("alpha", out));
    EXPECT_EQ(out, &a);
    EXPECT_FALSE(s.Lookup("ALPHA", out));  // case-sensitive
    EXPECT_TRUE(s.RemoveKey("beta"));
    EXPECT_EQ(s.GetCount(), 1);

    XMap<void*, void*> p;
    p[&a] = &b;
    EXPECT_TRUE(p.Lookup(&a, out));
    EXPECT_EQ(out, &b);

    XMap<int64_t, int> w;
    // The multiplier pushes the larger keys past 32 bits and the first key is negative, so the
    // high half takes part in the hash. 702 is stored because -5 + 7 * 101 = 702; key 1 is no
    // multiple of 1000003 and must be missing.
    for (int64_t k = -5; k < 5000; k += 7)
        w[k * 1000003] = static_cast<int>(k);
    int got = 0;
    EXPECT_TRUE(w.Lookup(int64_t{702} * 1000003, got));
    EXPECT_EQ(got, 702);
    EXPECT_FALSE(w.Lookup(1, got));

    XMap<uint32_t, XString> u;
    u[7] = "seven";
    XString str;
    EXPECT_TRUE(u.Lookup(7u, str));
    EXPECT_EQ(str, "seven");
}

TEST(XMap, ManyTileKeysMatchAStdMap)
{
    XMap<XString, int> m;
    std::map<std::string, int> ref;
    // The fixed seed repeats the same draws on each run, so a failure can be reproduced.
    std::mt19937 rng(3);
    for (int i = 0; i < 3000; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "%d_%d", static_cast<int>(rng() % 200), static_cast<int>(rng() % 200));
        if (rng() % 4 == 0) {
            // RemoveKey must return true exactly when the reference map held the key, which also
            // covers removing absent keys.
            EXPECT_EQ(m.RemoveKey(key), ref.erase(key) == 1);
        } else {
            m[key] = i;
            ref[key] = i;
        }
    }
    // With equal counts, finding each reference key below also proves that the map holds no extra
    // ones.
    ASSERT_EQ(m.GetCount(), static_cast<int>(ref.size()));
    for (const auto& [k, v] : ref) {
        int got = -1;
        ASSERT_TRUE(m.Lookup(k.c_str(), got)) << k;
        EXPECT_EQ(got, v);
    }
}

TEST(XMapStringToOb, HashNullKeysAndIteration)
{
    // The string map has its own hash, 33 * h + c from zero: "ab" gives 97 * 33 + 98 = 3299.
    // Characters are signed, so "\xFF" adds -1.
    EXPECT_EQ(XMapStringToOb::HashKey("ab"), static_cast<uint32_t>('a') * 33u + 'b');
    EXPECT_EQ(XMapStringToOb::HashKey("\xFF"), 0xFFFFFFFFu);
    XMapStringToOb m;
    // Both objects live on the stack, so the map must not delete or release its values.
    XObject x, y;
    m.SetAt("x", &x);
    m.SetAt(nullptr, &y);  // the empty key
    XObject* out = nullptr;
    EXPECT_TRUE(m.Lookup("", out));
    EXPECT_EQ(out, &y);
    const char* stored = nullptr;
    EXPECT_TRUE(m.LookupKey("x", stored));
    EXPECT_STREQ(stored, "x");
    int n = 0;
    for (POSITION p = m.GetStartPosition(); p; ++n) {
        XString k;
        m.GetNextAssoc(p, k, out);
    }
    EXPECT_EQ(n, 2);
    POSITION none = nullptr;
    XString k("keep");
    m.GetNextAssoc(none, k, out);
    EXPECT_EQ(k, "keep");
    EXPECT_TRUE(m.RemoveKey("x"));
    EXPECT_TRUE(m.RemoveKey(""));
    EXPECT_EQ(m.GetCount(), 0);
    EXPECT_EQ(x.GetReferCount(), 0);  // pointers only
}

TEST(XMapWordToOb, BucketsOfShiftedKeys)
{
    XMapWordToOb m;
    XObject o;
    // The expected buckets follow from key >> 4: 0 and 15 give 0, 16 gives 1, and 272 gives 17,
    // which wraps to bucket 0.
    for (uint16_t k : {0, 15, 16, 272})
        m.SetAt(k, &o);
    EXPECT_EQ(XMapWordToOb::HashKey(15) % 17, 0u);
    EXPECT_EQ(XMapWordToOb::HashKey(16) % 17, 1u);
    EXPECT_EQ(XMapWordToOb::HashKey(272) % 17, 0u);
    std::vector<uint16_t> order;
    for (POSITION p = m.GetStartPosition(); p;) {
        uint16_t k = 0;
        XObject* v = nullptr;
        m.GetNextAssoc(p, k, v);
        order.push_back(k);
    }
    EXPECT_EQ(order, (std::vector<uint16_t>{272, 15, 0, 16}));
    // 15 sits in the middle of the chain 272, 15, 0, so its removal must leave its neighbours
    // linked.
    EXPECT_TRUE(m.RemoveKey(15));
    EXPECT_FALSE(m.RemoveKey(15));
    XObject* v = nullptr;
    EXPECT_FALSE(m.Lookup(15, v));
    EXPECT_TRUE(m.Lookup(272, v));
}

TEST(XObjectContainers, ClassRecordsWithoutAProcessRecordAreNull)
{
    // Until the process record supplies a registry there are no class records.
    if (XGetClassRegistry() == nullptr) {
        EXPECT_EQ(XRUNTIME_CLASS(XMapStringToOb), nullptr);
    } else {
        EXPECT_STREQ(XRUNTIME_CLASS(XMapStringToOb)->GetClassName(), "XMapStringToOb");
    }
}
