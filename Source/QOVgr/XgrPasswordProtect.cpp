/*
 * Turns passwords into storable text and back with libsodium's secretbox and a per-user key read
 * from a file. Protecting a non-empty password and opening a protected value follow the same path:
 * start libsodium, fetch the key through ObtainKey, then seal or open one buffer holding nonce,
 * tag and ciphertext in that order. Only protecting may create the key file. The chosen key path
 * is the one piece of shared state and sits behind a mutex. Both directions empty their output
 * first, so a failure leaves nothing in it.
 */
#include "Source/QOVgr/XgrPasswordProtect.h"

#include "foundation/XGlobal.h"
#include "platform/PlatformPrivateFile.h"

#include <sodium.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace Veltrane::QOV::GR {

namespace {

constexpr char kLogFile[] = "XgrConfig";
constexpr char kKeyFolder[] = "/VeltraneQOV";
constexpr char kKeyFileName[] = "/password.key";
// sizeof counts the terminating null, hence the minus one: "QOVSB1:" gives 7.
constexpr size_t kPrefixLength = sizeof(kXgrProtectedPasswordPrefix) - 1;
// 24 + 16 = 40 bytes, also the size of the smallest valid box, one with no password bytes.
constexpr size_t kBoxOverhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
constexpr int kBase64Variant = sodium_base64_VARIANT_ORIGINAL;

std::mutex g_keyFileLock;
XString g_strKeyFile;  // guarded by g_keyFileLock; empty: the default

// The key, wiped when it goes out of scope.
struct tagKey {
    unsigned char bytes[crypto_secretbox_KEYBYTES];
    tagKey() noexcept { sodium_memzero(bytes, sizeof(bytes)); }
    ~tagKey() { sodium_memzero(bytes, sizeof(bytes)); }
    // No copies, so there is a single place to wipe.
    tagKey(const tagKey&) = delete;
    tagKey& operator=(const tagKey&) = delete;
};

// A byte buffer that is wiped before it is freed.
struct tagSecretBytes {
    // Must keep its size: growing it would free the old block without wiping it.
    std::vector<unsigned char> data;
    explicit tagSecretBytes(size_t n) : data(n) {}
    ~tagSecretBytes()
    {
        if (!data.empty())
            sodium_memzero(data.data(), data.size());
    }
};

void LogFailure(int nLine, const char* pszFunction, const char* pszWhat)
{
    Xfn::WriteLog(Xfn::kLogFailure, kLogFile, nLine, pszFunction, pszWhat);
}

// Reads the key; with bCreate a missing key file is made first.
bool ObtainKey(tagKey& key, bool bCreate, const char* pszFunction)
{
    const XString strPath = XgrGetPasswordKeyFile();
    if (strPath.IsEmpty()) {
        LogFailure(__LINE__, pszFunction, "No user configuration folder for the password key");
        return false;
    }
    using Platform::ePrivateFileResult;
    ePrivateFileResult r = Platform::ReadPrivateFile(strPath, key.bytes, sizeof(key.bytes));
    if (r == ePrivateFileResult::Missing && bCreate) {
        tagKey fresh;
        crypto_secretbox_keygen(fresh.bytes);
        r = Platform::CreatePrivateFile(strPath, fresh.bytes, sizeof(fresh.bytes));
        // Exists means another caller made the file after the first read. Reading back in both
        // cases makes everyone use the key on disk, never a fresh one that lost the race.
        if (r == ePrivateFileResult::Ok || r == ePrivateFileResult::Exists)
            r = Platform::ReadPrivateFile(strPath, key.bytes, sizeof(key.bytes));
    }
    if (r == ePrivateFileResult::Ok)
        return true;
    XString strText;
    strText.Format("The password key file %s is %s", strPath.c_str(),
                   r == ePrivateFileResult::Missing    ? "missing"
                   : r == ePrivateFileResult::Insecure ? "refused: it must be a file of this user, mode 0600"
                                                       : "unreadable");
    LogFailure(__LINE__, pszFunction, strText);
    return false;
}

}  // namespace

bool XgrIsProtectedPassword(const char* pszStored) noexcept
{
    // strncmp stops at the terminating null, so text shorter than the prefix is simply no match;
    // null gives false.
    return pszStored && std::strncmp(pszStored, kXgrProtectedPasswordPrefix, kPrefixLength) == 0;
}

