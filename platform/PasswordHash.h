#pragma once
// Salted slow hashes of secrets we store ourselves (crypt(3) with yescrypt). The stored form is crypt's own text,
// "$y$..." with its salt and parameters inside.
#include <string>
#include <string_view>

namespace platform {

// A new hash of secret with a fresh random salt. Throws std::runtime_error when crypt cannot make one.
std::string HashSecret(std::string_view secret);
// True when secret hashes to stored (a text made by HashSecret); false for anything else, an empty stored text
// included. The comparison takes the same time wherever the texts differ.
bool VerifySecret(std::string_view secret, const std::string& stored);
// True when stored has the form HashSecret makes (as opposed to a secret kept as typed by an older version).
bool IsSecretHash(std::string_view stored);

// A text of length characters drawn from lower-case letters and digits with getrandom(), for one-time secrets.
std::string RandomSecret(std::size_t length);
// A text of length characters, each drawn independently and uniformly from alphabet (1 to 256 characters) with
// getrandom().
std::string RandomText(std::string_view alphabet, std::size_t length);

// True when the two texts are equal, in a time that depends on their lengths only, not on where they first differ
// (for stored secrets, answers and session ids).
bool SameSecretText(std::string_view a, std::string_view b);

}  // namespace platform
