// The driver's GBK messages as the tool shows them: each code's message of
// the framework is found with its meaning, and the UTF-8 text is the same
// text as the GBK bytes.
#include <gtest/gtest.h>

#include <iconv.h>

#include <string>

#include "framework/ErrorState.h"
#include "tools/DriverMessages.h"

namespace {

std::string Utf8ToGbk(const std::string &utf8) {
    iconv_t convert = iconv_open("GBK", "UTF-8");
    // iconv_open reports failure as the value -1 cast to iconv_t, not as null. The bracketed texts
    // returned on failure match no GBK message, so the comparison fails and shows which step went
    // wrong.
    if (convert == reinterpret_cast<iconv_t>(-1))
        return "(no converter)";
    std::string in = utf8;
    // A UTF-8 character takes at least one byte and a GBK one at most two, so twice the input size
    // cannot run out of room.
    std::string out(in.size() * 2 + 4, '\0');
    char *from = in.data();
    char *to = out.data();
    size_t left = in.size();
    size_t room = out.size();
    const size_t done = iconv(convert, &from, &left, &to, &room);
    // Closed before the result is looked at, so that the failure path releases the descriptor too.
    iconv_close(convert);
    if (done == static_cast<size_t>(-1))
        return "(not convertible)";
    // iconv lowers room by what it writes, so size minus room is the converted length; without the
    // cut, trailing zero bytes would spoil the comparison.
    out.resize(out.size() - room);
    return out;
}

TEST(DriverMessagesTest, EveryCodeOfTheDriverIsKnownWithItsMeaning) {
    // Indexed by the error code, so the order must follow codes 0 to 8.
    const char *meanings[] = {"OK",
                              "device initialisation error",
                              "wrong device address",
                              "register not supported",
                              "wrong data type",
                              "device read error",
                              "device write error",
                              "device timed out",
                              "unknown error"};
    for (int32_t code = 0; code <= 8; ++code) {
        ErrorState error;
        ASSERT_EQ(error.Set(code), 1);
        const DriverMessage *message = FindDriverMessage(error.GetText(0));
        ASSERT_NE(message, nullptr) << code;
        EXPECT_EQ(message->code, code);
        EXPECT_STREQ(message->meaning, meanings[code]);
    }
}

TEST(DriverMessagesTest, Utf8TextIsTheGbkText) {
    size_t count = 0;
    const DriverMessage *messages = DriverMessages(&count);
    ASSERT_EQ(count, 10u);
    for (size_t i = 0; i < count; ++i)
        EXPECT_EQ(Utf8ToGbk(messages[i].utf8), messages[i].gbk) << messages[i].meaning;
}

TEST(DriverMessagesTest, Described) {
    // A known message gets its meaning in brackets, while OK stands alone. In an unknown text each
    // byte outside ASCII becomes a four-character hex escape, and null gives a fixed text.
    ErrorState error;
    error.Set(5);
    EXPECT_EQ(DescribeDriverMessage(error.GetText(0)), "读设备错误! (device read error)");
    EXPECT_EQ(DescribeDriverMessage("OK"), "OK");
    EXPECT_EQ(DescribeDriverMessage("odd \xB6\xC1"), "odd \\xB6\\xC1");
    EXPECT_EQ(DescribeDriverMessage(nullptr), "(no message)");
}

} // namespace
