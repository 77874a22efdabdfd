/*
 * Sends tag writes through the Modbus driver to a slave modelled in memory, then checks the
 * request bytes, the state of the slave and the driver's caches, and the answer to the next read.
 * Reads and writes share one list of recorded requests, so an unchanged count after a read proves
 * that the cache served it, and a fault is scheduled by the position of its exchange in that list.
 * Cached values carry over from step to step inside a test, so reordering its reads and writes
 * changes what it proves. GoogleTest builds a new fixture for each test, so nothing carries over
 * between tests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "modbus/ModbusFrame.h"
#include "tests/modbus/ByteList.h"
#include "tests/modbus/ScriptedModbusDriver.h"

namespace {

class ModbusWriteTest : public ::testing::Test {
protected:
    // The driver owns the slave model and the fixture keeps a reference to it, so `driver` has to
    // be declared before `slave`: members are initialised in declaration order. Adding station 1
    // again would replace the model and leave the reference dangling.
    ModbusWriteTest() : slave(driver.AddSlave(1)) {}

    // Takes the tag and value by copy because WriteTag wants pointers; a test can then pass
    // temporaries such as MakeTag(...) directly. Returns 1 when the write succeeded and 0 when it
    // was refused or failed.
    int32_t Write(TagAddress tag, TagValue value, int32_t station = 1) {
        return driver.WriteTag(&station, &tag, &value);
    }
    // Returns 1 when a value was delivered. The first read of a tag that was neither read nor
    // written before sends nothing and returns 0, it only makes the driver track the element. A
    // cached value is handed out once; the read after that goes to the device again.
    int32_t Read(TagAddress tag, TagValue *value, int32_t station = 1) { return driver.ReadTag(&station, &tag, value); }

    ScriptedModbusDriver driver;
    ModbusSlaveModel &slave;
};

struct CoilCase {
    int32_t bitValue;
    // High byte of the value field in the request: 0xFF becomes 0xFF00 after the shift, which
    // Modbus defines as on, and 0x00 stays 0x0000, off.
    uint8_t high;
    int32_t cached;
};

class ModbusCoilWrite : public ModbusWriteTest, public ::testing::WithParamInterface<CoilCase> {};

TEST_P(ModbusCoilWrite, SendsOnOrOffAndCachesWhatTheCoilHolds) {
    TagValue value{};
    value.BitValue = GetParam().bitValue;
    // Starts from an error code other than ERR_OK, so the check below proves that a successful
    // write sets the code itself.
    driver.Error().Set(ERR_UNKNOWN);
    ASSERT_EQ(Write(MakeTag(0, 5, DT_BIT), value), 1);
    EXPECT_EQ(driver.Code(), ERR_OK);
    ASSERT_EQ(driver.requests.size(), 1u);
    EXPECT_EQ(driver.requests[0], BuildWriteSingle(1, FC_WRITE_SINGLE_COIL, 4, GetParam().high << 8));
    EXPECT_EQ(slave.coils[4], GetParam().cached);

    TagValue read{};
    // 55 is neither of the cached results, so a read that returned 1 without filling in BitValue
    // would be noticed.
    read.BitValue = 55;
    ASSERT_EQ(Read(MakeTag(0, 5, DT_BIT), &read), 1);
    EXPECT_EQ(driver.requests.size(), 1u) << "the written value, once, without a request";
    EXPECT_EQ(read.BitValue, GetParam().cached);
}

// Exactly 1 switches the coil on. 2 and -1 are nonzero but are sent as off, and the cache then
// holds the 0 that the coil took, not the number the host passed.
INSTANTIATE_TEST_SUITE_P(BitValues, ModbusCoilWrite,
                         ::testing::Values(CoilCase{1, 0xFF, 1}, CoilCase{0, 0x00, 0}, CoilCase{2, 0x00, 0},
                                           CoilCase{-1, 0x00, 0}));

// Spells out the whole frame, so the builder used by the parameterised test is not the sole
// witness: station 1, function 5, address 4 for element 5 (addresses count from zero), 0xFF00 for
// on, then the CRC with its low byte first.
TEST_F(ModbusWriteTest, CoilRequestBytes) {
    TagValue value{};
    value.BitValue = 1;
    ASSERT_EQ(Write(MakeTag(0, 5, DT_BIT), value), 1);
    EXPECT_EQ(driver.requests.at(0), Bytes({0x01, 0x05, 0x00, 0x04, 0xFF, 0x00, 0xCD, 0xFB}));
}

// A register write is cached as the sixteen bits it sent: the next read of the
// tag gets them back in every register slot without a request.
struct RegisterWriteCase {
    const char *name;
    TagAddress tag;
    TagValue value;
    ByteString request;
    // This and the next two fields are the same sixteen bits seen as signed, unsigned and BCD. All
    // three are checked whatever type the tag has, because a read fills every register slot.
    int32_t shortValue;
    uint16_t wordValue;
    int32_t bcdValue;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the struct. Without it a failing case would be printed as a dump of raw bytes.
void PrintTo(const RegisterWriteCase &c, std::ostream *os) {
    *os << c.name;
}

class ModbusRegisterWrite : public ModbusWriteTest, public ::testing::WithParamInterface<RegisterWriteCase> {};

TEST_P(ModbusRegisterWrite, IsReadBackFromTheCache) {
    const RegisterWriteCase &c = GetParam();
    ASSERT_EQ(Write(c.tag, c.value), 1);
    EXPECT_EQ(driver.requests.at(0), c.request);
    TagValue read{};
    ASSERT_EQ(Read(c.tag, &read), 1);
    EXPECT_EQ(driver.requests.size(), 1u);
    EXPECT_EQ(read.ShortValue, c.shortValue);
    EXPECT_EQ(read.WordValue, c.wordValue);
    EXPECT_EQ(read.BcdValue, c.bcdValue);
}

// BCD 1234 is sent as 0x1234, which is 4660 as a plain number. Short -1 is sent as 0xFFFF: 65535
// as a word, and 0 as BCD because F is not a decimal digit.
INSTANTIATE_TEST_SUITE_P(
    Values, ModbusRegisterWrite,
    ::testing::Values(RegisterWriteCase{"Bcd1234", MakeTag(3, 10, DT_BCD), With(&TagValue::BcdValue, 1234),
                                        Bytes({0x01, 0x06, 0x00, 0x09, 0x12, 0x34, 0x54, 0xBF}), 4660, 4660, 1234},
                      RegisterWriteCase{"ShortMinusOne", MakeTag(3, 1, DT_SHORT), With(&TagValue::ShortValue, -1),
                                        BuildWriteSingle(1, FC_WRITE_SINGLE_REGISTER, 0, 0xFFFF), -1, 65535, 0}),
    [](const ::testing::TestParamInfo<RegisterWriteCase> &info) { return std::string(info.param.name); });

// Four BCD digits fill a register, so the fifth is dropped from the top: 12345 is stored as
// 0x2345, and the write still succeeds instead of being refused.
TEST_F(ModbusWriteTest, BcdKeepsTheLastFourDigits) {
    TagValue value{};
    value.BcdValue = 12345;
    ASSERT_EQ(Write(MakeTag(3, 1, DT_BCD), value), 1);
    EXPECT_EQ(slave.holdingRegisters[0], 0x2345);
}

TEST_F(ModbusWriteTest, PairWriteGoesIntoBothCaches) {
    // 16-bit tags on both registers of the pair, read once so they are tracked.
    TagValue read{};
    Read(MakeTag(3, 10, DT_WORD), &read);
    Read(MakeTag(3, 11, DT_WORD), &read);
    TagValue value{};
    value.FloatValue = 1.0f;
    ASSERT_EQ(Write(MakeTag(3, 10, DT_FLOAT), value), 1);
    // The one request is the write: the two reads above were first reads and sent nothing.
    ASSERT_EQ(driver.requests.size(), 1u);
    // 1.0f is 0x3F800000 and travels high word first: 0x3F80 goes to register 9 and 0x0000 to
    // register 10. Function 0x10 carries both registers in one request, so the pair is never half
    // written between two requests.
    EXPECT_EQ(driver.requests[0],
              Bytes({0x01, 0x10, 0x00, 0x09, 0x00, 0x02, 0x04, 0x3F, 0x80, 0x00, 0x00, 0x3E, 0x39}));
    EXPECT_EQ(slave.holdingRegisters[9], 0x3F80);
    EXPECT_EQ(slave.holdingRegisters[10], 0x0000);

    ASSERT_EQ(Read(MakeTag(3, 10, DT_FLOAT), &read), 1);
    EXPECT_EQ(read.FloatValue, 1.0f);
    EXPECT_EQ(read.LongValue, 0x3F800000);
    ASSERT_EQ(Read(MakeTag(3, 10, DT_WORD), &read), 1);
    EXPECT_EQ(read.WordValue, 0x3F80);
    // The expected word is 0, so the slot is made nonzero first; otherwise a leftover zero could
    // pass for a value read.
    read.WordValue = 1;
    ASSERT_EQ(Read(MakeTag(3, 11, DT_WORD), &read), 1);
    EXPECT_EQ(read.WordValue, 0x0000);
    EXPECT_EQ(driver.requests.size(), 1u) << "all three from the caches";
}

TEST_F(ModbusWriteTest, PairWriteTracksNoSixteenBitElements) {
    TagValue value{};
    value.LongValue = 0x12345678;
    ASSERT_EQ(Write(MakeTag(3, 1, DT_LONG), value), 1);
    // Either outcome is fine: no word cache for station 1 at all, or one without entries. Tracking
    // words that no host tag asked for would add them to later block reads.
    const WordCache *words = driver.HoldingWords().Find(1);
    EXPECT_TRUE(words == nullptr || words->AllEntries().empty());
    TagValue read{};
    ASSERT_EQ(Read(MakeTag(3, 1, DT_LONG), &read), 1);
    EXPECT_EQ(read.LongValue, 0x12345678);
    EXPECT_TRUE(driver.requests.size() == 1u);
}

// Without the preceding write this first read would return 0 and deliver nothing. The write itself
// takes the element into the cache and marks its value as fresh.
TEST_F(ModbusWriteTest, WriteToANeverReadTagReturnsTheWrittenValueFirst) {
    TagValue value{};
    value.WordValue = 4321;
    ASSERT_EQ(Write(MakeTag(3, 7, DT_WORD), value), 1);
    TagValue read{};
    ASSERT_EQ(Read(MakeTag(3, 7, DT_WORD), &read), 1);
    EXPECT_EQ(read.WordValue, 4321) << "not the zero of a first read";
}

// Register pairs that overlap a written register and still wait in the cache
// for the host: they are handed out as the device now holds them.
struct OverlapCase {
    const char *name;
    // Its value is handed out by that read, so it must not appear in `pairs`: reading it again
    // would send a request and break the count at the end.
    int32_t readFirst; // the pair read to fetch the block, consumed
    int16_t writeType;
    int32_t writeElement;
    TagValue written;
    int32_t pairs[2];    // the fresh pairs read next, from the cache
    // Signed like LongValue, so patterns with the top bit set, such as 0xA001BEEF, need an
    // explicit cast in the braced initialisers below.
    int32_t expected[2]; // their LongValue
};

class ModbusOverlappingPairs : public ModbusWriteTest, public ::testing::WithParamInterface<OverlapCase> {};

TEST_P(ModbusOverlappingPairs, TakeTheWrittenRegister) {
    const OverlapCase &c = GetParam();
    for (uint16_t i = 0; i < 4; ++i)
        slave.holdingRegisters[8 + i] = static_cast<uint16_t>(0xA000 + i); // registers 8..11
    TagValue read{};
    for (int32_t element : {9, 10, 11})
        ASSERT_EQ(Read(MakeTag(3, element, DT_LONG), &read), 0); // tracked: one block 8..10
    // One request fetches registers 8 to 11 for all three pairs. The pair read here is consumed,
    // and the other two stay fresh in the cache, which is the state the write has to patch.
    ASSERT_EQ(Read(MakeTag(3, c.readFirst, DT_LONG), &read), 1);
    ASSERT_EQ(driver.requests.size(), 1u);

    // Patches half of each waiting pair. In the first case register 10 becomes 0xBEEF, so pair 10
    // (registers 9 and 10) turns from 0xA001A002 into 0xA001BEEF, and pair 11 (registers 10 and
    // 11) from 0xA002A003 into 0xBEEFA003.
    ASSERT_EQ(Write(MakeTag(3, c.writeElement, c.writeType), c.written), 1);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(Read(MakeTag(3, c.pairs[i], DT_LONG), &read), 1);
        EXPECT_EQ(static_cast<uint32_t>(read.LongValue), static_cast<uint32_t>(c.expected[i])) << c.pairs[i];
    }
    EXPECT_EQ(driver.requests.size(), 2u) << "the reads after the write come from the cache";
}

// Lets the case table build a TagValue inside an expression; the other slots stay zero.
TagValue WordOf(uint16_t word) {
    TagValue value{};
    value.WordValue = word;
    return value;
}

TagValue LongOf(int32_t number) {
    TagValue value{};
    value.LongValue = number;
    return value;
}

INSTANTIATE_TEST_SUITE_P(Writes, ModbusOverlappingPairs,
                         ::testing::Values(
                             // 4x11 is register 10: the low half of pair 4x10 and the high half of pair 4x11.
                             OverlapCase{"RegisterUnderTwoPairs",
                                         9,
                                         DT_WORD,
                                         11,
                                         WordOf(0xBEEF),
                                         {10, 11},
                                         {static_cast<int32_t>(0xA001BEEFu), static_cast<int32_t>(0xBEEFA003u)}},
                             // 4x10 as a pair is registers 9 and 10: shared with pairs 4x9 and 4x11.
                             OverlapCase{"PairBetweenTwoPairs",
                                         10,
                                         DT_LONG,
                                         10,
                                         LongOf(0x11112222),
                                         {9, 11},
                                         {static_cast<int32_t>(0xA0001111u), static_cast<int32_t>(0x2222A003u)}}),
                         [](const ::testing::TestParamInfo<OverlapCase> &info) {
                             // GoogleTest accepts letters, digits and underscores in a parameter
                             // name and requires it to be unique within the suite, which limits
                             // what `name` may hold in these tables.
                             return std::string(info.param.name);
                         });

// A write whose responses all fail the check: three attempts, then a failure
// that leaves every cached value as it was.
class ModbusWriteFault : public ModbusWriteTest, public ::testing::WithParamInterface<SlaveFault> {};

TEST_P(ModbusWriteFault, ThreeAttemptsThenFailureWithTheCacheUnchanged) {
    slave.holdingRegisters[0] = 111;
    TagValue read{};
    Read(MakeTag(3, 1, DT_WORD), &read);
    Read(MakeTag(3, 1, DT_WORD), &read); // request 0: register 0 reads 111, consumed
    // Exchange 0 was the read, so faults at 1, 2 and 3 spoil all three attempts. With one fewer
    // the last attempt would succeed.
    for (uint32_t i = 1; i <= 3; ++i)
        slave.FaultAt(i, GetParam());
    TagValue value{};
    value.WordValue = 222;
    driver.Error().Set(ERR_OK);
    EXPECT_EQ(Write(MakeTag(3, 1, DT_WORD), value), 0);
    EXPECT_EQ(driver.Code(), ERR_WRITE);
    // One read plus three attempts, which must be identical: a retry repeats the request
    // unchanged.
    ASSERT_EQ(driver.requests.size(), 4u);
    for (size_t i = 1; i < 4; ++i)
        EXPECT_EQ(driver.requests[i], BuildWriteSingle(1, FC_WRITE_SINGLE_REGISTER, 0, 222));
    EXPECT_EQ(driver.CommError(1), 0) << "writes leave the flag alone";
    // The outer Find takes the station, the inner one the zero-based register, so tag element 1 is
    // entry 0.
    const CacheEntry *entry = driver.HoldingWords().Find(1)->Find(0);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->value, 111u);
    // The value was already handed out before the write. A failed write must neither store 222 nor
    // make the old 111 fresh again.
    EXPECT_EQ(entry->fresh, 0);
    // The next read asks the device rather than trusting the failed write.
    ASSERT_EQ(Read(MakeTag(3, 1, DT_WORD), &read), 1);
    EXPECT_EQ(driver.requests.size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(Faults, ModbusWriteFault,
                         ::testing::Values(SlaveFault::Silence, SlaveFault::SingleByte, SlaveFault::BadCrc,
                                           SlaveFault::StaleBytesBefore, SlaveFault::ExtraByteAfter),
                         [](const ::testing::TestParamInfo<SlaveFault> &info) {
                             return std::string(SlaveFaultName(info.param));
                         });

// An exception reply is the device's final answer: the write fails after
// that one attempt, and the value it may have changed is asked for again.
TEST_F(ModbusWriteTest, AnExceptionEndsTheWriteAtOnce) {
    slave.holdingRegisters[0] = 111;
    TagValue read{};
    Read(MakeTag(3, 1, DT_WORD), &read);
    Read(MakeTag(3, 1, DT_WORD), &read); // request 0: register 0 reads 111, consumed
    slave.FaultAt(1, SlaveFault::ExceptionReply);
    TagValue value{};
    value.WordValue = 222;
    EXPECT_EQ(Write(MakeTag(3, 1, DT_WORD), value), 0);
    EXPECT_EQ(driver.Code(), ERR_WRITE);
    // The read and a single write attempt. Silence or a damaged reply would have led to two more,
    // as the fault test above shows.
    ASSERT_EQ(driver.requests.size(), 2u);
    EXPECT_EQ(driver.requests[1], BuildWriteSingle(1, FC_WRITE_SINGLE_REGISTER, 0, 222));
    EXPECT_EQ(driver.CommError(1), 0);
    ASSERT_EQ(Read(MakeTag(3, 1, DT_WORD), &read), 1);
    EXPECT_EQ(driver.requests.size(), 3u);
    // The modelled slave did not carry out the write it answered with an exception, so the device
    // still reports 111.
    EXPECT_EQ(read.WordValue, 111);
}

TEST_F(ModbusWriteTest, FailedPairWriteLeavesBothCaches) {
    slave.FaultAt(0, SlaveFault::Silence);
    slave.FaultAt(1, SlaveFault::Silence);
    slave.FaultAt(2, SlaveFault::Silence);
    TagValue value{};
    value.LongValue = 5;
    EXPECT_EQ(Write(MakeTag(3, 1, DT_LONG), value), 0);
    EXPECT_EQ(driver.requests.size(), 3u);
    const LongCache *pairs = driver.HoldingPairs().Find(1);
    // A missing cache, a missing entry and an entry that is not fresh all pass. What must not
    // exist is a fresh entry, since it would hand the host a value the device never confirmed.
    if (pairs) {
        const CacheEntry *entry = pairs->Find(0);
        EXPECT_TRUE(entry == nullptr || entry->fresh == 0);
    }
}

// A write that got no valid response may still have been carried out: every
// value waiting in the caches that it may have changed is no longer handed
// out; the next reads of them ask the device.
struct ForgetCase {
    const char *name;
    TagAddress written;
    std::vector<TagAddress> changed; // fresh before the write, asked again after it
    std::vector<TagAddress> kept;    // fresh before and after
};

void PrintTo(const ForgetCase &c, std::ostream *os) {
    *os << c.name;
}

class ModbusFailedWriteForgets : public ModbusWriteTest, public ::testing::WithParamInterface<ForgetCase> {
protected:
    // Whether the tag's cache holds a value for it that the host may still be handed.
    bool Fresh(const TagAddress &tag) const {
        const uint32_t element = static_cast<uint32_t>(tag.Offset) - 1;
        const ValueCache *cache = nullptr;
        if (tag.Area == 0)
            cache = driver.Coils().Find(1);
        else if (tag.DataType == DT_LONG || tag.DataType == DT_FLOAT)
            cache = driver.HoldingPairs().Find(1);
        else
            cache = driver.HoldingWords().Find(1);
        const CacheEntry *entry = cache != nullptr ? cache->Find(element) : nullptr;
        return entry != nullptr && entry->fresh != 0;
    }
};

TEST_P(ModbusFailedWriteForgets, WhatTheWriteMayHaveChanged) {
    const ForgetCase &c = GetParam();
    std::vector<TagAddress> tags = c.changed;
    tags.insert(tags.end(), c.kept.begin(), c.kept.end());
    TagValue value{};
    for (const TagAddress &tag : tags)
        ASSERT_EQ(Read(tag, &value), 0); // taken in, no value yet
    // One read of each cache fills its block; the other tags' values wait.
    const TagAddress primers[] = {MakeTag(0, 1, DT_BIT), MakeTag(3, 1, DT_WORD), MakeTag(3, 1, DT_LONG)};
    // The first read of a primer tracks it, the second fetches its block. Element 1 is consumed by
    // this, so a case must not list it in the same cache, and its tags must lie close enough to
    // element 1 to be fetched in that block, or the kept ones would not be fresh.
    for (const TagAddress &primer : primers) {
        Read(primer, &value);
        Read(primer, &value);
    }
    // The primers have already used up some exchanges, so the three faults are placed relative to
    // the current count.
    const size_t before = driver.requests.size();
    for (uint32_t i = 0; i < 3; ++i)
        slave.FaultAt(static_cast<uint32_t>(before) + i, SlaveFault::Silence);
    // Fills the slot for each written type used in the table: bit, long and word.
    value.BitValue = 1;
    value.LongValue = 7;
    value.WordValue = 7;
    ASSERT_EQ(Write(c.written, value), 0);
    ASSERT_EQ(driver.requests.size(), before + 3);

    for (const TagAddress &tag : c.kept)
        EXPECT_TRUE(Fresh(tag)) << "element " << tag.Offset << " was not touched";
    for (const TagAddress &tag : c.changed)
        EXPECT_FALSE(Fresh(tag)) << "element " << tag.Offset << " must be asked again";
    // The next read of a changed element asks the device.
    const size_t sent = driver.requests.size();
    // Reads just one changed element, because its request may fetch the others in the same block
    // and they would then need no request of their own.
    ASSERT_EQ(Read(c.changed.front(), &value), 1);
    EXPECT_EQ(driver.requests.size(), sent + 1);
}

// A pair tag n covers registers n-1 and n. Writing word 5 (register 4) therefore affects pair 4
// (registers 3 and 4) and pair 5 (4 and 5) but not pair 6 (5 and 6). Writing pair 5 affects pairs
// 4 to 6 and words 5 and 6, and leaves word 4, word 7 and pair 7 alone.
INSTANTIATE_TEST_SUITE_P(
    Writes, ModbusFailedWriteForgets,
    ::testing::Values(ForgetCase{"Coil", MakeTag(0, 5, DT_BIT), {MakeTag(0, 5, DT_BIT)}, {MakeTag(0, 6, DT_BIT)}},
                      ForgetCase{"Register",
                                 MakeTag(3, 5, DT_WORD),
                                 {MakeTag(3, 5, DT_WORD), MakeTag(3, 4, DT_LONG), MakeTag(3, 5, DT_FLOAT)},
                                 {MakeTag(3, 6, DT_WORD), MakeTag(3, 6, DT_LONG)}},
                      ForgetCase{"Pair",
                                 MakeTag(3, 5, DT_LONG),
                                 {MakeTag(3, 4, DT_LONG), MakeTag(3, 5, DT_LONG), MakeTag(3, 6, DT_LONG),
                                  MakeTag(3, 5, DT_WORD), MakeTag(3, 6, DT_WORD)},
                                 {MakeTag(3, 7, DT_WORD), MakeTag(3, 7, DT_LONG), MakeTag(3, 4, DT_WORD)}}),
    [](const ::testing::TestParamInfo<ForgetCase> &info) { return std::string(info.param.name); });

// Two different faults use up two of the three attempts, and the last one succeeds. The result is
// then a plain success: code ERR_OK, with no trace of the earlier failures, and the third request
// equals the first.
TEST_F(ModbusWriteTest, ABadFirstResponseIsFollowedByAnotherAttempt) {
    slave.FaultAt(0, SlaveFault::ExtraByteAfter);
    slave.FaultAt(1, SlaveFault::BadCrc);
    TagValue value{};
    value.BitValue = 1;
    EXPECT_EQ(Write(MakeTag(0, 3, DT_BIT), value), 1);
    EXPECT_EQ(driver.Code(), ERR_OK);
    EXPECT_EQ(driver.requests.size(), 3u);
    EXPECT_EQ(driver.requests[2], driver.requests[0]);
}

TEST_F(ModbusWriteTest, WritesLeaveTheCommunicationFlagAlone) {
    slave.FaultAt(0, SlaveFault::Silence);
    TagValue read{};
    // Tracks the tag without sending anything, so the silence at exchange 0 hits the next read.
    // That read fails and raises the communication flag.
    Read(MakeTag(3, 1, DT_WORD), &read);
    EXPECT_EQ(Read(MakeTag(3, 1, DT_WORD), &read), 0);
    ASSERT_EQ(driver.CommError(1), 1);
    TagValue value{};
    value.WordValue = 3;
    ASSERT_EQ(Write(MakeTag(3, 2, DT_WORD), value), 1);
    // The write got a valid answer, yet the flag stays 1: a write neither raises it on failure nor
    // clears it on success.
    EXPECT_EQ(driver.CommError(1), 1);
}

struct BadWriteCase {
    const char *name;
    int32_t station;
    TagAddress tag;
    int32_t code;
};

void PrintTo(const BadWriteCase &c, std::ostream *os) {
    *os << c.name;
}

class ModbusWriteRefused : public ModbusWriteTest, public ::testing::WithParamInterface<BadWriteCase> {};

TEST_P(ModbusWriteRefused, BeforeSending) {
    TagValue value{};
    value.BitValue = 1;
    value.WordValue = 1;
    EXPECT_EQ(Write(GetParam().tag, value, GetParam().station), 0);
    EXPECT_EQ(driver.Code(), GetParam().code);
    EXPECT_TRUE(driver.requests.empty());
}

// Areas that exist but cannot be written give ERR_REGISTER; a bad station, area, type or element
// gives ERR_WRITE. The limits come from sixteen-bit addresses: element 65537 would be address
// 65536, and a pair at element 65536 would need registers 65535 and 65536, the second of which
// does not exist.
INSTANTIATE_TEST_SUITE_P(
    Tags, ModbusWriteRefused,
    ::testing::Values(BadWriteCase{"DiscreteInput", 1, MakeTag(1, 1, DT_BIT), ERR_REGISTER},
                      BadWriteCase{"InputRegister", 1, MakeTag(2, 1, DT_WORD), ERR_REGISTER},
                      BadWriteCase{"CommError", 1, MakeTag(4, 0, DT_BIT), ERR_REGISTER},
                      BadWriteCase{"Station255", 255, MakeTag(3, 1, DT_WORD), ERR_WRITE},
                      BadWriteCase{"StationMinus1", -1, MakeTag(0, 1, DT_BIT), ERR_WRITE},
                      BadWriteCase{"Area5", 1, MakeTag(5, 1, DT_WORD), ERR_WRITE},
                      BadWriteCase{"CoilAsWord", 1, MakeTag(0, 1, DT_WORD), ERR_WRITE},
                      BadWriteCase{"RegisterAsBit", 1, MakeTag(3, 1, DT_BIT), ERR_WRITE},
                      BadWriteCase{"RegisterTypeTwo", 1, MakeTag(3, 1, 2), ERR_WRITE},
                      BadWriteCase{"ElementZero", 1, MakeTag(3, 0, DT_WORD), ERR_WRITE},
                      BadWriteCase{"Element65537", 1, MakeTag(0, 65537, DT_BIT), ERR_WRITE},
                      BadWriteCase{"PairPastTheLastRegister", 1, MakeTag(3, 65536, DT_LONG), ERR_WRITE}),
    [](const ::testing::TestParamInfo<BadWriteCase> &info) { return std::string(info.param.name); });

// One argument is null per call while the other two are valid, so each null check is exercised
// separately.
TEST_F(ModbusWriteTest, NullArgumentsAreRefused) {
    int32_t station = 1;
    TagAddress tag = MakeTag(3, 1, DT_WORD);
    TagValue value{};
    EXPECT_EQ(driver.WriteTag(nullptr, &tag, &value), 0);
    EXPECT_EQ(driver.WriteTag(&station, nullptr, &value), 0);
    EXPECT_EQ(driver.WriteTag(&station, &tag, nullptr), 0);
    EXPECT_EQ(driver.Code(), ERR_WRITE);
    EXPECT_TRUE(driver.requests.empty());
}

} // namespace
