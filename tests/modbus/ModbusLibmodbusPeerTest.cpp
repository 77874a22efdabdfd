// The driver against a real Modbus RTU slave: libmodbus serves a mapping on
// one pseudo-terminal, the driver opens "\\.\COM1" through the termios
// platform on another, and a thread joins the two master ends like a
// null-modem cable. Needs pseudo-terminals; runs in real time.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <set>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <modbus.h>

#include "modbus/CModbusDriver.h"
#include "serial/CSerialPort.h"
#include "serial/CommLink.h"
#include "serial/PortEventTable.h"
#include "serial/PortOptions.h"
#include "serial/platform/PosixPlatform.h"
#include "tests/modbus/ModbusTag.h"
#include "tests/module/TestDrivers.h"
#include "tests/serial/PtyPair.h"

namespace {

// libmodbus discards RTU requests addressed to another station, so this number decides what the
// slave answers and what Served() counts.
constexpr int kSlaveStation = 1;
constexpr int kAbsentStation = 7;
// Elements count from 1 and wire addresses from 0: element 100 is address 99, the last one mapped,
// and element 101 is the first to be refused.
constexpr int kMappedElements = 100; // addresses from 100 on answer with an exception
constexpr int32_t kTimeoutMs = 300;

// Copies what either end writes to the other.
class PtyCable {
public:
    // The thread starts only when both pseudo-terminals opened. Otherwise nothing is forwarded,
    // and the destructor's joinable() check skips the join.
    PtyCable() {
        if (a.master >= 0 && b.master >= 0)
            thread = std::thread([this] { Run(); });
    }
    ~PtyCable() {
        // The flag must be set before the join, or Run() would not end. The join comes before the
        // members are destroyed, so the thread does not poll descriptors whose owners are gone.
        stop = true;
        if (thread.joinable())
            thread.join();
    }
    const std::string &SlaveSide() const { return a.path; }
    const std::string &DriverSide() const { return b.path; }

private:
    void Run() {
        while (!stop) {
            pollfd fds[2] = {{a.master, POLLIN, 0}, {b.master, POLLIN, 0}};
            // The 10 ms limit bounds how long a set stop flag goes unnoticed. A timeout (0) and an
            // error such as an interrupted call (-1) are handled alike, by going round again.
            if (::poll(fds, 2, 10) <= 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                if ((fds[i].revents & POLLIN) == 0)
                    continue;
                // A read may return part of a frame or more than one. The pieces go on in the
                // order they came, so the receiver still sees the same byte stream, though the
                // gaps between bytes may differ.
                uint8_t buffer[256];
                const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
                if (got > 0)
                    WriteAll(i == 0 ? b.master : a.master, buffer, static_cast<size_t>(got));
            }
        }
    }
    PtyPair a, b;
    std::atomic<bool> stop{false};
    std::thread thread;
};

// A libmodbus RTU slave serving its mapping until it is destroyed.
class LibmodbusSlave {
public:
    // A constructor cannot use the ASSERT macros, so a failure is recorded here and the object
    // stays behind unconnected, without a thread. SetUp() asks Ready() before it goes on.
    explicit LibmodbusSlave(const std::string &path) {
        context = modbus_new_rtu(path.c_str(), 115200, 'N', 8, 1);
        mapping = modbus_mapping_new(kMappedElements, kMappedElements, kMappedElements, kMappedElements);
        // The order matters: both pointers are tested before the context is used, and the station
        // is set before the connection opens.
        if (!context || !mapping || modbus_set_slave(context, kSlaveStation) != 0 || modbus_connect(context) != 0) {
            ADD_FAILURE() << "libmodbus slave on " << path << ": " << modbus_strerror(errno);
            return;
        }
        connected = true;
        // 50000 microseconds are 50 ms. When they pass without a request, modbus_receive() returns
        // -1 and Serve() tests the flag again.
        modbus_set_indication_timeout(context, 0, 50000); // lets the loop see the stop flag
        thread = std::thread([this] { Serve(); });
    }
    // The thread has to be joined before anything is released, because it uses the context and the
    // mapping until it ends. Closing is limited to a context that connected, while freeing applies
    // to one that failed to connect too.
    ~LibmodbusSlave() {
        stop = true;
        if (thread.joinable())
            thread.join();
        if (context) {
            if (connected)
                modbus_close(context);
            modbus_free(context);
        }
        if (mapping)
            modbus_mapping_free(mapping);
    }

