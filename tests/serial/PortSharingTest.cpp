/*
 * Drives several drivers through the sharing of one serial port on a simulated platform, which
 * records the calls made to it and knows which handles are live. Each driver brings its own port
 * object and use record; opening either creates the device handle and publishes it in the link and
 * the table, or takes over the handle already published, and closing drops that use, with the last
 * one releasing handle and event. The drivers of a test share link, settings and table, so the
 * order of opens and closes decides who opens and who releases. The last test follows the line
 * state that stays in the table entry across a close.
 */
#include "serial/PortSharing.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/NumberParamName.h"
#include "tests/serial/support/SimulatedPlatform.h"

namespace {

using Op = SimulatedPlatform::Op;

const std::string kCom1 = SimulatedPlatform::ComName(1);
const std::string kCom2 = SimulatedPlatform::ComName(2);

// What one driver brings to a link: its port object and its use of the table.
struct DriverPort {
    // The drivers are locals of the test bodies, so they are destroyed before the fixture's
    // platform and table, which they work on.
    explicit DriverPort(CommPlatform &platform) : port(platform) {}
    CSerialPort port;
    // Its index names the table entry the driver is counted in: 0 after opening COM1, -1 after an
    // open refused for its port index.
    PortUse use;
};

// Each test starts with an empty table and with COM1 and COM2 attached; another port must be
// attached by the test or its open fails.
class PortSharingTest : public ::testing::Test {
protected:
    PortSharingTest() {
        sim.AttachPort(kCom1);
        sim.AttachPort(kCom2);
        settings.Port = 0;
        settings.BaudIndex = 6;
        settings.EightDataBits = 1;
        settings.TwoStopBits = 0;
        settings.ParityIndex = 2;
        link.Settings = &settings;
    }

    // Held by pointer so that a test can destroy a driver at a chosen moment and check what its
    // destructor touches.
    std::unique_ptr<DriverPort> NewDriver() { return std::make_unique<DriverPort>(sim); }

    // The link is a parameter because two drivers can reach the same port through different links,
    // each with its own settings.
    OpenOutcome Open(DriverPort &driver, CommLink &onLink) {
        return OpenLinkPort(driver.port, table, onLink, driver.use);
    }
    OpenOutcome Open(DriverPort &driver) { return Open(driver, link); }
    // The link is not passed in, so a close cannot clear its PortHandle; the released value stays
    // there until an open or the test replaces it.
    void Close(DriverPort &driver) { CloseLinkPort(driver.port, table, driver.use); }

