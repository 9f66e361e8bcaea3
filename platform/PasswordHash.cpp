/*
 * Hashes secrets with yescrypt through libcrypt's reentrant crypt_r and checks them by hashing
 * again with the stored text as the setting. It also draws uniform random text from getrandom and
 * compares texts without an early exit. Each crypt call gets its own heap-allocated crypt_data, so
 * calls on different threads share no crypt state.
 */
#include "platform/PasswordHash.h"

#include <crypt.h>
#include <sys/random.h>

#include <cerrno>
#include <memory>
#include <stdexcept>

namespace platform {

namespace {

constexpr std::string_view kPrefix = "$y$";

// getrandom may return fewer bytes than asked, so the loop goes on until the buffer is full, and
// retries when a signal interrupts it.
void FillRandom(unsigned char* buffer, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::getrandom(buffer + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("getrandom failed");
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

std::string HashSecret(std::string_view secret)
{
    // A NUL would end c_str early, so two secrets that differ only after it would hash alike.
    if (secret.find('\0') != std::string_view::npos) throw std::runtime_error("a secret must not hold NUL");
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // A null random-bytes argument lets libcrypt take the salt from the system's random source.
    if (::crypt_gensalt_rn(kPrefix.data(), 0, nullptr, 0, salt, sizeof salt) == nullptr)
        throw std::runtime_error("crypt_gensalt failed");
    auto data = std::make_unique<crypt_data>();
    const std::string text(secret);
    const char* hash = ::crypt_r(text.c_str(), salt, data.get());
    // crypt reports failure with a text that starts with "*" rather than always with null.
    if (hash == nullptr || hash[0] == '*') throw std::runtime_error("crypt failed");
    return hash;
}

bool VerifySecret(std::string_view secret, const std::string& stored)
{
    // crypt_r reads the salt and parameters from stored itself, so a matching secret reproduces
    // stored exactly.
    if (!IsSecretHash(stored) || secret.find('\0') != std::string_view::npos) return false;
    auto data = std::make_unique<crypt_data>();
    const std::string text(secret);
    const char* hash = ::crypt_r(text.c_str(), stored.c_str(), data.get());
    return hash != nullptr && hash[0] != '*' && SameSecretText(hash, stored);
}

bool IsSecretHash(std::string_view stored)
{
    // The text "$y$" alone, with nothing after it, is not taken for a hash.
    return stored.size() > kPrefix.size() && stored.substr(0, kPrefix.size()) == kPrefix;
}

// The alphabet has 32 characters, and 256 % 32 is 0, so no byte is ever drawn again.
std::string RandomSecret(std::size_t length) { return RandomText("abcdefghijkmnpqrstuvwxyz23456789", length); }

std::string RandomText(std::string_view alphabet, std::size_t length)
{
    if (alphabet.empty() || alphabet.size() > 256)
        throw std::invalid_argument("RandomText: the alphabet must hold 1 to 256 characters");
    // Bytes at or above the largest multiple of the alphabet's size are drawn again, so that no character is
    // likelier than another.
    const unsigned limit = 256u - 256u % static_cast<unsigned>(alphabet.size());
    std::string text;
    text.reserve(length);
    unsigned char bytes[64];
    while (text.size() < length) {
        FillRandom(bytes, sizeof bytes);
        for (std::size_t i = 0; i < sizeof bytes && text.size() < length; ++i) {
            // For example, a 10-character alphabet gives a limit of 250: bytes 250 to 255 are
            // skipped, and each character keeps 25 of the 250 accepted byte values.
            if (bytes[i] < limit) text += alphabet[bytes[i] % alphabet.size()];
        }
    }
    return text;
}

bool SameSecretText(std::string_view a, std::string_view b)
{
    const std::size_t n = a.size() > b.size() ? a.size() : b.size();
    // Unequal lengths always count as different, even where zero padding would hide the
    // difference, as with "ab" and "ab\0".
    unsigned difference = a.size() == b.size() ? 0u : 1u;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        difference |= static_cast<unsigned>(x ^ y);
    }
    // Kept from being turned into an early exit.
    volatile unsigned result = difference;
    return result == 0;
}

}  // namespace platform