    // The mapping, for as long as the lock is held.
    template <typename Body> void WithMapping(Body body) {
        // Serve() holds the same mutex while it replies, so the body never sees a half-applied
        // write. The mutex is not recursive: a body that calls WithMapping() or Refuse() on this
        // slave would deadlock.
        std::lock_guard<std::mutex> lock(mutex);
        body(*mapping);
    }
    int Served() const { return served; }
    bool Ready() const { return connected; }

    // Holding registers the slave does not have, as a device with gaps in its
    // map, and the most it reads at once: a read of function 3 that touches
    // one gets exception 02, a longer one exception 03. Set before requests.
    void Refuse(std::set<int> missing, int mostRegisters) {
        // Both settings are replaced together and stay until the next call. An empty set with 125
        // registers lifts earlier restrictions.
        std::lock_guard<std::mutex> lock(mutex);
        missingHolding = std::move(missing);
        maxRegisters = mostRegisters;
    }

private:
    void Serve() {
        uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
        while (!stop) {
            const int received = modbus_receive(context, query);
            // Zero means a request for another station, and -1 a timeout or a damaged frame.
            // Neither is answered or counted.
            if (received > 0) {
                // The lock is taken after the wait for a request, so a test that wants the mapping
                // is not held up while the line is idle.
                std::lock_guard<std::mutex> lock(mutex);
                const int exception = Refusal(query);
                // Zero leaves the answer to modbus_reply(), which itself sends an exception for
                // addresses outside the mapping.
                if (exception != 0)
                    modbus_reply_exception(context, query, static_cast<unsigned>(exception));
                else
                    modbus_reply(context, query, received, mapping);
                // Refused requests count as well, so a driver that repeats a request shows up in
                // the total.
                ++served;
            }
        }
    }

    int Refusal(const uint8_t *query) const {
        // The function code follows the header, which for RTU is the station byte alone. Start and
        // quantity come next, high byte first: 00 09 00 01 is one register from address 9.
        const int header = modbus_get_header_length(context);
        if (query[header] != MODBUS_FC_READ_HOLDING_REGISTERS)
            return 0;
        const int start = query[header + 1] << 8 | query[header + 2];
        const int count = query[header + 3] << 8 | query[header + 4];
        // The length is tested before the addresses, so a request that is too long and also
        // touches a gap gets exception 03.
        if (count > maxRegisters)
            return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        // The first missing address at or after start decides. With {4, 5} missing, a read of 10
        // from 0 finds 4 < 10 and is refused, a read of 4 from 0 finds 4 < 4 false and passes, and
        // a read from 6 finds none.
        auto touched = missingHolding.lower_bound(start);
        return touched != missingHolding.end() && *touched < start + count ? MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS : 0;
    }

    std::set<int> missingHolding;
    // 125 registers is the most the protocol allows in one read, so the default refuses no valid
    // length.
    int maxRegisters = 125;
    modbus_t *context = nullptr;
    modbus_mapping_t *mapping = nullptr;
    bool connected = false;
    std::mutex mutex;
    std::atomic<int> served{0};
    std::atomic<bool> stop{false};
    std::thread thread;
};

// The argument is ignored: whatever value it is called with, the result is default options with
// the framed reply end.
PortOptions FramedOptions(int32_t) {
    PortOptions options;
    options.replyEnd = ReplyEnd::Frame;
    return options;
}

// Every test runs with the fixed exchange and with the framed one.
class ModbusLibmodbusPeer : public ::testing::TestWithParam<ReplyEnd> {
protected:
    void SetUp() override {
        // The source has to be in place before OpenPort(), which takes the options. The quiet run
        // installs none and opens with the defaults.
        if (GetParam() == ReplyEnd::Frame)
            SetPortOptionsSource(&FramedOptions);
        ASSERT_TRUE(slave.Ready());
        platform.MapPort(1, cable.DriverSide());
        driver.UsePortTable(table);
        driver.SetPort(std::make_unique<CSerialPort>(platform));
        settings.Port = 0;       // COM1
        settings.BaudIndex = 12; // 115200
        settings.EightDataBits = 1;
        settings.ParityIndex = 2; // none
        settings.TimeoutMs = kTimeoutMs;
        link.Settings = &settings;
        const int32_t opened = driver.OpenPort(&link);
        // This comes before the check of the result because a failed ASSERT leaves SetUp() at
        // once, and the framed options would then carry over into later tests.
        SetPortOptionsSource(nullptr); // the opener's options hold from now on
        ASSERT_EQ(opened, 1) << driver.GetLastErrorText();
    }
    void TearDown() override { driver.ClosePort(0); }

