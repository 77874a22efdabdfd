/*
 * Drives ReadTag() against scripted slaves and checks the bytes sent, the values handed out, the
 * error code and the station's communication flag. The first read of a tag only makes it known; a
 * later one sends a request for the whole block of known tags around it and keeps the other
 * values, each to be handed out once. Most tests therefore track their tags first, then read and
 * count the entries in driver.requests. Faults are set by request number, which makes the moment
 * of a failure exact. The later tests cover refusals that shrink blocks, exceptions thrown inside
 * an exchange and tags refused before sending.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <new>
#include <string>

#include "modbus/ModbusFrame.h"
#include "tests/modbus/ByteList.h"
#include "tests/modbus/ScriptedModbusDriver.h"

namespace {

class ModbusReadTest : public ::testing::Test {
protected:
    // The reference is bound to what AddSlave() returns, so driver has to be declared, and thus
    // constructed, before slave.
    ModbusReadTest() : slave(driver.AddSlave(1)) {}

    int32_t Read(TagAddress tag, TagValue *value = nullptr, int32_t station = 1) {
        TagValue scratch{};
        // Callers that do not need the value pass null and get a scratch record, because ReadTag()
        // itself refuses a null one.
        return driver.ReadTag(&station, &tag, value ? value : &scratch);
    }

    // Reads each tag once, as the host's first pass does: the driver starts
    // tracking it, sends nothing yet and has no value to give.
    void Track(std::initializer_list<TagAddress> tags) {
        // Blocks are planned from the known tags, so a test lists all of them here before its
        // first real read. Otherwise the first request would be shorter.
        for (const TagAddress &tag : tags) {
            EXPECT_EQ(Read(tag), 0);
            EXPECT_EQ(driver.Code(), ERR_READ);
        }
    }

    // Reads a tag the first time (tracked, no request) and again (the request).
    int32_t ReadTwice(TagAddress tag, TagValue *value, int32_t station = 1) {
        // The expectation guards the premise: if the first read already gave a value, the second
        // would no longer be the one that sends.
        EXPECT_EQ(Read(tag, value, station), 0);
        return Read(tag, value, station);
    }

    ScriptedModbusDriver driver;
    ModbusSlaveModel &slave;
};

// The first read of an element has no value from the device to give: it
// fails, sends nothing and leaves the record and the station's flag alone,
// in every area and whatever the flag was.
TEST_F(ModbusReadTest, FirstReadTracksWithoutARequestAndFails) {
    slave.holdingRegisters[9] = 0x1234;
    const TagAddress tags[] = {MakeTag(3, 10, DT_SHORT), MakeTag(2, 10, DT_FLOAT), MakeTag(0, 10, DT_BIT),
                               MakeTag(1, 10, DT_BIT), MakeTag(3, 20, DT_WORD, 4)};
    // The second round starts with the flag set, which shows that a first read neither sets nor
    // clears it.
    for (int32_t flag : {0, 1}) {
        for (TagAddress tag : tags) {
            driver.SetCommError(1, flag);
            // Moves the second round to elements not yet known, 10 to 11 and 20 to 21. The same
            // tags again would send a request.
            tag.Offset += flag;
            TagValue value;
            // A pattern in every byte lets the comparison below notice any write to the record.
            std::memset(&value, 0x55, sizeof value);
            const TagValue before = value;
            driver.Error().Set(ERR_UNKNOWN);
            EXPECT_EQ(Read(tag, &value), 0);
            EXPECT_EQ(driver.Code(), ERR_READ);
            EXPECT_TRUE(driver.requests.empty());
            EXPECT_EQ(std::memcmp(&value, &before, sizeof value), 0) << "no made-up value";
            EXPECT_EQ(driver.CommError(1), flag);
        }
    }
    // Taken in all the same: the next read asks the device.
    TagValue value{};
    ASSERT_EQ(Read(MakeTag(3, 10, DT_SHORT), &value), 1);
    ASSERT_EQ(driver.requests.size(), 1u);
    EXPECT_EQ(value.ShortValue, 0x1234);
}

TEST_F(ModbusReadTest, SecondReadSendsTheBlockRequest) {
    slave.holdingRegisters[9] = 0x1234;
    TagValue value{};
    ASSERT_EQ(ReadTwice(MakeTag(3, 10, DT_SHORT), &value), 1);
    ASSERT_EQ(driver.requests.size(), 1u);
    // Station 1, function 3, start address 9 for element 10, one register, then the CRC with its
    // low byte first.
    EXPECT_EQ(driver.requests[0], Bytes({0x01, 0x03, 0x00, 0x09, 0x00, 0x01, 0x54, 0x08}));
    // One register fills all three 16-bit slots whatever the tag's type: 0x1234 is 4660 as a
    // number and 1234 as BCD digits.
    EXPECT_EQ(value.ShortValue, 4660);
    EXPECT_EQ(value.WordValue, 4660);
    EXPECT_EQ(value.BcdValue, 1234);
    EXPECT_EQ(driver.Code(), ERR_OK);
}

TEST_F(ModbusReadTest, RestOfTheBlockComesFromTheCache) {
    slave.coils[0] = 1;
    slave.coils[9] = 1;
    slave.coils[3] = 1;
    const TagAddress first = MakeTag(0, 1, DT_BIT);
    const TagAddress tenth = MakeTag(0, 10, DT_BIT);
    Track({first, tenth});
    TagValue value{};
    ASSERT_EQ(Read(first, &value), 1);
    ASSERT_EQ(driver.requests.size(), 1u);
    // Elements 1 and 10 give one request for ten coils from address 0, including the eight between
    // them that no tag asked for.
    EXPECT_EQ(driver.requests[0], Bytes({0x01, 0x01, 0x00, 0x00, 0x00, 0x0A, 0xBC, 0x0D}));
    EXPECT_EQ(value.BitValue, 1);
    // Overwritten so that the 1 expected below can only come from the next read.
    value.BitValue = 7;
    ASSERT_EQ(Read(tenth, &value), 1);
    EXPECT_EQ(driver.requests.size(), 1u) << "answered from the cache";
    EXPECT_EQ(value.BitValue, 1);
    // Each value is handed out once; the next pass asks again.
    slave.coils[9] = 0;
    // The cached value of this tag was used up by the read before, so this one goes to the device
    // and sees the change.
    ASSERT_EQ(Read(tenth, &value), 1);
    EXPECT_EQ(driver.requests.size(), 2u);
    EXPECT_EQ(value.BitValue, 0);
}

TEST_F(ModbusReadTest, CountSuffixOverridesThePlannedBlock) {
    ReadTwice(MakeTag(3, 10, DT_SHORT, 5), nullptr);
    // Two pairs that start at neighbouring registers overlap: registers 0 and 1, then 1 and 2.
    // That makes 2 + 1 = 3 registers, not 4.
    ReadTwice(MakeTag(2, 1, DT_LONG, 2), nullptr);
    ASSERT_EQ(driver.requests.size(), 2u);
    EXPECT_EQ(driver.requests[0], BuildReadRequest(1, FC_READ_HOLDING_REGISTERS, 9, 5));
    EXPECT_EQ(driver.requests[1], BuildReadRequest(1, FC_READ_INPUT_REGISTERS, 0, 3));
}

TEST_F(ModbusReadTest, RegisterPairBlockReadsOneRegisterMore) {
    slave.inputRegisters[0] = 0x3F80;
    slave.inputRegisters[1] = 0x0000;
    slave.inputRegisters[2] = 0x1234;
    slave.inputRegisters[3] = 0x5678;
    const TagAddress a = MakeTag(2, 1, DT_FLOAT);
    // The last pair starts at element 3 and needs registers 2 and 3, so the block is the three
    // elements from 1 to 3 plus one register, 4 in all.
    const TagAddress b = MakeTag(2, 3, DT_LONG);
    Track({a, b});
    TagValue value{};
    ASSERT_EQ(Read(a, &value), 1);
    ASSERT_EQ(driver.requests.size(), 1u);
    EXPECT_EQ(driver.requests[0], Bytes({0x01, 0x04, 0x00, 0x00, 0x00, 0x04, 0xF1, 0xC9}));
    EXPECT_EQ(value.FloatValue, 1.0f);
    // The same four bytes fill both 32-bit slots: 0x3F800000 is 1.0 as a float and 1065353216 as
    // an integer.
    EXPECT_EQ(value.LongValue, 1065353216);
    ASSERT_EQ(Read(b, &value), 1);
    EXPECT_EQ(driver.requests.size(), 1u);
    EXPECT_EQ(value.LongValue, 0x12345678);
}

TEST_F(ModbusReadTest, SixteenAndThirtyTwoBitTagsUseSeparateRequests) {
    slave.holdingRegisters[0] = 0xFFFF;
    slave.holdingRegisters[1] = 0xFFFE;
    const TagAddress word = MakeTag(3, 1, DT_WORD);
    // The pair begins right behind the word, yet the two are not joined: 16-bit and 32-bit tags
    // are planned in blocks of their own.
    const TagAddress pair = MakeTag(3, 2, DT_LONG);
    Track({word, pair});
    TagValue value{};
    ASSERT_EQ(Read(word, &value), 1);
    ASSERT_EQ(Read(pair, &value), 1);
    ASSERT_EQ(driver.requests.size(), 2u);
    EXPECT_EQ(driver.requests[0], BuildReadRequest(1, FC_READ_HOLDING_REGISTERS, 0, 1));
    EXPECT_EQ(driver.requests[1], BuildReadRequest(1, FC_READ_HOLDING_REGISTERS, 1, 2));
    EXPECT_EQ(value.LongValue, static_cast<int32_t>(0xFFFE0000u));
}

TEST_F(ModbusReadTest, WordValueReadWritesOnlyItsTwoBytes) {
    slave.holdingRegisters[0] = 0xFFFF;
    TagValue value;
    std::memset(&value, 0xC3, sizeof value);
    ASSERT_EQ(ReadTwice(MakeTag(3, 1, DT_WORD), &value), 1);
    EXPECT_EQ(value.ShortValue, -1);
    EXPECT_EQ(value.WordValue, 65535);
    // 0xFFFF has no decimal digits, so the BCD slot gets 0 while the other two get the plain
    // number.
    EXPECT_EQ(value.BcdValue, 0);
    const auto *raw = reinterpret_cast<const uint8_t *>(&value);
    EXPECT_EQ(raw[14], 0xC3);
    EXPECT_EQ(raw[15], 0xC3);
    EXPECT_EQ(value.BitValue, static_cast<int32_t>(0xC3C3C3C3u)) << "only the register slots";
}

TEST_F(ModbusReadTest, PaddingBitsOfTheLastByteAreNotStored) {
    // Two coils come back in one byte, which leaves bits 2 to 7 as padding. The fault sets them,
    // so coil 5 would read as 1 if they were stored.
    slave.FaultAt(0, SlaveFault::PaddingBitsSet);
    const TagAddress counted = MakeTag(0, 1, DT_BIT, 2); // coils 0 and 1
    const TagAddress sixth = MakeTag(0, 6, DT_BIT);      // coil 5, inside the padding of that reply
    Track({counted, sixth});
    ASSERT_EQ(Read(counted), 1);
    ASSERT_EQ(driver.requests.size(), 1u);
    TagValue value{};
    ASSERT_EQ(Read(sixth, &value), 1);
    ASSERT_EQ(driver.requests.size(), 2u) << "the padding bit was not taken as coil 5";
    EXPECT_EQ(value.BitValue, 0);
}

// One request at a chosen step misbehaves; the read must fail with code 5,
// set the station's flag when nothing came, clear it only for an answer of
// the station (a well-formed refusal), leave it as it was for a reply the
// checks reject, and leave the cache as it was, so the next read asks again
// and gets the right value.
struct FaultCase {
    SlaveFault fault;
    // The station's flag expected after the faulty read.
    int32_t commError;
    // The flag as it stands just before that read. It tells a fault that clears the flag from one
    // that leaves it alone.
    int32_t flagBefore = 0;
};

void PrintTo(const FaultCase &c, std::ostream *os) {
    *os << SlaveFaultName(c.fault) << (c.flagBefore ? "_FlagSet" : "");
}

class ModbusReadFault : public ModbusReadTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ModbusReadFault, FailsWithoutStoringAndRecovers) {
    // The neighbouring register holds something else, so a value taken from the wrong address
    // would show.
    slave.holdingRegisters[4] = 0x0BAD;
    slave.holdingRegisters[5] = 0x1234;
    const TagAddress tag = MakeTag(3, 6, DT_WORD);
    // Request 0 is sent by the second read below, since the first only makes the tag known.
    slave.FaultAt(0, GetParam().fault);
    TagValue value{};
    value.WordValue = 77;
    ASSERT_EQ(Read(tag, &value), 0);
    // Set after the tracking read, so whatever the flag shows later is the work of the faulty
    // read.
    driver.SetCommError(1, GetParam().flagBefore);
    EXPECT_EQ(Read(tag, &value), 0);
    EXPECT_EQ(driver.Code(), ERR_READ);
    EXPECT_EQ(driver.CommError(1), GetParam().commError);
    EXPECT_EQ(value.WordValue, 77) << "no value handed out";
    EXPECT_STRNE(driver.GetLastErrorText(), "OK");

    // The device value changes after the fault. A reply that had been stored in spite of its error
    // would give the old 0x1234 here.
    slave.holdingRegisters[5] = 0x4321;
    ASSERT_EQ(Read(tag, &value), 1);
    // One request for each of the two reads: the failed one was not repeated within its call.
    EXPECT_EQ(driver.requests.size(), 2u);
    EXPECT_EQ(value.WordValue, 0x4321);
    EXPECT_EQ(driver.CommError(1), 0);
    EXPECT_EQ(driver.Code(), ERR_OK);
}

// A single byte is expected to act like silence and set the flag. The longer rejected replies keep
// whatever flag was there, which is why several of them appear with the flag clear and with it
// set.
INSTANTIATE_TEST_SUITE_P(
    Faults, ModbusReadFault,
    ::testing::Values(FaultCase{SlaveFault::Silence, 1}, FaultCase{SlaveFault::SingleByte, 1},
                      FaultCase{SlaveFault::BadCrc, 0}, FaultCase{SlaveFault::BusyReply, 0},
                      FaultCase{SlaveFault::DeviceFailureReply, 0}, FaultCase{SlaveFault::BadCrcThenGoodFrame, 0},
                      FaultCase{SlaveFault::WrongByteCount, 0},
                      // A rejected reply leaves the flag set by an earlier failure.
                      FaultCase{SlaveFault::BadCrc, 1, 1}, FaultCase{SlaveFault::BadCrcThenGoodFrame, 1, 1},
                      FaultCase{SlaveFault::WrongByteCount, 1, 1}, FaultCase{SlaveFault::OtherStation, 1, 1},
                      FaultCase{SlaveFault::Echo, 1, 1}, FaultCase{SlaveFault::CutReply, 1, 1},
                      FaultCase{SlaveFault::OtherStation, 0, 0},
                      // A well-formed refusal is the station's answer: cleared.
                      FaultCase{SlaveFault::BusyReply, 0, 1}),
    [](const ::testing::TestParamInfo<FaultCase> &info) {
        return std::string(SlaveFaultName(info.param.fault)) + (info.param.flagBefore ? "_FlagSet" : "");
    });

TEST_F(ModbusReadTest, StaleBytesBeforeTheFrameAreSkipped) {
    slave.holdingRegisters[0] = 0x0042;
    slave.FaultAt(0, SlaveFault::StaleBytesBefore);
    TagValue value{};
    ASSERT_EQ(ReadTwice(MakeTag(3, 1, DT_WORD), &value), 1);
    EXPECT_EQ(value.WordValue, 0x42);
}

TEST_F(ModbusReadTest, LateReplyOfAnotherBlockIsNotStoredUnderThisOne) {
    // Two blocks of station 1: registers 0..2 and register 30.
    for (uint16_t i = 0; i < 40; ++i)
        slave.holdingRegisters[i] = static_cast<uint16_t>(0x100 + i);
    const TagAddress low = MakeTag(3, 1, DT_WORD);
    // The two blocks differ in length on purpose, three registers against two. A read reply
    // carries no address, only a byte count, so 6 bytes where 4 are due is what gives the late
    // reply away.
    const TagAddress lowEnd = MakeTag(3, 3, DT_WORD);
    const TagAddress high = MakeTag(3, 31, DT_WORD);
    const TagAddress highNext = MakeTag(3, 32, DT_WORD);
    Track({low, lowEnd, high, highNext});
    // The low block's answer comes too late and waits in front of the next.
    slave.FaultAt(0, SlaveFault::LateReply);
    EXPECT_EQ(Read(low), 0);
    TagValue value{};
    EXPECT_EQ(Read(high, &value), 0) << "three registers of the low block are no answer for two of the high one";
    EXPECT_EQ(driver.Code(), ERR_READ);
    // Nothing of the late reply went into the high block.
    ASSERT_EQ(Read(highNext, &value), 1);
    EXPECT_EQ(driver.requests.size(), 3u);
    EXPECT_EQ(value.WordValue, 0x100 + 31);
}

// A failed read of a block leaves none of its values to be handed out: the
// device may have changed them, and "COMMERROR" already says the station is
// not answering.
TEST_F(ModbusReadTest, AfterAFailureNoTagOfTheBlockComesFromTheCache) {
    slave.holdingRegisters[0] = 11;
    slave.holdingRegisters[1] = 22;
    const TagAddress a = MakeTag(3, 1, DT_WORD);
    const TagAddress b = MakeTag(3, 2, DT_WORD);
    Track({a, b});
    ASSERT_EQ(Read(a), 1); // request 0 fills a and b
    // The number counts requests, so the first block read succeeds and the second meets silence.
    slave.FaultAt(1, SlaveFault::Silence);
    // The unread 22 is still waiting in the cache at this point. Reading 23 later proves that the
    // failure discarded it.
    slave.holdingRegisters[1] = 23;
    EXPECT_EQ(Read(a), 0); // request 1 fails
    TagValue value{};
    ASSERT_EQ(Read(b, &value), 1); // request 2 asks the device
    EXPECT_EQ(driver.requests.size(), 3u);
    EXPECT_EQ(value.WordValue, 23);
    ASSERT_EQ(Read(a, &value), 1); // from request 2
    EXPECT_EQ(driver.requests.size(), 3u);
    EXPECT_EQ(value.WordValue, 11);
}

TEST_F(ModbusReadTest, AFreshValueWaitsForItsTagHoweverLong) {
    slave.holdingRegisters[0] = 1;
    slave.holdingRegisters[1] = 2;
    slave.holdingRegisters[40] = 3;
    const TagAddress a = MakeTag(3, 1, DT_WORD);
    const TagAddress b = MakeTag(3, 2, DT_WORD);
    // Register 40 lies far from the other two and is read in a block of its own.
    const TagAddress elsewhere = MakeTag(3, 41, DT_WORD);
    Track({a, b, elsewhere});
    Read(a); // request 0 fills a and b
    // The device moves on while the cache keeps 2, so the two sources can be told apart below.
    slave.holdingRegisters[1] = 99;
    for (int i = 0; i < 20; ++i)
        Read(elsewhere); // other blocks keep being read
    TagValue value{};
    const size_t sent = driver.requests.size();
    ASSERT_EQ(Read(b, &value), 1);
    EXPECT_EQ(driver.requests.size(), sent) << "the old value, once, without a request";
    EXPECT_EQ(value.WordValue, 2);
    ASSERT_EQ(Read(b, &value), 1);
    EXPECT_EQ(driver.requests.size(), sent + 1);
    EXPECT_EQ(value.WordValue, 99);
}

TEST_F(ModbusReadTest, CommErrorFollowsTheLastReadOfThatStationOnly) {
    auto &other = driver.AddSlave(2);
    other.holdingRegisters[0] = 5;
    const TagAddress tag = MakeTag(3, 1, DT_WORD);
    const TagAddress flag = MakeTag(4, 0, DT_BIT);
    TagValue value{};
    // Reading the flag needs neither a known tag nor a slave: it succeeds at the first read and
    // shows 0 while nothing has failed.
    ASSERT_EQ(Read(flag, &value, 3), 1);
    EXPECT_EQ(value.BitValue, 0) << "no request yet";
    // Station 3 has no slave: the read times out.
    ReadTwice(tag, &value, 3);
    EXPECT_EQ(driver.CommError(3), 1);
    ReadTwice(tag, &value, 2);
    ASSERT_EQ(Read(flag, &value, 3), 1);
    EXPECT_EQ(value.BitValue, 1);
    ASSERT_EQ(Read(flag, &value, 2), 1);
    EXPECT_EQ(value.BitValue, 0);
    EXPECT_EQ(driver.Code(), ERR_OK);
    const size_t sent = driver.requests.size();
    Read(flag, &value, 3);
    EXPECT_EQ(driver.requests.size(), sent) << "the flag is no request";

    // A well-formed refusal is the station's answer: it clears it.
    auto &late = driver.AddSlave(3);
    late.FaultAt(0, SlaveFault::ExceptionReply);
    EXPECT_EQ(Read(tag, &value, 3), 0);
    ASSERT_EQ(Read(flag, &value, 3), 1);
    EXPECT_EQ(value.BitValue, 0);
}

// A tag with its own count asks for no more than the station answers: it
// stops short of a hole it would take in, and keeps to the learned limit.
TEST_F(ModbusReadTest, ACountTagStopsShortOfAHoleAndKeepsToTheLimit) {
    for (uint16_t i = 0; i < 40; ++i)
        slave.holdingRegisters[i] = static_cast<uint16_t>(0x700 + i);
    // Address 4 is element 5, inside the ten registers that the counted tag asks for.
    slave.missingHoldingRegisters = {4};
    const TagAddress counted = MakeTag(3, 1, DT_WORD, 10);
    const TagAddress missing = MakeTag(3, 5, DT_WORD);
    Track({counted, missing});
    TagValue value{};
    // Two requests: ten registers, refused because of address 4, then the tag's own register,
    // which gives the value.
    ASSERT_EQ(Read(counted, &value), 1); // refused as a whole, then read alone
    EXPECT_EQ(value.WordValue, 0x700);
    // A refusal of a single register leaves no doubt about which one is absent, so address 4 is
    // recorded as a hole.
    EXPECT_EQ(Read(missing, &value), 0); // refused alone: a hole
    driver.requests.clear();
    ASSERT_EQ(Read(counted, &value), 1);
    ASSERT_EQ(driver.requests.size(), 1u);
    // The request ends before address 4: registers 0 to 3 instead of ten.
    EXPECT_EQ(driver.requests[0], BuildReadRequest(1, FC_READ_HOLDING_REGISTERS, 0, 4));

    slave.maxReadRegisters = 3;
    const TagAddress longer = MakeTag(3, 21, DT_WORD, 8);
    Track({longer});
    driver.requests.clear();
    // Each refusal for length halves the limit, from 8 to 4 and then to 2, and the tag is read
    // alone in the same call. The first two reads cost two requests each and the third one, 5 in
    // all.
    for (int read = 0; read < 3; ++read) {
        ASSERT_EQ(Read(longer, &value), 1) << read;
        EXPECT_EQ(value.WordValue, 0x700 + 20);
    }
    ASSERT_EQ(driver.requests.size(), 5u);
    EXPECT_EQ(driver.requests[0], BuildReadRequest(1, FC_READ_HOLDING_REGISTERS, 20, 8)); // 03: limit 4
    EXPECT_EQ(driver.requests[1], BuildReadRequest(1, FC_READ_HOLDING_REGISTERS, 20, 1));
    EXPECT_EQ(driver.requests[2], BuildReadRequest(1, FC_READ_HOLDING_REGISTERS, 20, 4)); // 03: limit 2
    EXPECT_EQ(driver.requests[3], BuildReadRequest(1, FC_READ_HOLDING_REGISTERS, 20, 1));
    EXPECT_EQ(driver.requests[4], BuildReadRequest(1, FC_READ_HOLDING_REGISTERS, 20, 2));
    // The slave would take 3, but halving goes from 4 straight to 2, and a length that works is
    // not raised again here.
    EXPECT_EQ(driver.Knowledge().LearnedLimit(1, 3), 2u);
    ASSERT_EQ(driver.Knowledge().Holes(1, 3).size(), 1u);
    EXPECT_EQ(driver.Knowledge().Holes(1, 3)[0].first, 4u);
    EXPECT_TRUE(driver.Knowledge().TakesInAHole(1, 3, 0, 5));
    EXPECT_FALSE(driver.Knowledge().TakesInAHole(1, 3, 5, 20));
}

TEST_F(ModbusReadTest, AFailedPortReadSetsTheFlag) {
    const TagAddress tag = MakeTag(3, 1, DT_WORD);
    Track({tag});
    // The port's read call itself fails, rather than a reply being absent or damaged. The flag is
    // set as for silence.
    driver.ReadFailureAt(0);
    EXPECT_EQ(Read(tag), 0);
    EXPECT_EQ(driver.Code(), ERR_READ);
    EXPECT_EQ(driver.CommError(1), 1);
}

TEST_F(ModbusReadTest, AllFourElementAreasUseTheirFunctions) {
    const struct {
        TagAddress tag;
        uint8_t function;
        uint16_t quantity;
    } cases[] = {
        {MakeTag(0, 1, DT_BIT), FC_READ_COILS, 1},
        {MakeTag(1, 1, DT_BIT), FC_READ_DISCRETE_INPUTS, 1},
        {MakeTag(2, 1, DT_SHORT), FC_READ_INPUT_REGISTERS, 1},
        {MakeTag(2, 1, DT_FLOAT), FC_READ_INPUT_REGISTERS, 2},
        {MakeTag(3, 1, DT_BCD), FC_READ_HOLDING_REGISTERS, 1},
        {MakeTag(3, 1, DT_LONG), FC_READ_HOLDING_REGISTERS, 2},
    };
    for (const auto &c : cases) {
        // Cleared so that each case is checked for exactly one request. The 16-bit and 32-bit
        // cases share element 1, and neither may be answered from the other's block.
        driver.requests.clear();
        ASSERT_EQ(ReadTwice(c.tag, nullptr), 1);
        ASSERT_EQ(driver.requests.size(), 1u);
        EXPECT_EQ(driver.requests[0], BuildReadRequest(1, c.function, 0, c.quantity));
    }
}

// An exchange that runs out of memory: the failure is reported, nothing is thrown.
class ThrowingExchangeDriver : public ScriptedModbusDriver {
public:
    int32_t ExchangePolled(ByteString &, int32_t *, const uint32_t *, const uint32_t *) override {
        // Counted before the throw, so attempts that fail are seen too.
        ++exchanges;
        throw std::bad_alloc();
    }
    int exchanges = 0;
};

TEST(ModbusOutOfMemoryTest, ReadAndWriteFailWithoutThrowing) {
    ThrowingExchangeDriver driver;
    int32_t station = 1;
    TagAddress tag = MakeTag(3, 1, DT_WORD);
    TagValue value{};
    // The tracking read does not reach the exchange, so it adds nothing to the counter.
    ASSERT_EQ(driver.ReadTag(&station, &tag, &value), 0);
    EXPECT_EQ(driver.ReadTag(&station, &tag, &value), 0);
    EXPECT_EQ(driver.Code(), ERR_READ);
    EXPECT_EQ(driver.WriteTag(&station, &tag, &value), 0);
    EXPECT_EQ(driver.Code(), ERR_WRITE);
    // One attempt for the second read and one for the write: an exception is not followed by
    // another try.
    EXPECT_EQ(driver.exchanges, 2);
}

// Tags that the parser never produces are refused before anything is sent.
struct BadTagCase {
    // Becomes part of the test's name, for which GoogleTest accepts only letters, digits and
    // underscores.
    const char *name;
    int32_t station;
    TagAddress tag;
};

void PrintTo(const BadTagCase &c, std::ostream *os) {
    *os << c.name;
}

class ModbusReadRefused : public ModbusReadTest, public ::testing::WithParamInterface<BadTagCase> {};

TEST_P(ModbusReadRefused, BeforeSending) {
    TagValue value;
    std::memset(&value, 0x5A, sizeof value);
    const TagValue before = value;
    // Two passes are needed because the first read of a valid tag fails in the same way and sends
    // nothing either. Only the second shows that the tag was refused and not merely taken in.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(Read(GetParam().tag, &value, GetParam().station), 0);
        EXPECT_EQ(driver.Code(), ERR_READ);
    }
    EXPECT_TRUE(driver.requests.empty());
    // Compares the whole record, so a refused read may not touch any slot.
    EXPECT_EQ(std::memcmp(&value, &before, sizeof value), 0);
}

// Several cases sit one step outside a limit: station 255 after 254, element 65537 after 65536, 33
// registers after 32 and 129 bits after 128. The others pair an area with a type it does not hold
// or name an area that does not exist.
INSTANTIATE_TEST_SUITE_P(Tags, ModbusReadRefused,
                         ::testing::Values(BadTagCase{"Station255", 255, MakeTag(3, 1, DT_WORD)},
                                           BadTagCase{"StationMinus1", -1, MakeTag(3, 1, DT_WORD)},
                                           BadTagCase{"CommErrorOfStation255", 255, MakeTag(4, 0, DT_BIT)},
                                           BadTagCase{"Area5", 1, MakeTag(5, 1, DT_WORD)},
                                           BadTagCase{"AreaMinus1", 1, MakeTag(-1, 1, DT_WORD)},
                                           BadTagCase{"RegisterAsBit", 1, MakeTag(3, 1, DT_BIT)},
                                           BadTagCase{"RegisterTypeTwo", 1, MakeTag(2, 1, 2)},
                                           BadTagCase{"CoilAsShort", 1, MakeTag(0, 1, DT_SHORT)},
                                           BadTagCase{"CommErrorAsShort", 1, MakeTag(4, 0, DT_SHORT)},
                                           BadTagCase{"ElementZero", 1, MakeTag(3, 0, DT_WORD)},
                                           BadTagCase{"Element65537", 1, MakeTag(3, 65537, DT_WORD)},
                                           BadTagCase{"NegativeCount", 1, MakeTag(3, 1, DT_WORD, -1)},
                                           BadTagCase{"RegisterCount33", 1, MakeTag(3, 1, DT_WORD, 33)},
                                           BadTagCase{"BitCount129", 1, MakeTag(0, 1, DT_BIT, 129)}),
                         [](const ::testing::TestParamInfo<BadTagCase> &info) { return std::string(info.param.name); });

TEST_F(ModbusReadTest, NullArgumentsAreRefused) {
    int32_t station = 1;
    TagAddress tag = MakeTag(3, 1, DT_WORD);
    TagValue value{};
    // Each pointer is left out in turn while the other two are valid, so every one of the three
    // checks is needed for this to pass.
    EXPECT_EQ(driver.ReadTag(nullptr, &tag, &value), 0);
    EXPECT_EQ(driver.ReadTag(&station, nullptr, &value), 0);
    EXPECT_EQ(driver.ReadTag(&station, &tag, nullptr), 0);
    EXPECT_EQ(driver.Code(), ERR_READ);
}

} // namespace
