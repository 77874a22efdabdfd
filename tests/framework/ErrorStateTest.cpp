/*
 * Checks the record that holds a driver's last error: one code at a time, with its message taken
 * from a fixed table or from custom text. GetText(0) only looks, while GetText(1) also puts the
 * code back to OK, so a test that fetches twice depends on the argument of the first fetch.
 */
#include "framework/ErrorState.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <string>

namespace {

// The host shows these as GBK; compare against the UTF-8 text through iconv,
// so a wrong byte in the table cannot hide behind the same wrong byte here.
std::string GbkToUtf8(const char *gbk) {
    iconv_t cd = iconv_open("UTF-8", "GBK");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string in(gbk);
    // Four output bytes for each input byte are more than GBK to UTF-8 can need, so the conversion
    // cannot run out of room.
    std::string out(in.size() * 4 + 4, '\0');
    char *inPtr = in.data();
    size_t inLeft = in.size();
    char *outPtr = out.data();
    size_t outLeft = out.size();
    const size_t converted = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    EXPECT_NE(converted, static_cast<size_t>(-1));
    // iconv lowers outLeft by what it writes, so this cuts the buffer to the converted text.
    out.resize(out.size() - outLeft);
    return out;
}

struct MessageCase {
    int32_t code;
    const char *utf8;
    size_t gbkBytes;
};

class ErrorMessageTable : public ::testing::TestWithParam<MessageCase> {};

TEST_P(ErrorMessageTable, HoldsTheGbkMessageOfEachCode) {
    const MessageCase &c = GetParam();
    // Counts bytes, not characters: seven Chinese characters of two bytes each and a one-byte "!"
    // make 15.
    EXPECT_EQ(std::strlen(kErrorMessages[c.code]), c.gbkBytes);
    EXPECT_EQ(GbkToUtf8(kErrorMessages[c.code]), c.utf8);
}

INSTANTIATE_TEST_SUITE_P(AllCodes, ErrorMessageTable,
                         ::testing::Values(MessageCase{0, "OK", 2}, MessageCase{1, "初始化设备错误!", 15},
                                           MessageCase{2, "错误的设备地址!", 15}, MessageCase{3, "不支持该寄存器!", 15},
                                           MessageCase{4, "错误的数据类型!", 15}, MessageCase{5, "读设备错误!", 11},
                                           MessageCase{6, "写设备错误!", 11}, MessageCase{7, "设备超时不响应!", 15},
                                           MessageCase{8, "未知错误!", 9}, MessageCase{9, "用自定义错误", 12}));

TEST(ErrorState, NewRecordIsOk) {
    ErrorState error;
    EXPECT_EQ(error.GetCode(0), 0);
    EXPECT_STREQ(error.GetText(0), "OK");
}

TEST(ErrorState, GetTextResetsOnlyWhenAsked) {
    ErrorState error;
    ASSERT_EQ(error.Set(ERR_READ), 1);
    // The pointer comparison requires the table's own entry, not a copy.
    EXPECT_EQ(error.GetText(0), kErrorMessages[ERR_READ]);
    EXPECT_EQ(error.GetCode(0), ERR_READ);
    EXPECT_EQ(error.GetText(1), kErrorMessages[ERR_READ]);
    EXPECT_STREQ(error.GetText(1), "OK");
}

TEST(ErrorState, LaterSetOverwritesUnfetchedCode) {
    ErrorState error;
    error.Set(ERR_REGISTER);
    error.Set(ERR_READ);
    EXPECT_EQ(error.GetText(1), kErrorMessages[ERR_READ]);
}

TEST(ErrorState, SetRefusesCustomAndCodesOutsideTheTable) {
    ErrorState error;
    error.Set(ERR_WRITE);
    // 9 has a table entry but is the custom code, which is set through SetCustom; 10 is the first
    // code past the table. Each refusal must keep the earlier ERR_WRITE.
    for (int32_t bad : {9, 10, -1, 1000, INT32_MIN}) {
        EXPECT_EQ(error.Set(bad), 0) << bad;
        EXPECT_EQ(error.GetCode(0), ERR_WRITE) << bad;
    }
}

TEST(ErrorState, CustomTextRoundTrip) {
    ErrorState error;
    EXPECT_EQ(error.SetCustom(nullptr), 0);
    EXPECT_EQ(error.GetCode(0), 0);

    ASSERT_EQ(error.SetCustom("line 3 jammed"), 1);
    EXPECT_EQ(error.GetCode(0), ERR_CUSTOM);
    // The text has to stay readable although this fetch resets the code.
    EXPECT_STREQ(error.GetText(1), "line 3 jammed");
    EXPECT_STREQ(error.GetText(0), "OK");

    // Empty text is a valid custom message, unlike null.
    ASSERT_EQ(error.SetCustom(""), 1);
    EXPECT_EQ(error.GetCode(0), ERR_CUSTOM);
    EXPECT_STREQ(error.GetText(0), "");
}

TEST(ErrorState, CustomTextIsCopied) {
    ErrorState error;
    char text[] = "first";
    error.SetCustom(text);
    // Changing the caller's buffer afterwards must not reach the stored message.
    text[0] = 'X';
    EXPECT_STREQ(error.GetText(0), "first");
}

} // namespace