    // The parameters are copies, so the driver gets pointers to locals of this call. The result is
    // 1 for a value handed out and 0 for a failure.
    int32_t Read(TagAddress tag, TagValue *value, int32_t station = kSlaveStation) {
        return driver.ReadTag(&station, &tag, value);
    }
    int32_t Write(TagAddress tag, TagValue value, int32_t station = kSlaveStation) {
        return driver.WriteTag(&station, &tag, &value);
    }
    int32_t Code() { return driver.Error().GetCode(0); }

    // The declaration order is needed: the slave opens a path that the cable provides, and
    // destruction runs backwards, so the driver goes first while the platform, table, settings and
    // link it was given still exist.
    PtyCable cable;
    LibmodbusSlave slave{cable.SlaveSide()};
    PosixCommPlatform platform;
    PortEventTable table;
    CommSettings settings{};
    CommLink link{};
    StandaloneModbusDriver driver;
};

// All tags are made known first and read afterwards, so that each block request can span every tag
// of its kind. Fourteen reads then cost six requests, and the others are served from the cache.
TEST_P(ModbusLibmodbusPeer, ReadsEveryAreaAndDataType) {
    slave.WithMapping([](modbus_mapping_t &m) {
        m.tab_bits[0] = 1;
        m.tab_bits[9] = 1;
        m.tab_input_bits[2] = 1;
        // 0x3F80 followed by 0x0000 is 0x3F800000, the float 1.0, with the high word in the lower
        // register.
        m.tab_input_registers[0] = 0x3F80;
        m.tab_input_registers[1] = 0x0000;
        m.tab_input_registers[2] = 0x0001;
        m.tab_input_registers[3] = 0x0002;
        m.tab_input_registers[4] = 0xFFFF;
        m.tab_input_registers[5] = 0x4321;
        m.tab_registers[0] = 0xFFFF;
        m.tab_registers[1] = 0x1234;
        m.tab_registers[2] = 0x0099;
        m.tab_registers[3] = 0xFFFE;
        m.tab_registers[10] = 0x1234;
        m.tab_registers[11] = 0x5678;
    });
    struct Case {
        TagAddress tag;
        // A pointer to member selects the int32_t field to compare. WordValue and FloatValue have
        // other types and cannot be named this way.
        int32_t TagValue::*slot; // null: check WordValue or FloatValue below
        int32_t expected;
    };
    const Case cases[] = {
        {MakeTag(0, 1, DT_BIT), &TagValue::BitValue, 1},
        {MakeTag(0, 10, DT_BIT), &TagValue::BitValue, 1},
        {MakeTag(0, 2, DT_BIT), &TagValue::BitValue, 0},
        {MakeTag(1, 3, DT_BIT), &TagValue::BitValue, 1},
        {MakeTag(1, 4, DT_BIT), &TagValue::BitValue, 0},
        {MakeTag(2, 5, DT_SHORT), &TagValue::ShortValue, -1},
        {MakeTag(2, 6, DT_BCD), &TagValue::BcdValue, 4321},
        {MakeTag(2, 1, DT_FLOAT), nullptr, 0},
        {MakeTag(2, 3, DT_LONG), &TagValue::LongValue, 0x00010002},
        {MakeTag(3, 1, DT_SHORT), &TagValue::ShortValue, -1},
        {MakeTag(3, 2, DT_BCD), &TagValue::BcdValue, 1234},
        {MakeTag(3, 3, DT_BCD), &TagValue::BcdValue, 99},
        {MakeTag(3, 4, DT_WORD), nullptr, 65534},
        {MakeTag(3, 11, DT_LONG), &TagValue::LongValue, 0x12345678},
    };
    TagValue value{};
    for (const Case &c : cases)
        ASSERT_EQ(Read(c.tag, &value), 0); // takes the tags in, no value yet
    EXPECT_EQ(slave.Served(), 0);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        // Clearing the record keeps a value left by the previous case from satisfying this one.
        std::memset(&value, 0, sizeof value);
        ASSERT_EQ(Read(c.tag, &value), 1) << driver.GetLastErrorText();
        if (c.slot)
            EXPECT_EQ(value.*c.slot, c.expected);
        else if (c.tag.DataType == DT_FLOAT)
            EXPECT_EQ(value.FloatValue, 1.0f);
        else
            EXPECT_EQ(value.WordValue, c.expected);
    }
    // One request per block: coils, discrete inputs, input words, input
    // pairs, holding words, holding pairs.
    EXPECT_EQ(slave.Served(), 6);
}