    SimulatedPlatform sim;
    PortEventTable table;
    // The link points at this object, so a test may change a field after construction and the next
    // open sees it.
    CommSettings settings{};
    CommLink link{};
};

TEST(LineFormatTables, BaudIndexAndParityIndex) {
    // The position is the index: 6 gives 9600, 12 gives 115200 and 14, the last, gives 256000.
    const uint32_t rates[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                              19200, 38400, 56000, 57600, 115200, 128000, 256000};
    for (uint32_t i = 0; i < 15; ++i) {
        EXPECT_EQ(BaudRateForIndex(i), rates[i]) << i;
    }
    // 15 is the first index past the table; the largest values would turn negative or wrap if the
    // bound were checked in a signed type. The answer for them is a rate that the port then
    // refuses.
    for (uint32_t outside : {15u, 16u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        EXPECT_EQ(BaudRateForIndex(outside), 0xFFFFFFFFu) << outside;
    }

    // The index order differs from that of the Windows constants: index 0 is ODDPARITY (1) and
    // index 2 is NOPARITY (0), so an index cannot be passed on as a parity value.
    EXPECT_EQ(ParityForIndex(0), ODDPARITY);
    EXPECT_EQ(ParityForIndex(1), EVENPARITY);
    EXPECT_EQ(ParityForIndex(2), NOPARITY);
    EXPECT_EQ(ParityForIndex(3), MARKPARITY);
    EXPECT_EQ(ParityForIndex(4), SPACEPARITY);
    // The parity index is signed, so the lower bound needs its own check: -1 and -32768 must not
    // be used to look anything up.
    for (int16_t outside : {5, 0x7FFF, -1, -32768}) {
        EXPECT_EQ(ParityForIndex(outside), 0xFF) << outside;
    }
}

// The same port twice: the index from the settings, and the COM number, which is one higher.
struct DeviceCase {
    int16_t port;
    int number;
};

class DeviceNameTest : public PortSharingTest, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(DeviceNameTest, PortIndexZeroIsCom1) {
    const std::string name = SimulatedPlatform::ComName(GetParam().number);
    sim.AttachPort(name);
    settings.Port = GetParam().port;
    auto driver = NewDriver();

    EXPECT_EQ(Open(*driver), OpenOutcome::Opened);
    EXPECT_EQ(sim.Opens().back().name, name);
    EXPECT_TRUE(sim.IsOpen(name));
    // The settings' index also picks the table entry, without the shift by one that the device
    // name needs.
    EXPECT_EQ(table.At(GetParam().port).users, 1u);
    Close(*driver);
}

// One digit, two digits, and COM256, whose index 255 is the last that the table covers.
INSTANTIATE_TEST_SUITE_P(Ports, DeviceNameTest,
                         ::testing::Values(DeviceCase{0, 1}, DeviceCase{9, 10}, DeviceCase{255, 256}));

// The first four fields go into the settings, the last four are what the device control block must
// then hold.
struct FormatCase {
    uint32_t baudIndex;
    int16_t eightDataBits;
    int16_t twoStopBits;
    int16_t parityIndex;
    DWORD baud;
    BYTE byteSize;
    BYTE parity;
    BYTE stopBits;
};

class LineFormatTest : public PortSharingTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(LineFormatTest, OpensConfiguresAndPublishesThePort) {
    const FormatCase &c = GetParam();
    settings.BaudIndex = c.baudIndex;
    settings.EightDataBits = c.eightDataBits;
    settings.TwoStopBits = c.twoStopBits;
    settings.ParityIndex = c.parityIndex;
    auto driver = NewDriver();

    ASSERT_EQ(Open(*driver), OpenOutcome::Opened);

    const DCB dcb = sim.Dcb(kCom1);
    EXPECT_EQ(dcb.BaudRate, c.baud);
    EXPECT_EQ(dcb.ByteSize, c.byteSize);
    EXPECT_EQ(dcb.Parity, c.parity);
    // The parity check flag has to follow the parity type; with a type set but the flag clear,
    // received bytes would not be checked.
    EXPECT_EQ(dcb.fParity, c.parity != NOPARITY ? 1u : 0u);
    EXPECT_EQ(dcb.StopBits, c.stopBits);
    // Request/response traffic: receive events only, DTR and RTS held, reads
    // that return what is there or wait up to 30 ms.
    EXPECT_EQ(sim.EventMask(kCom1), EV_RXCHAR);
    EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
    EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
    EXPECT_EQ(dcb.fOutxCtsFlow, 0u);
    const COMMTIMEOUTS timeouts = sim.Timeouts(kCom1);
    EXPECT_EQ(timeouts.ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 30u);
    EXPECT_EQ(sim.InputQueueSize(kCom1), 2048u);
    EXPECT_EQ(sim.OutputQueueSize(kCom1), 2048u);

    // Handle and event are recorded beside the user count because a driver that takes the port
    // over must end up with both of them.
    EXPECT_NE(link.PortHandle, nullptr);
    EXPECT_EQ(link.PortHandle, driver->port.Handle());
    EXPECT_EQ(table.At(0).handle, driver->port.Handle());
    EXPECT_EQ(table.At(0).event, driver->port.IoEvent());
    EXPECT_EQ(table.At(0).users, 1u);
    EXPECT_EQ(driver->use.index, 0);
    Close(*driver);
}

// The two format switches count as set when they are not zero: 5 and -1 both select 8 data bits, 7
// selects two stop bits. In the third case 0 gives 7 bits.
INSTANTIATE_TEST_SUITE_P(Formats, LineFormatTest,
                         ::testing::Values(FormatCase{6, 1, 0, 2, 9600, 8, NOPARITY, ONESTOPBIT},
                                           FormatCase{6, 1, 0, 0, 9600, 8, ODDPARITY, ONESTOPBIT},
                                           FormatCase{0, 0, 1, 1, 110, 7, EVENPARITY, TWOSTOPBITS},
                                           FormatCase{12, 5, 0, 3, 115200, 8, MARKPARITY, ONESTOPBIT},
                                           FormatCase{14, -1, 7, 4, 256000, 8, SPACEPARITY, TWOSTOPBITS}));

struct RefusedCase {
    uint32_t baudIndex;
    int16_t parityIndex;
};

class RefusedFormatTest : public PortSharingTest, public ::testing::WithParamInterface<RefusedCase> {};

// A refused line format is reported but is no failed open: the handle stays open, published and
// counted, so the driver has to close it like any other.
TEST_P(RefusedFormatTest, IsReportedButThePortIsPublishedAndTakenOverLater) {
    settings.BaudIndex = GetParam().baudIndex;
    settings.ParityIndex = GetParam().parityIndex;
    auto first = NewDriver();

    EXPECT_EQ(Open(*first), OpenOutcome::LineFormatRefused);
    EXPECT_TRUE(sim.IsOpen(kCom1));
    EXPECT_EQ(link.PortHandle, first->port.Handle());
    EXPECT_EQ(table.At(0).users, 1u);
    EXPECT_EQ(sim.EventMask(kCom1), EV_RXCHAR); // the later settings still made
    EXPECT_EQ(sim.Dcb(kCom1).BaudRate, 9600u);  // the format the port had

    // The calls are cleared so that the empty list afterwards proves that a take-over makes no
    // platform call, not even a second try at the refused format.
    auto second = NewDriver();
    sim.ClearCalls();
    EXPECT_EQ(Open(*second), OpenOutcome::TookOver);
    EXPECT_TRUE(sim.Calls().empty());
    EXPECT_EQ(second->port.Handle(), first->port.Handle());
    EXPECT_EQ(sim.Dcb(kCom1).BaudRate, 9600u);
    Close(*second);
    Close(*first);
    EXPECT_EQ(sim.OpenHandleCount(), 0u);
}

// In each case one index is out of range and the other is good, so a refusal can be traced to
// either the rate or the parity.
INSTANTIATE_TEST_SUITE_P(Indices, RefusedFormatTest,
                         ::testing::Values(RefusedCase{15, 2}, RefusedCase{0xFFFFFFFFu, 2}, RefusedCase{6, 5},
                                           RefusedCase{6, -1}));

// The second link asks for 115200 baud with even parity, yet the line stays at 9600 without
// parity: changing it would disturb the driver already talking on it.
TEST_F(PortSharingTest, ATakeOverKeepsTheLineFormatOfTheDriverThatOpened) {
    auto first = NewDriver();
    ASSERT_EQ(Open(*first), OpenOutcome::Opened);

    CommSettings otherSettings = settings;
    otherSettings.BaudIndex = 12;
    otherSettings.ParityIndex = 1;
    CommLink otherLink{};
    otherLink.Settings = &otherSettings;
    // A take-over starts from the handle published in the link, so the second link must carry the
    // first one's value.
    otherLink.PortHandle = link.PortHandle;
    auto second = NewDriver();
    sim.ClearCalls();

    EXPECT_EQ(Open(*second, otherLink), OpenOutcome::TookOver);
    EXPECT_TRUE(sim.Calls().empty());
    EXPECT_EQ(second->port.Handle(), first->port.Handle());
    EXPECT_EQ(second->port.IoEvent(), first->port.IoEvent());
    EXPECT_EQ(sim.Dcb(kCom1).BaudRate, 9600u);
    EXPECT_EQ(sim.Dcb(kCom1).Parity, NOPARITY);
    Close(*first);
    Close(*second);
}

// The user count goes 3, 2, back to 3 when the opener returns, then 2, 1 and 0. The opener has no
// special standing: closing first, it leaves the port to the others.
TEST_F(PortSharingTest, OnlyTheLastUserReleasesThePortAndTheOthersKeepWorking) {
    auto opener = NewDriver();
    auto second = NewDriver();
    auto third = NewDriver();
    ASSERT_EQ(Open(*opener), OpenOutcome::Opened);
    ASSERT_EQ(Open(*second), OpenOutcome::TookOver);
    ASSERT_EQ(Open(*third), OpenOutcome::TookOver);
    EXPECT_EQ(table.At(0).users, 3u);
    // Kept aside because the last close empties the table entry, and the checks after it still
    // need both values.
    const HANDLE handle = link.PortHandle;
    const HANDLE event = table.At(0).event;

    Close(*opener);
    EXPECT_EQ(opener->port.Handle(), nullptr);
    EXPECT_EQ(sim.CallCount(Op::CloseHandle), 0u);
    EXPECT_EQ(table.At(0).users, 2u);
    const uint8_t request[] = {1, 3, 0, 0, 0, 1};
    EXPECT_EQ(second->port.Write(request, sizeof(request), nullptr, nullptr, 100), 0);

    // A later take-over of the still published port counts again.
    ASSERT_EQ(Open(*opener), OpenOutcome::TookOver);
    Close(*second);
    Close(*opener);
    EXPECT_TRUE(sim.IsLiveHandle(handle));
    EXPECT_EQ(third->port.Write(request, sizeof(request), nullptr, nullptr, 100), 0);

    Close(*third);
    EXPECT_FALSE(sim.IsLiveHandle(handle));
    EXPECT_FALSE(sim.IsLiveHandle(event));
    // One close for the port handle and one for its event.
    EXPECT_EQ(sim.CallCount(Op::CloseHandle), 2u);
    EXPECT_EQ(table.At(0).users, 0u);
    EXPECT_EQ(table.At(0).handle, nullptr);
    EXPECT_EQ(sim.ReleasedHandleUses(), 0u);
    EXPECT_EQ(sim.UnknownHandleUses(), 0u);

    // The drivers are destroyed later: nothing is released twice.
    opener.reset();
    second.reset();
    third.reset();
    EXPECT_EQ(sim.ReleasedHandleUses(), 0u);
}

// A handle in the link that is not null proves nothing by itself. Here the table entry has no
// users left, so the second driver opens the device anew and replaces the stale value.
TEST_F(PortSharingTest, AReleasedHandleLeftInTheLinkIsNeverUsedButThePortIsOpenedAgain) {
    auto first = NewDriver();
    ASSERT_EQ(Open(*first), OpenOutcome::Opened);
    const HANDLE released = link.PortHandle;
    Close(*first);
    ASSERT_FALSE(sim.IsLiveHandle(released));
    ASSERT_EQ(link.PortHandle, released); // the host did not clear it

    auto second = NewDriver();
    EXPECT_EQ(Open(*second), OpenOutcome::Opened);
    EXPECT_NE(second->port.Handle(), released);
    EXPECT_EQ(link.PortHandle, second->port.Handle());
    // One creation for each real opening; the take-over that follows must not add a third.
    EXPECT_EQ(sim.CallCount(Op::CreateFileA), 2u);

    // The first driver may open again too, now by taking the new port over.
    EXPECT_EQ(Open(*first), OpenOutcome::TookOver);
    EXPECT_EQ(first->port.Handle(), second->port.Handle());
    EXPECT_EQ(sim.ReleasedHandleUses(), 0u);
    Close(*first);
    Close(*second);
    EXPECT_EQ(sim.OpenHandleCount(), 0u);
}

class PortOutsideTableTest : public PortSharingTest, public ::testing::WithParamInterface<int16_t> {};

// Tried with an empty and with a filled link, since these lead to an opening and to a take-over:
// the index must be refused before either, with the host's value left in place.
TEST_P(PortOutsideTableTest, FailsAndTouchesNothing) {
    settings.Port = GetParam();
    const HANDLE hostValue = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x5A5A));
    auto driver = NewDriver();

