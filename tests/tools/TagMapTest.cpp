// Map files: what a good file gives, each kind of bad row refused with its
// line number and nothing kept, the file's bounds, and the scaling both ways.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "framework/TagRecords.h"
#include "tools/TagMap.h"
#include "tools/ToolOptions.h"

namespace {

const char *const kGoodMap = "# plant\n"
                             "name,station,tag,type,scale,offset,unit,value\r\n"
                             "pump_speed,1,4x1,word,0.1,0,rpm,1200\n"
                             "\n"
                             " flow , 2 , 4x3 , FLOAT , , , m3/h , 12.5\n"
                             "running,1,0x1,bit,,,,1\n"
                             "level,1,40010,,0.01,-5,m,\n";

TEST(TagMapParse, GoodFileGivesEveryRowWithItsLine) {
    TagMap map;
    std::string error;
    ASSERT_TRUE(ParseTagMap(kGoodMap, "plant.csv", &map, &error)) << error;
    // Asserted rather than expected, because the lines below index rows[0] and a short vector
    // would be read past its end.
    ASSERT_EQ(map.rows.size(), 4u);
    const TagMapRow &speed = map.rows[0];
    EXPECT_EQ(speed.meaning.name, "pump_speed");
    EXPECT_EQ(speed.meaning.line, 3u);
    EXPECT_EQ(speed.station, "1");
    EXPECT_EQ(speed.tag, "4x1");
    EXPECT_EQ(speed.typeName, "word");
    // This row gives a scale of 0.1. The flow row further down leaves scale and offset empty and
    // counts as unscaled.
    EXPECT_TRUE(speed.meaning.scaled);
    EXPECT_DOUBLE_EQ(speed.meaning.scale, 0.1);
    EXPECT_EQ(speed.meaning.unit, "rpm");
    EXPECT_EQ(speed.valueText, "1200");

    const TagMapRow *flow = map.Find("flow");
    ASSERT_NE(flow, nullptr);
    EXPECT_EQ(flow->meaning.line, 5u); // blank and comment lines count
    EXPECT_EQ(flow->station, "2");
    EXPECT_EQ(flow->typeName, "float");
    EXPECT_FALSE(flow->meaning.scaled);
    EXPECT_EQ(flow->meaning.unit, "m3/h");
    EXPECT_EQ(map.Find("level")->typeName, ""); // the area's default
    EXPECT_EQ(map.Find("level")->tag, "4x10");  // the register number as the tag it means
    EXPECT_DOUBLE_EQ(map.Find("level")->meaning.offset, -5.0);
    EXPECT_EQ(map.Find("nothing"), nullptr);

    // Turns the parsed row into a tag argument: the text "float" becomes DT_FLOAT, and the row's
    // meaning goes along so that the name stays with the address.
    const TagArgument argument = TagArgumentForRow(*flow);
    EXPECT_EQ(argument.stationText, "2");
    EXPECT_EQ(argument.address, "4x3");
    EXPECT_EQ(argument.dataType, DT_FLOAT);
    EXPECT_EQ(argument.meaning.name, "flow");
}

TEST(TagMapParse, OnlyTheNeededColumnsInAnyOrder) {
    TagMap map;
    std::string error;
    // Fields are placed by the header, which is matched without regard to case: RPARA12 becomes
    // the tag because TAG is the first column. The tag also shows that a map may name Z-ASCII
    // parameters as well as Modbus registers.
    ASSERT_TRUE(ParseTagMap("TAG,Name,type,station\nRPARA12,temp,float,5\n", "m.csv", &map, &error)) << error;
    ASSERT_EQ(map.rows.size(), 1u);
    EXPECT_EQ(map.rows[0].tag, "RPARA12");
    EXPECT_EQ(map.rows[0].meaning.name, "temp");
    EXPECT_EQ(map.rows[0].station, "5");
}

struct BadMap {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits or underscores.
    const char *name;
    const char *text;
    const char *message; // the whole message starts with "m.csv:LINE: "
};

class BadMapRow : public ::testing::TestWithParam<BadMap> {};

TEST_P(BadMapRow, IsRefusedWithItsLineAndNothingKept) {
    TagMap map;
    // One row put in beforehand tells the outcomes apart. DuplicateName has two good rows ahead of
    // the bad one: a parser that appended as it went would leave 3 rows, one that cleared the map
    // first would leave 0, and an untouched map still has 1.
    map.rows.push_back(TagMapRow{}); // left as it was on a refusal
    std::string error;
    EXPECT_FALSE(ParseTagMap(GetParam().text, "m.csv", &map, &error));
    // rfind with position 0 can match at the very start and nowhere else, so this checks a prefix
    // without searching the whole message.
    EXPECT_EQ(error.rfind(GetParam().message, 0), 0u) << error;
    EXPECT_EQ(map.rows.size(), 1u);
}

#define HEADER "name,station,tag,type,scale,offset,unit\n"
const BadMap kBadMaps[] = {
    {"UnknownColumn", "name,station,tag,type,colour\n", "m.csv:1: unknown column 'colour'"},
    {"ColumnTwice", "name,station,tag,type,name\n", "m.csv:1: column 'name' given twice"},
    {"MissingColumn", "name,station,tag\na,1,4x1\n", "m.csv:1: the header needs the columns"},
    {"BadTagArea", HEADER "a,1,4x1,word,,,\nb,1,5x1,word,,,\n", "m.csv:3: bad tag '5x1'"},
    {"TagRange", HEADER "a,1,4x1-4x3,word,,,\n", "m.csv:2: bad tag '4x1-4x3'"},
    {"TagWithStation", HEADER "a,1,2:4x1,word,,,\n", "m.csv:2: bad tag '2:4x1'"},
    {"RegisterNumberOfNoArea", HEADER "a,1,50001,word,,,\n", "m.csv:2: bad tag: register number '50001': no area 5"},
    {"BadType", HEADER "a,1,4x1,double,,,\n", "m.csv:2: bad type 'double'"},
    {"DuplicateName", HEADER "a,1,4x1,word,,,\nb,1,4x2,word,,,\na,1,4x3,word,,,\n", "m.csv:4: name 'a' given twice"},
    {"BadScale", HEADER "a,1,4x1,word,0.1x,,\n", "m.csv:2: bad number '0.1x'"},
    {"HexOffset", HEADER "a,1,4x1,word,,0x10,\n", "m.csv:2: bad number '0x10'"},
    {"InfiniteScale", HEADER "a,1,4x1,word,inf,,\n", "m.csv:2: bad number 'inf'"},
    {"ZeroScale", HEADER "a,1,4x1,word,0,,\n", "m.csv:2: a scale of 0"},
    {"ScaledBit", HEADER "a,1,0x1,bit,2,,\n", "m.csv:2: a bit tag takes no scale"},
    {"BadValue", "name,station,tag,type,value\na,1,4x1,word,twelve\n", "m.csv:2: bad number 'twelve'"},
    {"TooFewFields", HEADER "a,1,4x1,word\n", "m.csv:2: 4 fields, the header has 7"},
    {"TooManyFields", HEADER "a,1,4x1,word,,,,x\n", "m.csv:2: 8 fields, the header has 7"},
    {"Quoted", HEADER "\"a,b\",1,4x1,word,,,\n", "m.csv:2: quoted fields are not supported"},
    {"BadStation", HEADER "a,one,4x1,word,,,\n", "m.csv:2: bad station 'one'"},
    {"EmptyName", HEADER ",1,4x1,word,,,\n", "m.csv:2: bad name ''"},
    {"NameWithEquals", HEADER "a=b,1,4x1,word,,,\n", "m.csv:2: bad name 'a=b'"},
    {"NameLikeOption", HEADER "-a,1,4x1,word,,,\n", "m.csv:2: bad name '-a'"},
    {"ControlCharacter", HEADER "a,1,4x1,word,,,\x01\n", "m.csv:2: a control character"},
};
#undef HEADER

INSTANTIATE_TEST_SUITE_P(Rows, BadMapRow, ::testing::ValuesIn(kBadMaps),
                         [](const ::testing::TestParamInfo<BadMap> &info) { return std::string(info.param.name); });

TEST(TagMapParse, EmptyFilesAreRefused) {
    TagMap map;
    std::string error;
    EXPECT_FALSE(ParseTagMap("# only a comment\n", "m.csv", &map, &error));
    EXPECT_NE(error.find("m.csv: no header"), std::string::npos) << error;
    EXPECT_FALSE(ParseTagMap("name,station,tag,type\n", "m.csv", &map, &error));
    EXPECT_NE(error.find("m.csv: no rows"), std::string::npos) << error;
}

TEST(TagMapParse, RowCountIsBounded) {
    std::string text = "name,station,tag,type\n";
    // The bound is included, so this writes one row more than the limit. Names and elements all
    // differ, which keeps the duplicate-name check from refusing the text first.
    for (size_t i = 0; i <= kMaxTagMapRows; ++i)
        text += "t" + std::to_string(i) + ",1,4x" + std::to_string(i + 1) + ",short\n";
    TagMap map;
    std::string error;
    EXPECT_FALSE(ParseTagMap(text, "m.csv", &map, &error));
    EXPECT_NE(error.find("m.csv:" + std::to_string(kMaxTagMapRows + 2) + ": more than"), std::string::npos) << error;
}

TEST(TagMapLoad, OnlyRegularFilesWithinTheSizeLimit) {
    TagMap map;
    std::string error;
    EXPECT_FALSE(LoadTagMap("/nonexistent/plant.csv", &map, &error));
    EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
    EXPECT_FALSE(LoadTagMap("/tmp", &map, &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    EXPECT_FALSE(LoadTagMap("/dev/null", &map, &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;

    char name[] = "/tmp/veltramor-map-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    {
        std::ofstream big(name);
        // The header takes 22 bytes and the last line end one more, so the file is 23 bytes over
        // the limit. The inner scope closes the stream, and so flushes it, before the file is
        // loaded.
        big << "name,station,tag,type\n" << std::string(kMaxTagMapBytes, '#') << '\n';
    }
    EXPECT_FALSE(LoadTagMap(name, &map, &error));
    EXPECT_NE(error.find("larger than"), std::string::npos) << error;
    {
        std::ofstream good(name);
        good << kGoodMap;
    }
    EXPECT_TRUE(LoadTagMap(name, &map, &error)) << error;
    EXPECT_EQ(map.rows.size(), 4u);
    ::unlink(name);
}

TEST(TagMapScaling, ReverseScalingGivesTheRawValueOrRefuses) {
    TagMeaning speed;
    speed.name = "pump_speed";
    speed.scaled = true;
    speed.scale = 0.1;
    // The copy keeps the name "pump_speed", so the check on refused cases further down can look
    // for one name whichever meaning is used.
    TagMeaning level = speed;
    level.scale = 0.01;
    level.offset = -5;
    // Raw is (typed - offset) / scale: 2.5 on level gives 7.5 / 0.01 = 750, and 1200.05 on speed
    // gives 12000.5, which no word holds. The -0.3 case guards the rounding: in doubles 0.3 / 0.1
    // is 2.9999999999999996, so plain truncation would send -2 instead of -3.
    const struct {
        const TagMeaning *meaning;
        int16_t type;
        const char *typed;
        const char *raw; // null: refused
    } cases[] = {
        {&speed, DT_WORD, "1200", "12000"}, {&speed, DT_WORD, "1200.1", "12001"}, {&speed, DT_WORD, "1200.05", nullptr},
        {&speed, DT_WORD, "fast", nullptr}, {&level, DT_SHORT, "2.5", "750"},     {&level, DT_SHORT, "-5", "0"},
        {&speed, DT_FLOAT, "1.5", "15"},    {&speed, DT_LONG, "-0.3", "-3"},
    };
    for (const auto &c : cases) {
        std::string raw;
        std::string error;
        const bool ok = RawValueText(*c.meaning, c.type, c.typed, &raw, &error);
        EXPECT_EQ(ok, c.raw != nullptr) << c.typed << ": " << error;
        if (ok && c.raw != nullptr) {
            EXPECT_EQ(raw, c.raw) << c.typed;
        }
        if (!ok) {
            EXPECT_NE(error.find("pump_speed"), std::string::npos) << error;
        }
    }
    // Unscaled: the text goes on as typed, for the type's own check.
    std::string raw;
    std::string error;
    // 70000 is beyond a word's 65535 and still passes, because an unscaled text is handed on
    // without a range check here.
    EXPECT_TRUE(RawValueText(TagMeaning{}, DT_WORD, "70000", &raw, &error));
    EXPECT_EQ(raw, "70000");
    EXPECT_DOUBLE_EQ(ScaledValue(level, 750), 2.5);
}

} // namespace