TEST_P(ModbusLibmodbusPeer, WritesReachTheSlave) {
    TagValue value{};
    value.BitValue = 1;
    ASSERT_EQ(Write(MakeTag(0, 5, DT_BIT), value), 1) << driver.GetLastErrorText();
    // The record is emptied before each write, so the driver has to take the value from the slot
    // that belongs to the tag's type.
    value = TagValue{};
    value.WordValue = 0x4321;
    ASSERT_EQ(Write(MakeTag(3, 10, DT_WORD), value), 1);
    value = TagValue{};
    value.ShortValue = -2;
    ASSERT_EQ(Write(MakeTag(3, 12, DT_SHORT), value), 1);
    value = TagValue{};
    value.BcdValue = 1234;
    ASSERT_EQ(Write(MakeTag(3, 13, DT_BCD), value), 1);
    value = TagValue{};
    // The pair goes to elements 20 and 21, which are registers 19 and 20, high word first: 0x0102,
    // then 0x0304.
    value.LongValue = 0x01020304;
    ASSERT_EQ(Write(MakeTag(3, 20, DT_LONG), value), 1);
    value = TagValue{};
    value.FloatValue = 1.0f;
    ASSERT_EQ(Write(MakeTag(3, 30, DT_FLOAT), value), 1);
    EXPECT_EQ(Code(), ERR_OK);
    EXPECT_EQ(slave.Served(), 6) << "each acknowledged at the first attempt";
    slave.WithMapping([](modbus_mapping_t &m) {
        EXPECT_EQ(m.tab_bits[4], 1);
        EXPECT_EQ(m.tab_registers[9], 0x4321);
        // -2 in 16-bit two's complement is 0xFFFE. The BCD value 1234 in the next register is
        // stored as the digits 0x1234.
        EXPECT_EQ(m.tab_registers[11], 0xFFFE);
        EXPECT_EQ(m.tab_registers[12], 0x1234);
        EXPECT_EQ(m.tab_registers[19], 0x0102);
        EXPECT_EQ(m.tab_registers[20], 0x0304);
        EXPECT_EQ(m.tab_registers[29], 0x3F80);
        EXPECT_EQ(m.tab_registers[30], 0x0000);
    });
    // Read back: first from the cache, then from the slave.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        value = TagValue{};
        ASSERT_EQ(Read(MakeTag(3, 20, DT_LONG), &value), 1);
        EXPECT_EQ(value.LongValue, 0x01020304);
        ASSERT_EQ(Read(MakeTag(0, 5, DT_BIT), &value), 1);
        EXPECT_EQ(value.BitValue, 1);
        ASSERT_EQ(Read(MakeTag(3, 12, DT_SHORT), &value), 1);
        EXPECT_EQ(value.ShortValue, -2);
    }
    // Six writes and three reads. The first pass takes the values the writes left in the cache,
    // each handed out once, so the second pass has to ask the slave.
    EXPECT_EQ(slave.Served(), 9);
}

TEST_P(ModbusLibmodbusPeer, ExceptionRepliesFail) {
    TagValue value{};
    const TagAddress outside = MakeTag(3, kMappedElements + 1, DT_WORD);
    // This read only makes the tag known. The next one sends the request that is refused, though
    // both return 0.
    ASSERT_EQ(Read(outside, &value), 0);
    EXPECT_EQ(Read(outside, &value), 0);
    EXPECT_EQ(Code(), ERR_READ);
    // Area 4 is the station's communication flag. It is answered without a request and has a value
    // at the first read. An exception counts as an answer, so the flag is 0.
    ASSERT_EQ(Read(MakeTag(4, 0, DT_BIT), &value), 1);
    EXPECT_EQ(value.BitValue, 0) << "the station answered";
    value.WordValue = 9;
    EXPECT_EQ(Write(outside, value), 0);
    EXPECT_EQ(Code(), ERR_WRITE);
    EXPECT_EQ(slave.Served(), 2) << "one read and one write: an exception is the final answer";
}

