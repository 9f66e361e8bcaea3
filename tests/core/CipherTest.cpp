#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>

#include "core/Cipher.h"
#include "platform/Registry.h"
#include "tests/support/TempDir.h"

namespace {

// Every test reads its settings from a registry file of its own (empty: the built-in defaults).
class Cipher : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("TESSALY_REGISTRY", m_dir.File("registry.ini").c_str(), 1); }
    void TearDown() override { ::unsetenv("TESSALY_REGISTRY"); }
    testutil::TTempDir m_dir;
};

// Stored texts computed with an independent RC4 over the 25-byte block and the default key.
struct Known {
    const char* password;
    const char* stored;
    const char* readBack;
};
const Known kKnown[] = {
    {"", "ACEC22791439B7C909FACFC51E3B8BCC959BEC058F6600D974", ""},
    {"secret", "DF89410B714DB7C909FACFC51E3B8BCC959BEC058F6600D974", "secret"},
    {"Password123", "FC8D510A6356C5AD38C8FCC51E3B8BCC959BEC058F6600D974", "Password123"},
    {"abcdefghijklmnopqrstuvwxyz0123", "CD8E411D715FD0A16090A4A97355E4BCE4E99F71FA1077A10D",
     "abcdefghijklmnopqrstuvwxy"},                                                  // first 25 characters
    {"caf\xC3\xA9!", "CF8D44903539B7C909FACFC51E3B8BCC959BEC058F6600D974", "caf"},  // stops before code 233
};

}  // namespace

TEST_F(Cipher, Rc4MatchesTheStandardVector)
{
    core::TRC4Data data;
    const std::string key = "Key";
    const std::string plain = "Plaintext";
    uint8_t out[9];
    core::RC4Init(data, key.data(), 3);
    core::RC4Crypt(data, plain.data(), out, 9);
    const uint8_t expected[9] = {0xBB, 0xF3, 0x16, 0xE8, 0xD9, 0x40, 0xAF, 0x0A, 0xD3};
    EXPECT_EQ(0, std::memcmp(out, expected, 9));
    core::RC4Reset(data);
    core::RC4Crypt(data, out, out, 9);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 9), plain);
    core::RC4Burn(data);
    EXPECT_EQ(data.OrgKey, (std::array<uint8_t, 256>{}));

    EXPECT_THROW(core::RC4Init(data, key.data(), 0), core::ECipherError);
    const std::string longKey(257, 'k');
    EXPECT_THROW(core::RC4Init(data, longKey.data(), 257), core::ECipherError);
    std::string message;
    try {
        core::RC4Init(data, key.data(), -1);
    } catch (const core::ECipherError& e) {
        message = e.what();
    }
    EXPECT_EQ(message, "RC4: Invalid key length");
}

TEST_F(Cipher, StoredTextsMatchKnownPairs)
{
    for (const auto& k : kKnown) {
        EXPECT_EQ(core::DoEncrypt(k.password), k.stored) << k.password;
        EXPECT_EQ(core::DoDecrypt(k.stored), k.readBack) << k.stored;
    }
    // Lower-case digits read the same.
    EXPECT_EQ(core::DoDecrypt("df89410b714db7c909facfc51e3b8bcc959bec058f6600d974"), "secret");
}

TEST_F(Cipher, RoundTripsEveryPrintableCode)
{
    std::string all;
    for (int code = 20; code <= 130; ++code) {
        std::string one;
        if (code < 128)
            one = static_cast<char>(code);
        else
            one = std::string{static_cast<char>(0xC2), static_cast<char>(code)};  // U+0080..U+0082
        const std::string stored = core::DoEncrypt(one + one);
        EXPECT_EQ(stored.find_first_not_of("0123456789ABCDEF"), std::string::npos);
        EXPECT_EQ(core::DoDecrypt(stored), one + one) << code;
    }
}

TEST_F(Cipher, RefusesWhatItCannotHold)
{
    EXPECT_THROW(core::DoEncrypt("\xE2\x82\xAC"), core::ECipherError);  // U+20AC, above 255
    EXPECT_THROW(core::DoEncrypt("\xFF"), core::ECipherError);          // not UTF-8
    // Only the first 25 characters count, so a wide character after them is not looked at.
    EXPECT_EQ(core::DoEncrypt(std::string(25, 'a') + "\xE2\x82\xAC"), core::DoEncrypt(std::string(25, 'a')));

    const std::string stored = core::DoEncrypt("secret");
    EXPECT_THROW(core::DoDecrypt(stored + "00"), core::ECipherError);            // 26 pairs
    EXPECT_THROW(core::DoDecrypt(std::string(10000, 'F')), core::ECipherError);  // far past the block
    EXPECT_EQ(core::DoDecrypt(stored + "0"), "secret");                          // a last odd digit is ignored
    // Bad pairs count as 0: the first byte deciphers to the key stream's first byte (0xAC), which stops the text.
    EXPECT_EQ(core::DoDecrypt("zz" + stored.substr(2)), "");
    EXPECT_EQ(core::DoDecrypt("DF" + std::string("\x00\xFF", 2) + stored.substr(4)), "s");
    EXPECT_EQ(core::DoDecrypt(""), "");
}

TEST_F(Cipher, KeyComesFromTheSetting)
{
    platform::RegWriteString(platform::kControlKey, "PasswordKey", "00112233445566778899aabbccddeeff");
    EXPECT_EQ(core::DoEncrypt("secret"), "F63ECF25F7536185F859B93B95457D9409C59350A1178B2E60");
    EXPECT_EQ(core::DoDecrypt("F63ECF25F7536185F859B93B95457D9409C59350A1178B2E60"), "secret");
    for (const char* bad : {"", "abc", "zz112233445566778899aabbccddeeff"}) {
        platform::RegWriteString(platform::kControlKey, "PasswordKey", bad);
        EXPECT_THROW(core::DoEncrypt("secret"), core::ECipherError) << bad;
    }
}
