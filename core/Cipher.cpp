/*
 * Enciphers stored user passwords. DoEncrypt packs up to 25 characters into a zeroed byte block,
 * runs RC4 over it with the PasswordKey key, and writes the block as 50 hex digits. DoDecrypt
 * reads the digits back and runs the same fresh keystream again, which undoes the XOR. The key and
 * the RC4 state are wiped after each use.
 */
#include "core/Cipher.h"

#include <cstring>

#include "platform/Registry.h"
#include "platform/Utf8.h"

namespace core {

namespace {

const char* const kDefaultPasswordKey = "c7afd9a0a901654698408ee87c730139";

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A pair of hexadecimal digits, or -1.
int HexPair(char high, char low)
{
    const int h = HexDigit(high);
    const int l = HexDigit(low);
    // For example, 'A' and 'f' give 10 * 16 + 15 = 175.
    return (h < 0 || l < 0) ? -1 : h * 16 + l;
}

// Overwrites memory in a way the compiler may not drop.
void Wipe(void* data, size_t size)
{
    // Stores go through a volatile pointer so they are still made to memory that is about to be
    // released.
    volatile auto* p = static_cast<volatile uint8_t*>(data);
    for (size_t k = 0; k < size; ++k) p[k] = 0;
}

}  // namespace

void RC4Init(TRC4Data& Data, const void* Key, int Len)
{
    if (Len <= 0 || Len > 256) throw ECipherError("RC4: Invalid key length");
    const auto* key = static_cast<const uint8_t*>(Key);
    for (int k = 0; k < 256; ++k) Data.Key[k] = static_cast<uint8_t>(k);
    uint8_t j = 0;
    for (int k = 0; k < 256; ++k) {
        // The key repeats across the 256 steps, so a 16-byte key supplies key[0..15] sixteen
        // times; the uint8_t cast wraps j at 256.
        j = static_cast<uint8_t>(j + Data.Key[k] + key[k % Len]);
        std::swap(Data.Key[k], Data.Key[j]);
    }
    // The permutation is saved so RC4Reset can restart the keystream without the key.
    Data.OrgKey = Data.Key;
    Data.i = 0;
    Data.j = 0;
}

void RC4Crypt(TRC4Data& Data, const void* InData, void* OutData, int Len)
{
    const auto* in = static_cast<const uint8_t*>(InData);
    auto* out = static_cast<uint8_t*>(OutData);
    for (int k = 0; k < Len; ++k) {
        Data.i = static_cast<uint8_t>(Data.i + 1);
        Data.j = static_cast<uint8_t>(Data.j + Data.Key[Data.i]);
        std::swap(Data.Key[Data.i], Data.Key[Data.j]);
        // Each output byte is the input XOR the state byte at Key[i] + Key[j] mod 256, so the same
        // call on the same state both enciphers and deciphers.
        out[k] = in[k] ^ Data.Key[static_cast<uint8_t>(Data.Key[Data.i] + Data.Key[Data.j])];
    }
}

void RC4Reset(TRC4Data& Data)
{
    Data.Key = Data.OrgKey;
    Data.i = 0;
    Data.j = 0;
}

void RC4Burn(TRC4Data& Data) { Wipe(&Data, sizeof Data); }

std::string PasswordKey()
{
    const std::string hex = platform::ReadSetting("PasswordKey", kDefaultPasswordKey);
    // 32 hex digits give a 16-byte key; no digits, an odd count or more than 512 digits (over 256
    // bytes, beyond RC4Init) is refused before parsing.
    if (hex.empty() || hex.size() % 2 != 0 || hex.size() > 512)
        throw ECipherError("the PasswordKey setting is not a key of hexadecimal digits");
    std::string key;
    for (size_t k = 0; k < hex.size(); k += 2) {
        const int value = HexPair(hex[k], hex[k + 1]);
        if (value < 0) throw ECipherError("the PasswordKey setting is not a key of hexadecimal digits");
        key += static_cast<char>(value);
    }
    return key;
}

void EncryptAndDecrypt(TPasswordBlock& Block)
{
    std::string key = PasswordKey();
    TRC4Data data;
    RC4Init(data, key.data(), static_cast<int>(key.size()));
    RC4Crypt(data, Block.data(), Block.data(), static_cast<int>(Block.size()));
    RC4Burn(data);
    Wipe(key.data(), key.size());
}

std::string DoEncrypt(const std::string& Password)
{
    TPasswordBlock block{};
    size_t pos = 0;
    // n counts characters, not bytes: a two-byte UTF-8 'é' (233) fills one block byte, and bytes
    // past the password stay 0.
    for (size_t n = 0; n < kPasswordBlockSize && pos < Password.size(); ++n) {
        const char32_t code = platform::DecodeUtf8(Password, pos);
        if (code > 255) {
            // The block is cleared before the throw so the characters read so far do not stay in
            // memory.
            Wipe(block.data(), block.size());
            throw ECipherError("the password holds a character that cannot be enciphered");
        }
        block[n] = static_cast<uint8_t>(code);
    }
    EncryptAndDecrypt(block);
    static const char digits[] = "0123456789ABCDEF";
    std::string stored;
    stored.reserve(kPasswordBlockSize * 2);
    for (const uint8_t b : block) {
        stored += digits[b >> 4];
        stored += digits[b & 15];
    }
    return stored;
}

std::string DoDecrypt(const std::string& StoredText)
{
    TPasswordBlock block{};
    size_t n = 0;
    // The test k + 1 < size skips a last odd digit; with 52 digits, the 26th pair throws.
    for (size_t k = 0; k + 1 < StoredText.size(); k += 2) {
        if (n >= kPasswordBlockSize) throw ECipherError("the stored password is longer than 50 digits");
        const int value = HexPair(StoredText[k], StoredText[k + 1]);
        block[n++] = static_cast<uint8_t>(value < 0 ? 0 : value);
    }
    EncryptAndDecrypt(block);
    std::string password;
    for (const uint8_t b : block) {
        // A zero byte left by a short password deciphers back to 0 and stops here, so "abc"
        // returns three characters.
        if (b < 20 || b > 130) break;
        platform::AppendUtf8(password, b);
    }
    Wipe(block.data(), block.size());
    return password;
}

}  // namespace core