TEST_P(ModbusLibmodbusPeer, AStationThatDoesNotAnswer) {
    TagValue value{};
    const TagAddress tag = MakeTag(3, 1, DT_WORD);
    ASSERT_EQ(Read(tag, &value, kAbsentStation), 0);
    EXPECT_EQ(Read(tag, &value, kAbsentStation), 0);
    EXPECT_EQ(Code(), ERR_READ);
    // The flag is kept per station: 1 for the silent station 7, while station 1 still shows 0.
    ASSERT_EQ(Read(MakeTag(4, 0, DT_BIT), &value, kAbsentStation), 1);
    EXPECT_EQ(value.BitValue, 1);
    ASSERT_EQ(Read(MakeTag(4, 0, DT_BIT), &value, kSlaveStation), 1);
    EXPECT_EQ(value.BitValue, 0);
    value.WordValue = 3;
    EXPECT_EQ(Write(tag, value, kAbsentStation), 0);
    EXPECT_EQ(Code(), ERR_WRITE);
    // The slave still answers its own station afterwards.
    ASSERT_EQ(Read(tag, &value), 0);
    // Tags are tracked per station. The reads for station 7 did not make this tag known for
    // station 1, so it needed a first read of its own before this one could send.
    ASSERT_EQ(Read(tag, &value), 1);
    EXPECT_EQ(Code(), ERR_OK);
    EXPECT_EQ(slave.Served(), 1);
}

// A slave with gaps in its map, and one that reads at most 4 registers: the
// driver learns both in one pass, then reads the rest with the blocks that
// are left, and the elements it lacks fail without a request.
struct MapCase {
    const char *name;
    // Wire addresses from 0, unlike the elements in failing: addresses 4 and 5 are elements 5 and
    // 6.
    std::set<int> missing;
    int mostRegisters;
    std::set<int> failing; // elements (from 1) that fail once learned
    // Requests for one pass over ten elements once the map is known. Gaps at 5 and 6 leave 1 to 4
    // and 7 to 10, so 2; a gap at 1 leaves 2 to 10, so 1; a limit of 4 splits ten into 4, 4 and 2,
    // so 3.
    int steadyRequests;
};

TEST_P(ModbusLibmodbusPeer, LearnsTheSlavesMap) {
    const MapCase cases[] = {
        {"gaps at 5 and 6", {4, 5}, 125, {5, 6}, 2},
        {"gap at the first", {0}, 125, {1}, 1},
        {"at most 4 registers", {}, 4, {}, 3},
    };
    for (const MapCase &c : cases) {
        SCOPED_TRACE(c.name);
        StandaloneModbusDriver fresh; // knows nothing of the slave yet
        fresh.UsePortTable(table);
        // The fixture's driver gives up COM1 so that the fresh one can open it, and takes it back
        // at the end of the case, ready for the next round and for TearDown().
        driver.ClosePort(0);
        fresh.SetPort(std::make_unique<CSerialPort>(platform));
        ASSERT_EQ(fresh.OpenPort(&link), 1);
        slave.Refuse(c.missing, c.mostRegisters);
        slave.WithMapping([](modbus_mapping_t &m) {
            for (int i = 0; i < 10; ++i)
                m.tab_registers[i] = static_cast<uint16_t>(0x100 + i);
        });
        // Pass 0 makes the tags known, pass 1 learns from the refusals, and passes 2 and 3 must be
        // steady. The request count of pass 1 is left unchecked, but its good elements must
        // already deliver values.
        for (int pass = 0; pass < 4; ++pass) {
            SCOPED_TRACE("pass " + std::to_string(pass));
            // Served() runs on through all cases, so each pass is measured as a difference.
            const int before = slave.Served();
            for (int element = 1; element <= 10; ++element) {
                int32_t station = kSlaveStation;
                TagAddress tag = MakeTag(3, element, DT_WORD);
                TagValue value{};
                const int32_t result = fresh.ReadTag(&station, &tag, &value);
                if (pass == 0 || c.failing.count(element)) {
                    EXPECT_EQ(result, 0) << element;
                    EXPECT_EQ(fresh.Error().GetCode(0), ERR_READ);
                } else {
                    ASSERT_EQ(result, 1) << element << ": " << fresh.GetLastErrorText();
                    EXPECT_EQ(value.WordValue, 0x100 + element - 1);
                }
            }
            if (pass == 0) {
                EXPECT_EQ(slave.Served(), before) << "the first pass sends nothing";
            } else if (pass >= 2) {
                EXPECT_EQ(slave.Served() - before, c.steadyRequests);
            }
        }
        fresh.ClosePort(0);
        ASSERT_EQ(driver.OpenPort(&link), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Exchanges, ModbusLibmodbusPeer, ::testing::Values(ReplyEnd::Quiet, ReplyEnd::Frame),
                         [](const ::testing::TestParamInfo<ReplyEnd> &info) {
                             return std::string(info.param == ReplyEnd::Frame ? "Framed" : "Quiet");
                         });

} // namespace
