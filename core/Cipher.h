#pragma once
// The user-password cipher. Stored passwords are RC4 with one key over a block of 25 bytes, written as 50
// upper-case hexadecimal digits. The key is the setting "PasswordKey" under the Control key (32 hexadecimal
// digits; the default is the key every existing store was written with), so stored texts stay readable.
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace core {

class ECipherError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// RC4 state: the permutation, the one saved by RC4Init for RC4Reset, and the two indices.
struct TRC4Data {
    std::array<uint8_t, 256> Key{};
    std::array<uint8_t, 256> OrgKey{};
    uint8_t i = 0;
    uint8_t j = 0;
};

// Key schedule; throws ECipherError "RC4: Invalid key length" for a length outside 1..256.
void RC4Init(TRC4Data& Data, const void* Key, int Len);
// XORs Len bytes with the next bytes of the key stream (in and out may be the same).
void RC4Crypt(TRC4Data& Data, const void* InData, void* OutData, int Len);
// Back to the schedule RC4Init made.
void RC4Reset(TRC4Data& Data);
// Wipes the state.
void RC4Burn(TRC4Data& Data);

inline constexpr size_t kPasswordBlockSize = 25;
using TPasswordBlock = std::array<uint8_t, kPasswordBlockSize>;

// The key bytes of the setting "PasswordKey"; throws ECipherError when it is not hexadecimal pairs (1..256 bytes).
std::string PasswordKey();
// RC4 with the password key from a fresh schedule over the block in place; applied twice gives the block back.
void EncryptAndDecrypt(TPasswordBlock& Block);

// The stored text of a password (UTF-8): its first 25 characters, one byte each, enciphered, as 50 hex digits.
// Throws ECipherError when one of those characters has a code above 255.
std::string DoEncrypt(const std::string& Password);
// The password of a stored text, up to the first byte below 20 or above 130. A pair that is not two hexadecimal
// digits counts as 0; a last odd digit is ignored; more than 25 pairs throw ECipherError.
std::string DoDecrypt(const std::string& StoredText);

}  // namespace core
