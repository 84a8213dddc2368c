/*
 * Seals a header file with a HAS-160 digest and checks such a seal later. The digest covers the
 * text the caller passes, followed by a process-wide stamp text kept behind one lock; the file's
 * own content is not hashed. Stamping reads the whole file, strips old elements and closing root
 * tags, appends a fresh element and replaces the file in one step. Reading only parses the stored
 * bytes, and checking hashes the caller's text again, so both sides need the same text and the
 * same stamp text.
 */
#include "pyramid/XEPOTStamp.h"

#include "foundation/XException.h"
#include "foundation/XFile.h"
#include "foundation/XLock.h"
#include "geodesy/XHas160.h"
#include "platform/PlatformFile.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <string>

namespace Veltrane::QOV::EPOT {

namespace {

constexpr char START_TAG[] = "<EPOTCRYPTO";
constexpr char END_TAG[] = "</EPOTCRYPTO>";
constexpr char ROOT_END[] = "</TMR_XDM>";
constexpr size_t START_LEN = sizeof START_TAG - 1;  // 11
constexpr size_t END_LEN = sizeof END_TAG - 1;      // 13
// The built-in stamp text appended to every digested text.
constexpr char DEFAULT_STAMP_TEXT[] = "VeltraneQOV";
static_assert(sizeof DEFAULT_STAMP_TEXT - 1 == 11, "the stamp text has 11 characters");
constexpr int DIGEST_BYTES = 20;

// Created on the first call, which C++ makes thread-safe, so code that runs during static
// initialization can lock it too.
XCriticalSection& SettingLock()
{
    static XCriticalSection cs;
    return cs;
}

// Hands out a reference to the shared string; hold SettingLock for as long as it is read or
// assigned.
std::string& StampText()
{
    static std::string text = DEFAULT_STAMP_TEXT;
    return text;
}

void Digest(const XString& strText, uint8_t out[DIGEST_BYTES])
{
    // Copied under the lock, so hashing runs unlocked and a concurrent SetStampText cannot change
    // the bytes halfway.
    std::string secret;
    {
        XLock lock(&SettingLock());
        secret = StampText();
    }
    XHas160 ctx;
    XHas160::Init(&ctx);
    // Text first, stamp text second: stored digests depend on this order.
    XHas160::Update(&ctx, reinterpret_cast<const uint8_t*>(strText.c_str()), uint32_t(strText.GetLength()));
    XHas160::Update(&ctx, reinterpret_cast<const uint8_t*>(secret.data()), uint32_t(secret.size()));
    XHas160::Final(out, &ctx);
}

// Reads a whole file as text; false with the Part's messages.
bool ReadAll(XFile& file, std::string& out, XString& strError)
{
    const uint64_t length = file.GetLength();
    try {
        out.resize(size_t(length));
    } catch (...) {
        strError = "Failed to allocate memory for reading file.";
        return false;
    }
    file.Seek(0, XFile::begin);
    // An empty file skips the read and succeeds with an empty string.
    if (length > 0 && file.Read(out.data(), unsigned(length)) != unsigned(length)) {
        strError = "Failed to read file.";
        return false;
    }
    return true;
}

// Each pass erases one element and searches again from the front, so tags joined by an erase are
// found as well. The string shrinks every time, which ends the loop.
void StripStampText(std::string& s)
{
    for (;;) {
        const size_t start = s.size() >= START_LEN ? s.find(START_TAG) : std::string::npos;
        if (start == std::string::npos)
            return;
        // Searching behind the start tag keeps a stray earlier end tag from being paired with it.
        const size_t end = s.find(END_TAG, start + START_LEN);
        if (end == std::string::npos)
            return;  // a start tag without a later end tag stays
        s.erase(start, end + END_LEN - start);
    }
}

}  // namespace

void SetStampText(const XString& strText)
{
    XLock lock(&SettingLock());
    StampText() = strText.c_str();
}

void ResetStampText()
{
    XLock lock(&SettingLock());
    StampText() = DEFAULT_STAMP_TEXT;
}

// An unknown character counts as 0 and raises no error: "G1" decodes to 1.
int HexDigitValue(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 0;
}

void StripStamp(XString& strText)
{
    std::string s(strText.c_str(), size_t(strText.GetLength()));
    StripStampText(s);
    strText = XString(s.c_str());
}

bool WriteStamp(XString strText, XString strPath, XString& strError)
{
    uint8_t digest[DIGEST_BYTES];
    Digest(strText, digest);
    XFile file;
    if (!file.Open(strPath.c_str(), XFile::modeReadWrite)) {
        strError = XString("Failed to open file: ") + strPath;
        return false;
    }
    try {
        std::string h;
        if (!ReadAll(file, h, strError))
            return false;
        StripStampText(h);
        // All closing root tags go, since one is appended after the new element; a tag left here
        // would close the root before the stamp.
        for (size_t at; (at = h.find(ROOT_END)) != std::string::npos;)
            h.erase(at, sizeof ROOT_END - 1);
        // 128 bytes are enough: 22 characters for the opening tag with its size, 40 hex digits and
        // the terminating null make 63.
        char element[128];
        int n = std::snprintf(element, sizeof element, "%s size=\"%d\">", START_TAG, DIGEST_BYTES);
        for (int k = 0; k < DIGEST_BYTES; ++k)
            n += std::snprintf(element + n, sizeof element - size_t(n), "%02X", digest[k]);
        h += element;
        h += END_TAG;
        h += ROOT_END;
        // Released first because the new file is renamed over this path, which some platforms
        // refuse while a handle is open.
        file.Close();
        // The stamped text replaces the header as a whole (a new file synced
        // and renamed over it): a crash mid-write leaves the old header, never
        // a cut one, and no tail of a longer old text stays behind.
        if (!Platform::ReplaceFileContents(strPath.c_str(), h.data(), h.size())) {
            strError = XString("Failed to write file: ") + strPath;
            return false;
        }
    } catch (const XException&) {
        strError = XString("Failed to write file: ") + strPath;
        return false;
    }
    return true;
}

std::vector<uint8_t> ReadStamp(XString strPath, XString& strError)
{
    std::vector<uint8_t> result;
    XFile file;
    if (!file.Open(strPath.c_str(), XFile::modeRead)) {
        strError = XString("Failed to open file: ") + strPath;
        return result;
    }
    std::string h;
    try {
        if (!ReadAll(file, h, strError))
            return result;
        file.Close();
    } catch (const XException&) {
        strError = "Failed to read file.";
        return result;
    }
    const size_t start = h.find(START_TAG);
    const size_t end = start == std::string::npos ? std::string::npos : h.find(END_TAG, start);
    if (start == std::string::npos || end == std::string::npos) {
        strError = "EPOTCRYPTO section not found.";
        return result;
    }
    // For a body starting with ' size="20">', eq is 5 and close is 9, so the number is the 2
    // characters at 7 and the digits begin at 11.
    const std::string body = h.substr(start + START_LEN, end - start - START_LEN);
    const size_t eq = body.find("=\"");
    const size_t close = body.find("\">");
    if (eq == std::string::npos || close == std::string::npos || close <= eq) {
        strError = "EPOTCRYPTO section corrupted.";
        return result;
    }
    int count = std::atoi(body.substr(eq + 2, close - eq - 2).c_str());
    const std::string digits = body.substr(close + 2);
    // Limits the declared size to the digit pairs present: size 20 with 10 digits gives 5 bytes,
    // and a negative or non-numeric size gives none.
    count = std::max(0, std::min(count, int(digits.size() / 2)));
    for (int i = 0; i < count; ++i)
        result.push_back(uint8_t(16 * HexDigitValue(digits[size_t(2 * i)]) + HexDigitValue(digits[size_t(2 * i + 1)])));
    return result;
}

bool CheckStamp(XString strText, const std::vector<uint8_t>& stored)
{
    // Rejects stamps that ReadStamp returned short or empty, and keeps the comparison below within
    // the vector.
    if (stored.size() < size_t(DIGEST_BYTES))
        return false;
    uint8_t digest[DIGEST_BYTES];
    Digest(strText, digest);
    for (int k = 0; k < DIGEST_BYTES; ++k)
        if (stored[size_t(k)] != digest[k])
            return false;
    return true;
}

}  // namespace Veltrane::QOV::EPOT
