/*
 * Checks which byte sequences count as UTF-8, at the edges of the ranges each length can encode,
 * and how a string's first character is decoded to a value and a byte count.
 */
#include "utf8.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, NoOverlongFormSurrogateOrValuePastU10FFFF) {
    for (const char* valid : {"", "a", "\xc2\x80", "\xdf\xbf", "\xe0\xa0\x80", "\xed\x9f\xbf", "\xee\x80\x80",
                              "\xf0\x90\x80\x80", "\xf4\x8f\xbf\xbf"}) {
        EXPECT_TRUE(isUtf8(valid)) << valid;
    }
    // \xed\xa0\x80 would be U+D800 and \xf4\x90\x80\x80 U+110000, each one past a valid neighbour
    // above.
    for (const char* invalid : {"\x80", "\xc0\x80", "\xc1\xbf", "\xe0\x9f\xbf", "\xed\xa0\x80", "\xed\xbf\xbf",
                                "\xf0\x8f\xbf\xbf", "\xf4\x90\x80\x80", "\xf8\x88\x80\x80\x80", "\xc2", "\xe0\xa0",
                                "\xc2\x41", "\xff"}) {
        EXPECT_FALSE(isUtf8(invalid)) << invalid;
    }
}

TEST(Utf8, FirstCharacterGivesItsValueAndLength) {
    EXPECT_EQ(firstUtf8Char("\xe2\x80\xae!")->value, 0x202eu);
    EXPECT_EQ(firstUtf8Char("\xe2\x80\xae!")->length, 3u);
    EXPECT_FALSE(firstUtf8Char(""));
    EXPECT_FALSE(firstUtf8Char("\xe2\x80"));
}

}  // namespace