    for (HANDLE published : {static_cast<HANDLE>(nullptr), hostValue}) {
        link.PortHandle = published;
        EXPECT_EQ(Open(*driver), OpenOutcome::Failed);
        EXPECT_EQ(link.PortHandle, published);
        EXPECT_EQ(driver->port.Handle(), nullptr);
        EXPECT_EQ(driver->use.index, -1);
    }
    EXPECT_TRUE(sim.Calls().empty());
    // The whole table is searched, so an index that wrapped round into a valid entry would show up
    // too.
    for (int32_t i = 0; i < PortEventTable::kCapacity; ++i) {
        EXPECT_EQ(table.At(i).users, 0u);
        EXPECT_EQ(table.At(i).handle, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Indices, PortOutsideTableTest, ::testing::Values(256, -1, 32767, -32768), NumberParamName());

TEST_F(PortSharingTest, AnOpenThatFailsPublishesNothing) {
    settings.Port = 5; // COM6 does not exist
    auto driver = NewDriver();
    EXPECT_EQ(Open(*driver), OpenOutcome::Failed);
    EXPECT_EQ(link.PortHandle, nullptr);
    EXPECT_EQ(table.At(5).users, 0u);

    settings.Port = 0;
    // Opened on the platform directly with share mode 0, so the device is taken while the table
    // knows of no user: there is nothing to take over, and opening fails.
    const HANDLE otherProgram = sim.CreateFileA(kCom1.c_str(), 0xC0000000u, 0, OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
    EXPECT_EQ(Open(*driver), OpenOutcome::Failed);
    EXPECT_EQ(link.PortHandle, nullptr);
    EXPECT_EQ(table.At(0).users, 0u);
    sim.CloseHandle(otherProgram);
}

// With the link empty there is nothing to take over, and a fresh open would overwrite a handle
// this driver still counts for. The call fails and the old use stays, so a single close still
// releases everything.
TEST_F(PortSharingTest, OpeningAgainWithoutClosingFailsAndKeepsThePort) {
    auto driver = NewDriver();
    ASSERT_EQ(Open(*driver), OpenOutcome::Opened);
    const HANDLE handle = driver->port.Handle();
    link.PortHandle = nullptr; // the host forgot the port

    EXPECT_EQ(Open(*driver), OpenOutcome::Failed);
    EXPECT_EQ(driver->port.Handle(), handle);
    EXPECT_EQ(table.At(0).users, 1u);
    EXPECT_EQ(link.PortHandle, nullptr);
    Close(*driver);
    EXPECT_EQ(sim.OpenHandleCount(), 0u);
}

// The table counts drivers, not calls. If the repeated opens counted, there would be 4 users, and
// the two closes would leave 2 and an open port.
TEST_F(PortSharingTest, ATakeOverOfThePortAlreadyHeldDoesNotCountTwice) {
    auto opener = NewDriver();
    auto other = NewDriver();
    ASSERT_EQ(Open(*opener), OpenOutcome::Opened);
    ASSERT_EQ(Open(*other), OpenOutcome::TookOver);
    sim.ClearCalls();

    EXPECT_EQ(Open(*opener), OpenOutcome::TookOver);
    EXPECT_EQ(Open(*other), OpenOutcome::TookOver);
    EXPECT_EQ(table.At(0).users, 2u);
    EXPECT_TRUE(sim.Calls().empty());

    Close(*opener);
    Close(*other);
    EXPECT_EQ(sim.OpenHandleCount(), 0u);
    EXPECT_EQ(sim.ReleasedHandleUses(), 0u);
}

// A port object holds one handle at a time, so moving to COM1 must first give up the use of COM2,
// with the same last-user rule as an ordinary close.
TEST_F(PortSharingTest, APortObjectHoldingAnotherPortReleasesItBeforeTakingOver) {
    CommSettings com2Settings = settings;
    com2Settings.Port = 1;
    CommLink com2Link{};
    com2Link.Settings = &com2Settings;
    auto com1Opener = NewDriver();
    auto mover = NewDriver();
    ASSERT_EQ(Open(*com1Opener), OpenOutcome::Opened);
    ASSERT_EQ(Open(*mover, com2Link), OpenOutcome::Opened);
    const HANDLE com2Handle = mover->port.Handle();

    EXPECT_EQ(Open(*mover), OpenOutcome::TookOver);
    EXPECT_EQ(mover->port.Handle(), link.PortHandle);
    EXPECT_EQ(mover->use.index, 0);
    EXPECT_EQ(table.At(0).users, 2u);
    // It was the only user of COM2, so COM2 is released, not leaked.
    EXPECT_FALSE(sim.IsOpen(kCom2));
    EXPECT_FALSE(sim.IsLiveHandle(com2Handle));
    EXPECT_EQ(table.At(1).users, 0u);

    // A driver still on COM2's link opens it anew.
    auto com2User = NewDriver();
    EXPECT_EQ(Open(*com2User, com2Link), OpenOutcome::Opened);

    Close(*mover);
    Close(*com1Opener);
    Close(*com2User);
    EXPECT_EQ(sim.OpenHandleCount(), 0u);
    EXPECT_EQ(sim.ReleasedHandleUses(), 0u);
}

// These ports were opened without the table, so no entry counts them, and yet their handles must
// not leak. The second direct open of COM2 can succeed just because the take-over released the
// first.
TEST_F(PortSharingTest, APortObjectThatOpenedOnItsOwnIsReleasedOnTakeOverAndOnClose) {
    auto opener = NewDriver();
    ASSERT_EQ(Open(*opener), OpenOutcome::Opened);
    auto own = NewDriver();
    ASSERT_EQ(own->port.Open(kCom2.c_str(), 2048, 2048), 0);

    EXPECT_EQ(Open(*own), OpenOutcome::TookOver);
    EXPECT_FALSE(sim.IsOpen(kCom2));

    auto another = NewDriver();
    ASSERT_EQ(another->port.Open(kCom2.c_str(), 2048, 2048), 0);
    Close(*another);
    EXPECT_FALSE(sim.IsOpen(kCom2));
    Close(*own);
    Close(*opener);
    EXPECT_EQ(sim.OpenHandleCount(), 0u);
}

// The other users of a shared port still wait for received bytes on it: only
// its last user changes the event mask, then closes it.
TEST_F(PortSharingTest, OnlyTheLastUserResetsTheEventMask) {
    // Closing a driver that never opened anything has no entry to count down and must not reach
    // the platform.
    auto never = NewDriver();
    Close(*never);
    EXPECT_TRUE(sim.Calls().empty());

    auto opener = NewDriver();
    auto other = NewDriver();
    ASSERT_EQ(Open(*opener), OpenOutcome::Opened);
    ASSERT_EQ(Open(*other), OpenOutcome::TookOver);
    sim.ClearCalls();
    Close(*other);
    EXPECT_EQ(sim.CallCount(Op::SetCommMask), 0u);
    EXPECT_EQ(sim.EventMask(kCom1), static_cast<DWORD>(EV_RXCHAR));
    // A repeated close by the same driver must change nothing. If it counted down again, the entry
    // would reach 0 while the opener still uses the port.
    Close(*other);
    Close(*opener);
    Close(*opener);
    EXPECT_EQ(sim.CallCount(Op::SetCommMask), 1u);
    EXPECT_EQ(sim.CallCount(Op::CloseHandle), 2u);
    EXPECT_EQ(sim.ReleasedHandleUses(), 0u);
}

// The port index comes from the settings, so without them the open has to stop before any platform
// call.
TEST_F(PortSharingTest, ALinkWithoutSettingsFails) {
    link.Settings = nullptr;
    auto driver = NewDriver();
    EXPECT_EQ(Open(*driver), OpenOutcome::Failed);
    EXPECT_TRUE(sim.Calls().empty());
}

// The tests above use tables of their own, so their counts cannot leak into this process-wide one.
TEST(PortEventTableTest, TheProcessTableIsOneAndCoversEveryHostPortIndex) {
    EXPECT_EQ(&PortEventTable::Process(), &PortEventTable::Process());
    EXPECT_TRUE(PortEventTable::Process().Covers(0));
    EXPECT_TRUE(PortEventTable::Process().Covers(255));
    EXPECT_FALSE(PortEventTable::Process().Covers(256));
    EXPECT_FALSE(PortEventTable::Process().Covers(-1));
}

} // namespace

namespace {

// Gives the same delay for any port index, so a 7 found in a line state shows that this source was
// asked.
PortOptions DelayedOptions(int32_t) {
    PortOptions options;
    options.interRequestDelayMs = 7;
    return options;
}

// A late answer to a request that failed before the port was closed may
// still come after it is opened again: the need to recover outlives the
// close, while the options are the new opener's.
TEST(PortSharingLineState, TheNeedToRecoverOutlivesACloseAndTheOptionsAreTheOpenersOwn) {
    // Platform and table are declared before the port, so they are destroyed after it.
    SimulatedPlatform sim;
    sim.AttachPort(SimulatedPlatform::ComName(1));
    PortEventTable table;
    CommSettings settings{};
    settings.BaudIndex = 6;
    settings.EightDataBits = 1;
    settings.ParityIndex = 2;
    CommLink link{};
    link.Settings = &settings;
    CSerialPort port(sim);
    PortUse use;
    ASSERT_EQ(OpenLinkPort(port, table, link, use), OpenOutcome::Opened);
    // The pointer leads into the shared table entry, so what is written through it stays there
    // after this use has ended. It is fetched again after the second open.
    LineState *state = SharedLineState(table, use);
    ASSERT_NE(state, nullptr);
    state->pending = true;
    state->guardMs = 250;
    CloseLinkPort(port, table, use);
    link.PortHandle = nullptr;

    // The source is in place just for the second open. The delay of 7 must therefore come from
    // that open, while the pending flag and the 250 ms can only be left from before the close.
    SetPortOptionsSource(&DelayedOptions);
    ASSERT_EQ(OpenLinkPort(port, table, link, use), OpenOutcome::Opened);
    SetPortOptionsSource(nullptr);
    state = SharedLineState(table, use);
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(state->pending);
    EXPECT_EQ(state->guardMs, 250u);
    EXPECT_EQ(state->options.interRequestDelayMs, 7u);
    CloseLinkPort(port, table, use);
}

} // namespace
