#include "platform/PasswordHash.h"

#include <crypt.h>
#include <sys/random.h>

#include <cerrno>
#include <memory>
#include <stdexcept>

namespace platform {

namespace {

constexpr std::string_view kPrefix = "$y$";

bool SameBytes(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

void FillRandom(unsigned char* buffer, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::getrandom(buffer + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("getrandom failed");
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

std::string HashSecret(std::string_view secret)
{
    if (secret.find('\0') != std::string_view::npos)
        throw std::runtime_error("a secret must not hold NUL");
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // A null random-bytes argument lets libcrypt take the salt from the system's random source.
    if (::crypt_gensalt_rn(kPrefix.data(), 0, nullptr, 0, salt, sizeof salt) == nullptr)
        throw std::runtime_error("crypt_gensalt failed");
    auto data = std::make_unique<crypt_data>();
    const std::string text(secret);
    const char* hash = ::crypt_r(text.c_str(), salt, data.get());
    if (hash == nullptr || hash[0] == '*')
        throw std::runtime_error("crypt failed");
    return hash;
}

bool VerifySecret(std::string_view secret, const std::string& stored)
{
    if (!IsSecretHash(stored) || secret.find('\0') != std::string_view::npos)
        return false;
    auto data = std::make_unique<crypt_data>();
    const std::string text(secret);
    const char* hash = ::crypt_r(text.c_str(), stored.c_str(), data.get());
    return hash != nullptr && hash[0] != '*' && SameBytes(hash, stored);
}

bool IsSecretHash(std::string_view stored)
{
    return stored.size() > kPrefix.size() && stored.substr(0, kPrefix.size()) == kPrefix;
}

std::string RandomSecret(std::size_t length)
{
    static constexpr std::string_view kAlphabet = "abcdefghijkmnpqrstuvwxyz23456789";  // 32: no bias
    std::string secret(length, ' ');
    auto bytes = std::make_unique<unsigned char[]>(length);
    FillRandom(bytes.get(), length);
    for (std::size_t i = 0; i < length; ++i)
        secret[i] = kAlphabet[bytes[i] % kAlphabet.size()];
    return secret;
}

}  // namespace platform
