/*
 * Checks salted secret hashing and its verification, random secrets and random text drawn from an
 * alphabet, and SameSecretText, which compares two secret texts. A stored text that is not a hash
 * never verifies.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "platform/PasswordHash.h"

TEST(PasswordHash, HashesAreSaltedAndVerify)
{
    const std::string first = platform::HashSecret("s3cret");
    const std::string second = platform::HashSecret("s3cret");
    EXPECT_TRUE(platform::IsSecretHash(first)) << first;
    EXPECT_NE(first, second);  // a fresh salt each time
    EXPECT_EQ(first.find("s3cret"), std::string::npos);
    EXPECT_TRUE(platform::VerifySecret("s3cret", first));
    EXPECT_TRUE(platform::VerifySecret("s3cret", second));
    EXPECT_FALSE(platform::VerifySecret("S3cret", first));
    EXPECT_FALSE(platform::VerifySecret("", first));
    // The embedded NUL is kept in the length-8 string, so the extra bytes make it a different
    // secret.
    EXPECT_FALSE(platform::VerifySecret(std::string("s3cret\0x", 8), first));
}

TEST(PasswordHash, PlainOrEmptyStoredTextsNeverVerify)
{
    // Plain or empty stored text is not a hash, and it fails to verify even against itself.
    for (const std::string stored : {"", "s3cret", "$y$", "*0"}) {
        EXPECT_FALSE(platform::IsSecretHash(stored)) << stored;
        EXPECT_FALSE(platform::VerifySecret(stored, stored)) << stored;
    }
    EXPECT_FALSE(platform::VerifySecret("", platform::HashSecret("x")));
}

TEST(PasswordHash, RandomSecretsUseTheAlphabetAndDiffer)
{
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const std::string secret = platform::RandomSecret(12);
        ASSERT_EQ(secret.size(), 12u);
        // The alphabet is a to z and 2 to 9, so the digits 0 and 1 are never drawn.
        for (char c : secret) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '2' && c <= '9')) << secret;
        seen.insert(secret);
    }
    EXPECT_EQ(seen.size(), 20u);
}

TEST(PasswordHash, RandomTextAndSecretComparison)
{
    const std::string text = platform::RandomText("ab", 400);
    ASSERT_EQ(text.size(), 400u);
    EXPECT_EQ(text.find_first_not_of("ab"), std::string::npos);
    // 400 draws from two letters average 200 of each, so more than 120 of both shows that both are
    // in use.
    EXPECT_GT(std::count(text.begin(), text.end(), 'a'), 120);  // both letters come up
    EXPECT_GT(std::count(text.begin(), text.end(), 'b'), 120);
    EXPECT_EQ(platform::RandomText("xyz", 0), "");
    // An empty alphabet throws, while a length of 0 with a real alphabet returns empty.
    EXPECT_THROW(platform::RandomText("", 3), std::invalid_argument);

    EXPECT_TRUE(platform::SameSecretText("", ""));
    EXPECT_TRUE(platform::SameSecretText("S1", "S1"));
    for (const char* other : {"S2", "s1", "S1 ", "S", ""})
        EXPECT_FALSE(platform::SameSecretText("S1", std::string_view(other))) << other;
    // The view of length 3 keeps its NUL, so the trailing NUL makes the texts differ.
    EXPECT_FALSE(platform::SameSecretText("S1", std::string_view("S1\0", 3)));
}