XString XgrGetPasswordKeyFile()
{
    {
        // The lock covers the copy of the path only and is released before the folder lookup.
        std::scoped_lock lock(g_keyFileLock);
        if (!g_strKeyFile.IsEmpty())
            return g_strKeyFile;
    }
    std::string folder;
    if (!Platform::GetUserConfigFolder(folder))
        return XString();
    return XString((folder + kKeyFolder + kKeyFileName).c_str());
}

void XgrSetPasswordKeyFile(const XString& strPath)
{
    std::scoped_lock lock(g_keyFileLock);
    g_strKeyFile = strPath;
}

bool XgrProtectPassword(const XString& strPlain, XString& strProtected)
{
    static constexpr char kFunction[] = "Veltrane::QOV::GR::XgrProtectPassword";
    strProtected.Empty();
    // Succeeds before the key is needed, so an empty password never creates a key file.
    if (strPlain.IsEmpty())
        return true;
    if (sodium_init() < 0) {
        LogFailure(__LINE__, kFunction, "libsodium cannot be initialised");
        return false;
    }
    tagKey key;
    if (!ObtainKey(key, true, kFunction))
        return false;
    const size_t nPlain = static_cast<size_t>(strPlain.GetLength());
    // An 8-byte password gives a 48-byte box, 64 base64 characters and 71 with the prefix.
    std::vector<unsigned char> box(kBoxOverhead + nPlain);
    unsigned char* nonce = box.data();
    // A new random nonce for every call: the same password yields different text each time, so
    // protected forms cannot be compared for equality.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    if (crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(strPlain.c_str()),
                              nPlain, nonce, key.bytes) != 0) {
        LogFailure(__LINE__, kFunction, "A password cannot be protected");
        return false;
    }
    // This length includes the terminating null, which lets the buffer be appended as a C string
    // below.
    const size_t nBase64 = sodium_base64_ENCODED_LEN(box.size(), kBase64Variant);
    std::vector<char> text(nBase64);
    sodium_bin2base64(text.data(), nBase64, box.data(), box.size(), kBase64Variant);
    strProtected = XString(kXgrProtectedPasswordPrefix) + text.data();
    return true;
}

bool XgrUnprotectPassword(const XString& strStored, XString& strPlain)
{
    static constexpr char kFunction[] = "Veltrane::QOV::GR::XgrUnprotectPassword";
    strPlain.Empty();
    if (!XgrIsProtectedPassword(strStored)) {
        strPlain = strStored;
        return true;
    }
    if (sodium_init() < 0) {
        LogFailure(__LINE__, kFunction, "libsodium cannot be initialised");
        return false;
    }
    const char* pszBase64 = strStored.c_str() + kPrefixLength;
    const size_t nBase64 = static_cast<size_t>(strStored.GetLength()) - kPrefixLength;
    // Four characters carry three bytes; the extra 3 cover a partial group and keep the buffer
    // non-empty. 64 characters reserve 51 bytes for a 48-byte box.
    std::vector<unsigned char> box(nBase64 / 4 * 3 + 3);
    size_t nBox = 0;
    const char* pEnd = nullptr;
    // Given an end pointer, the decoder can succeed while stopping at a foreign character, so the
    // end must be compared too. The minimum size keeps the unsigned subtractions below from
    // wrapping.
    if (sodium_base642bin(box.data(), box.size(), pszBase64, nBase64, nullptr, &nBox, &pEnd, kBase64Variant) != 0 ||
        pEnd != pszBase64 + nBase64 || nBox < kBoxOverhead) {
        LogFailure(__LINE__, kFunction, "A protected password is malformed");
        return false;
    }
    tagKey key;
    if (!ObtainKey(key, false, kFunction))
        return false;
    const size_t nPlain = nBox - kBoxOverhead;
    // The extra byte keeps the buffer non-empty when the box holds no password bytes.
    tagSecretBytes plain(nPlain + 1);
    const unsigned char* nonce = box.data();
    // The tag is verified before decryption, so another key or a single altered byte fails here
    // instead of yielding garbage.
    if (crypto_secretbox_open_easy(plain.data.data(), nonce + crypto_secretbox_NONCEBYTES,
                                   nBox - crypto_secretbox_NONCEBYTES, nonce, key.bytes) != 0) {
        LogFailure(__LINE__, kFunction, "A protected password does not open with this user's key");
        return false;
    }
    strPlain = XString(reinterpret_cast<const char*>(plain.data.data()), static_cast<int>(nPlain));
    return true;
}

}  // namespace Veltrane::QOV::GR
