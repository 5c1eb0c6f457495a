// The key/value pairs from Java: well-formed ones become the list, every
// malformed one is refused as a whole and names where it went wrong.
#include <gtest/gtest.h>

#include <string>

#include "proplist_pairs.h"

namespace {

struct PairsCase {
    const char* name;
    // A std::string and not a C string, because the pairs are separated by NUL bytes and the
    // length has to cover them.
    std::string bytes;
    PairsOutcome outcome;
    size_t badAt;           // for refusals
    const char* key;        // for success: a key to look up, and its value
    const char* value;
};

class PairsTest : public ::testing::TestWithParam<PairsCase> {};

TEST_P(PairsTest, ParsesOrRefusesWhole) {
    const PairsCase& c = GetParam();
    ProplistPtr list;
    // No case expects this offset, so a refusal that forgets to set badAt fails the comparison
    // below.
    size_t badAt = 12345;
    ASSERT_EQ(c.outcome, proplist_from_pairs(c.bytes.data(), c.bytes.size(), &list, &badAt));
    if (c.outcome != PAIRS_OK) {
        EXPECT_EQ(nullptr, list.get());
        EXPECT_EQ(c.badAt, badAt);
        return;
    }
    ASSERT_NE(nullptr, list.get());
    // A success case without a key is the one that expects an empty list.
    if (c.key) {
        const char* v = pa_proplist_gets(list.get(), c.key);
        ASSERT_NE(nullptr, v);
        EXPECT_STREQ(c.value, v);
    } else {
        EXPECT_TRUE(pa_proplist_isempty(list.get()));
    }
}

using namespace std::string_literals;

// The s suffix keeps the embedded NULs. A refusal's offset is where the pair's key starts:
// "media.role\0game\0" takes 11 + 5 bytes, so the lone media.name is reported at 16. The literals
// are split after \xa4 because a hex escape would otherwise swallow the following b.
INSTANTIATE_TEST_SUITE_P(
    Cases, PairsTest,
    ::testing::Values(
        PairsCase{"none", ""s, PAIRS_OK, 0, nullptr, nullptr},
        PairsCase{"one", "media.role\0game\0"s, PAIRS_OK, 0, "media.role", "game"},
        PairsCase{"utf8", "application.name\0Synth L\xc3\xa4" "b \xf0\x9f\x8e\xb9\0"s, PAIRS_OK, 0,
                  "application.name", "Synth L\xc3\xa4" "b \xf0\x9f\x8e\xb9"},
        PairsCase{"last wins", "media.name\0a\0media.name\0b\0"s, PAIRS_OK, 0, "media.name", "b"},
        PairsCase{"empty value", "media.name\0\0"s, PAIRS_OK, 0, "media.name", ""},
        PairsCase{"key without value", "media.role\0game\0media.name\0"s, PAIRS_MALFORMED, 16, nullptr, nullptr},
        PairsCase{"unterminated value", "media.role\0game"s, PAIRS_MALFORMED, 0, nullptr, nullptr},
        PairsCase{"unterminated key", "media.role"s, PAIRS_MALFORMED, 0, nullptr, nullptr},
        PairsCase{"empty key", "\0x\0"s, PAIRS_BAD_KEY, 0, nullptr, nullptr},
        PairsCase{"invalid utf8", "media.role\0ok\0media.name\0\xc3\x28\0"s, PAIRS_BAD_VALUE, 14, nullptr,
                  nullptr}),
    [](const ::testing::TestParamInfo<PairsCase>& i) {
        std::string n = i.param.name;
        // Test names may not contain spaces, so "last wins" becomes "last_wins". The cast is
        // needed because isalnum is undefined for negative char values.
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(PairsText, NamesTheKeyThatWasRefused) {
    // 0xc3 opens a two-byte UTF-8 sequence and 0x28 cannot continue it. The first pair is valid,
    // so the message has to name the second key.
    const std::string bytes = "media.role\0ok\0media.name\0\xc3\x28\0"s;
    ProplistPtr list;
    char msg[128];
    ASSERT_FALSE(proplist_from_pairs_text(bytes.data(), bytes.size(), &list, msg, sizeof msg));
    EXPECT_STREQ("The value of property media.name is not valid UTF-8", msg);
}

}  // namespace
