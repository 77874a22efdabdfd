/*
 * Drives CSerialPort against a simulated platform, so handles, queues, port settings and the clock
 * can be checked without hardware. A common fixture owns the simulator and one port object built
 * on it. Tests either call the port and inspect the simulator, or change the simulator and look at
 * what the port reports. Case tables feed fixtures derived from the common one, for failed opens,
 * calls on a closed port, modes, time-outs and probing. OpenPort clears the recorded calls, so
 * counts checked after it leave out those made while opening. An injected fault hits the n-th call
 * of an operation counted from the injection.
 */
#include "serial/CSerialPort.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/serial/support/SimulatedPlatform.h"

namespace {

using Op = SimulatedPlatform::Op;

// The case tables spell this device out as a literal, so both spellings have to name the same
// port.
const std::string kCom1 = SimulatedPlatform::ComName(1);
// The HRESULT 0x80070057 becomes -2147024809 as a signed value. Refused modes report this, while
// platform failures report small positive Win32 codes.
const int32_t kBadMode = static_cast<int32_t>(E_INVALIDARG);
constexpr DWORD kInjected = SimulatedPlatform::kInjectedError;

// Each test gets a fresh simulator and port object, so queued bytes, faults and handles do not
// carry over between tests.
class SerialPortTest : public ::testing::Test {
protected:
    // Only this port exists. Any other name, such as COM9 or COM2 in the tables, is reported as
    // not found.
    SerialPortTest() { sim.AttachPort(kCom1); }

    // ASSERT_EQ needs a void function, and a failure there leaves this helper only, not the test
    // that called it.
    void OpenPort() {
        ASSERT_EQ(port.Open(kCom1.c_str(), 2048, 2048), 0);
        sim.ClearCalls();
    }

    // Declared before the port because members are destroyed in reverse order: the port's
    // destructor closes its handles through the simulator, which must still exist then.
    SimulatedPlatform sim;
    CSerialPort port{sim};
};

TEST_F(SerialPortTest, OpenConfiguresTheDefaultsThroughItsOwnSettings) {
    // Queued before the open, so that the empty queue checked at the end shows that opening
    // discards old input.
    sim.QueueBytes(kCom1, {1, 2, 3});

    // The two sizes differ so that swapping the input and output queue would be noticed.
    ASSERT_EQ(port.Open(kCom1.c_str(), 4096, 1024), 0);

    const auto &open = sim.Opens().back();
    EXPECT_EQ(open.name, kCom1);
    EXPECT_EQ(open.access, 0xC0000000u);
    EXPECT_EQ(open.shareMode, 0u);
    // These are the values of OPEN_EXISTING and FILE_FLAG_OVERLAPPED, which the HeldElsewhere case
    // passes by name. Overlapped mode is what lets a request stay pending while the caller waits
    // with a limit.
    EXPECT_EQ(open.creation, 3u);
    EXPECT_EQ(open.flags, 0x40000000u);
    EXPECT_EQ(sim.InputQueueSize(kCom1), 4096u);
    EXPECT_EQ(sim.OutputQueueSize(kCom1), 1024u);
    // The nine lowest event bits, EV_RXCHAR through EV_RING. EV_RXFLAG is among them, which
    // matters to the event character test.
    EXPECT_EQ(sim.EventMask(kCom1), 0x01FFu);

    const DCB dcb = sim.Dcb(kCom1);
    EXPECT_EQ(dcb.BaudRate, 9600u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.fParity, 0u);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    EXPECT_EQ(dcb.fOutxCtsFlow, 0u);
    EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE));
    EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE));
    EXPECT_EQ(dcb.fOutX, 0u);
    EXPECT_EQ(dcb.fInX, 0u);
    // Fields the module does not set keep what the port had.
    EXPECT_EQ(dcb.fBinary, 1u);
    EXPECT_EQ(dcb.fTXContinueOnXoff, 1u);
    EXPECT_EQ(dcb.XonLim, 512);
    EXPECT_EQ(dcb.XonChar, 0x11);
    EXPECT_EQ(dcb.EofChar, 0x1A);

    const COMMTIMEOUTS timeouts = sim.Timeouts(kCom1);
    // MAXDWORD with two zero totals makes a read return at once with whatever is already buffered.
    // It is the same triple that read mode 0 sets.
    EXPECT_EQ(timeouts.ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 0u);
    // ReadTimeoutModeTest expects the same two write values after each mode, since choosing a read
    // mode must leave them alone.
    EXPECT_EQ(timeouts.WriteTotalTimeoutMultiplier, 7u);
    EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 500u);

    // Opening uses all four purge flags, so it also aborts pending requests. Purge itself, tested
    // further down, uses 0x000C, which only clears the two queues.
    EXPECT_EQ(sim.LastPurge(kCom1), 0x000Fu);
    EXPECT_EQ(sim.BytesWaiting(kCom1), 0u);

    EXPECT_EQ(sim.OpenHandleCount(), 2u); // the port and its own event
}

// The refusal comes before any platform call, so neither the handle nor the settings of the open
// port can be disturbed.
TEST_F(SerialPortTest, OpenOnAnOpenObjectFailsAndKeepsThePort) {
    OpenPort();
    const HANDLE first = port.Handle();

    EXPECT_EQ(port.Open(kCom1.c_str(), 2048, 2048), 1247);

    EXPECT_EQ(port.Handle(), first);
    EXPECT_TRUE(sim.Calls().empty());
    EXPECT_EQ(port.GetBaudRate(), 9600);
}

struct OpenFailureCase {
    const char *name;
    // Runs before Open, when the fixture has already attached COM1. It can take the port or plant
    // a fault.
    std::function<void(SimulatedPlatform &)> arrange;
    const char *device;
    int32_t code;
    size_t handlesLeft; // the other program's
};

class OpenFailureTest : public SerialPortTest, public ::testing::WithParamInterface<OpenFailureCase> {};

TEST_P(OpenFailureTest, LeavesTheObjectClosedAndReleasesWhatItOpened) {
    GetParam().arrange(sim);

    EXPECT_EQ(port.Open(GetParam().device, 2048, 2048), GetParam().code);

    EXPECT_EQ(port.LastError(), GetParam().code);
    // A closed object holds null, not INVALID_HANDLE_VALUE, even when CreateFileA itself was what
    // failed.
    EXPECT_EQ(port.Handle(), nullptr);
    EXPECT_EQ(port.IoEvent(), nullptr);
    EXPECT_EQ(sim.OpenHandleCount(), GetParam().handlesLeft);
    // Has to come after the LastError check, because this call replaces the stored code with
    // ERROR_INVALID_HANDLE.
    EXPECT_EQ(port.SetEventMask(1), ERROR_INVALID_HANDLE);
}

// The later cases fail once opening is under way, at the event or at the queue sizes. Expecting no
// handles there shows that whatever had been obtained was given back.
INSTANTIATE_TEST_SUITE_P(
    Steps, OpenFailureTest,
    ::testing::Values(
        OpenFailureCase{"NoSuchDevice", [](SimulatedPlatform &) {}, "\\\\.\\COM9", ERROR_FILE_NOT_FOUND, 0},
        OpenFailureCase{"HeldElsewhere",
                        [](SimulatedPlatform &sim) {
                            // The handle is deliberately not kept: it plays another program
                            // holding the port with share mode 0. The second open is then denied,
                            // and one handle remains counted.
                            sim.CreateFileA(kCom1.c_str(), 0xC0000000u, 0, OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
                        },
                        "\\\\.\\COM1", ERROR_ACCESS_DENIED, 1},
        OpenFailureCase{"DeniedByPlatform",
                        [](SimulatedPlatform &sim) { sim.InjectFault(Op::CreateFileA, 1, ERROR_ACCESS_DENIED); },
                        "\\\\.\\COM1", ERROR_ACCESS_DENIED, 0},
        OpenFailureCase{"NoEvent", [](SimulatedPlatform &sim) { sim.InjectFault(Op::CreateEventA, 1, 1450); },
                        "\\\\.\\COM1", 1450, 0},
        OpenFailureCase{"QueueSizesRefused",
                        [](SimulatedPlatform &sim) { sim.InjectFault(Op::SetupComm, 1, ERROR_INVALID_PARAMETER); },
                        "\\\\.\\COM1", ERROR_INVALID_PARAMETER, 0}),
    [](const ::testing::TestParamInfo<OpenFailureCase> &info) { return std::string(info.param.name); });

// A refused default setting does not undo the open. The result is the code of the flow control
// step, so a failed line format before it is hidden by that step's success. A caller that gets a
// nonzero code here still has an open port to close.
TEST_F(SerialPortTest, OpenReportsOnlyTheLastDefaultSettingAndStaysOpen) {
    // Calls of SetCommState in Open: 1 line format, 2 flow control.
    sim.InjectFault(Op::SetCommState, 1, kInjected);
    EXPECT_EQ(port.Open(kCom1.c_str(), 2048, 2048), 0);
    EXPECT_NE(port.Handle(), nullptr);

    // Needed before the second half, since Open on an open object would fail with 1247 and never
    // reach SetCommState.
    port.Close();
    // The two calls made by the first open are not counted, so this hits the flow control step of
    // the next one.
    sim.InjectFault(Op::SetCommState, 2, kInjected);
    EXPECT_EQ(port.Open(kCom1.c_str(), 2048, 2048), static_cast<int32_t>(kInjected));
    EXPECT_NE(port.Handle(), nullptr);
    EXPECT_TRUE(sim.IsOpen(kCom1));
}

TEST_F(SerialPortTest, CloseReleasesEventAndHandleAndMayBeRepeated) {
    OpenPort();
    const HANDLE handle = port.Handle();
    const HANDLE event = port.IoEvent();

    EXPECT_EQ(port.Close(), 0);
    EXPECT_FALSE(sim.IsLiveHandle(handle));
    EXPECT_FALSE(sim.IsLiveHandle(event));
    sim.ClearCalls();
    // The second call must not reach the platform: Windows may give a released handle value to
    // something else, which a repeated close would then hit.
    EXPECT_EQ(port.Close(), 0);
    EXPECT_TRUE(sim.Calls().empty());
    EXPECT_EQ(sim.ReleasedHandleUses(), 0u);
}

TEST_F(SerialPortTest, DestructorClosesAPortStillOpen) {
    {
        // A separate object in its own block, because the fixture's port is destroyed only after
        // the test body and its checks have run.
        CSerialPort scoped(sim);
        ASSERT_EQ(scoped.Open(kCom1.c_str(), 2048, 2048), 0);
        EXPECT_EQ(sim.OpenHandleCount(), 2u);
    }
    EXPECT_EQ(sim.OpenHandleCount(), 0u);
    EXPECT_FALSE(sim.IsOpen(kCom1));
}

struct NeedsPortCase {
    const char *name;
    // The wide result holds both signed codes and unsigned masks without changing their value.
    std::function<int64_t(CSerialPort &)> call;
    // Operations return the code 6, ERROR_INVALID_HANDLE. Getters for which 0 is a valid setting
    // return -1, while masks, characters and line states return 0.
    int64_t failure;
};

class NeedsPortTest : public SerialPortTest, public ::testing::WithParamInterface<NeedsPortCase> {};

// Nothing opens the port here. A getter that fails with 0 looks like one that found nothing, so
// LastError is what tells the two apart.
TEST_P(NeedsPortTest, FailsWithInvalidHandleWithoutAskingThePlatform) {
    EXPECT_EQ(GetParam().call(port), GetParam().failure);
    EXPECT_EQ(port.LastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(sim.Calls().empty());
}

// At namespace scope so that the lambdas below can use it without a capture. Its content does not
// matter, as no request gets as far as the platform.
uint8_t buffer[16];

INSTANTIATE_TEST_SUITE_P(
    Operations, NeedsPortTest,
    ::testing::Values(NeedsPortCase{"SetLineFormat", [](CSerialPort &p) { return p.SetLineFormat(9600, 8, 0, 0); }, 6},
                      NeedsPortCase{"SetEventChar", [](CSerialPort &p) { return p.SetEventChar('\r', 1); }, 6},
                      NeedsPortCase{"SetEventMask", [](CSerialPort &p) { return p.SetEventMask(1); }, 6},
                      NeedsPortCase{"WaitForEvent", [](CSerialPort &p) { return p.WaitForEvent(nullptr, 10); }, 6},
                      NeedsPortCase{"SetFlowControl", [](CSerialPort &p) { return p.SetFlowControl(0); }, 6},
                      NeedsPortCase{"SetReadTimeoutMode", [](CSerialPort &p) { return p.SetReadTimeoutMode(0); }, 6},
                      NeedsPortCase{"GetBaudRate", [](CSerialPort &p) { return p.GetBaudRate(); }, -1},
                      NeedsPortCase{"GetDataBits", [](CSerialPort &p) { return p.GetDataBits(); }, -1},
                      NeedsPortCase{"GetParity", [](CSerialPort &p) { return p.GetParity(); }, -1},
                      NeedsPortCase{"GetStopBits", [](CSerialPort &p) { return p.GetStopBits(); }, -1},
                      NeedsPortCase{"GetFlowControl", [](CSerialPort &p) { return p.GetFlowControl(); }, -1},
                      NeedsPortCase{"GetEventMask", [](CSerialPort &p) { return p.GetEventMask(); }, 0},
                      NeedsPortCase{"GetEventChar", [](CSerialPort &p) { return p.GetEventChar(); }, 0},
                      NeedsPortCase{"WriteText",
                                    [](CSerialPort &p) {
                                        // Starts nonzero to show that the count is cleared even on
                                        // this early failure. If it were not, -100 would be
                                        // returned, which matches no expected code. The Write and
                                        // Read cases work the same way.
                                        uint32_t written = 77;
                                        const int32_t code = p.WriteText("AB", &written, nullptr, 10);
                                        return written == 0 ? code : -100;
                                    },
                                    6},
                      NeedsPortCase{"Write",
                                    [](CSerialPort &p) {
                                        uint32_t written = 77;
                                        const int32_t code = p.Write(buffer, 4, &written, nullptr, 10);
                                        return written == 0 ? code : -100;
                                    },
                                    6},
                      NeedsPortCase{"Read",
                                    [](CSerialPort &p) {
                                        uint32_t read = 77;
                                        const int32_t code = p.Read(buffer, 4, &read, nullptr, 10);
                                        return read == 0 ? code : -100;
                                    },
                                    6},
                      NeedsPortCase{"Purge", [](CSerialPort &p) { return p.Purge(); }, 6},
                      NeedsPortCase{"GetLineErrors", [](CSerialPort &p) { return p.GetLineErrors(); }, 0},
                      NeedsPortCase{"GetCTS", [](CSerialPort &p) { return p.GetCTS(); }, 0},
                      NeedsPortCase{"GetCarrierDetect", [](CSerialPort &p) { return p.GetCarrierDetect(); }, 0}),
    [](const ::testing::TestParamInfo<NeedsPortCase> &info) { return std::string(info.param.name); });

// The mode read back is listed separately because it is not always the mode that was set.
struct FlowCase {
    int32_t mode;
    DWORD cts, dsr, dtr, rts;
    int32_t readBack;
};

class FlowControlTest : public SerialPortTest, public ::testing::WithParamInterface<FlowCase> {};

TEST_P(FlowControlTest, SetsTheHandshakeFieldsAndReadsBack) {
    OpenPort();
    const FlowCase &c = GetParam();
    ASSERT_EQ(port.SetFlowControl(c.mode), 0);

    const DCB dcb = sim.Dcb(kCom1);
    EXPECT_EQ(dcb.fOutxCtsFlow, c.cts);
    EXPECT_EQ(dcb.fOutxDsrFlow, c.dsr);
    EXPECT_EQ(dcb.fDtrControl, c.dtr);
    EXPECT_EQ(dcb.fRtsControl, c.rts);
    EXPECT_EQ(dcb.fOutX, 0u);
    EXPECT_EQ(dcb.fInX, 0u);
    EXPECT_EQ(dcb.BaudRate, 9600u);
    EXPECT_EQ(port.GetFlowControl(), c.readBack);
}

// Mode 2 holds DTR and RTS enabled without any handshake, so it reads back as 0. GetFlowControl
// keeps the answer 2 for XON/XOFF, as the next test shows.
INSTANTIATE_TEST_SUITE_P(Modes, FlowControlTest,
                         ::testing::Values(FlowCase{0, 0, 0, DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE, 0},
                                           FlowCase{1, 1, 1, DTR_CONTROL_HANDSHAKE, RTS_CONTROL_HANDSHAKE, 1},
                                           FlowCase{2, 0, 0, DTR_CONTROL_ENABLE, RTS_CONTROL_ENABLE, 0}));

// The fields are set through the simulator because no mode of SetFlowControl turns XON/XOFF on.
// Both directions give 2, and output alone gives 0.
TEST_F(SerialPortTest, FlowControlReadsXonXoffInBothDirectionsAsTwo) {
    OpenPort();
    DCB dcb = sim.Dcb(kCom1);
    dcb.fOutX = 1;
    dcb.fInX = 1;
    sim.SetDcb(kCom1, dcb);
    EXPECT_EQ(port.GetFlowControl(), 2);
    dcb.fInX = 0;
    sim.SetDcb(kCom1, dcb);
    EXPECT_EQ(port.GetFlowControl(), 0);
}

struct ReadModeCase {
    int32_t mode;
    DWORD interval, multiplier, constant;
};

class ReadTimeoutModeTest : public SerialPortTest, public ::testing::WithParamInterface<ReadModeCase> {};

TEST_P(ReadTimeoutModeTest, SetsTheReadFieldsAndKeepsTheWriteFields) {
    OpenPort();
    const ReadModeCase &c = GetParam();
    ASSERT_EQ(port.SetReadTimeoutMode(c.mode), 0);

    const COMMTIMEOUTS t = sim.Timeouts(kCom1);
    EXPECT_EQ(t.ReadIntervalTimeout, c.interval);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, c.multiplier);
    EXPECT_EQ(t.ReadTotalTimeoutConstant, c.constant);
    EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 7u);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 500u);
}

// Mode 0 returns at once with what is buffered, mode 1 has no read time-out and waits for the full
// count, and mode 2 limits the wait to 30 ms.
INSTANTIATE_TEST_SUITE_P(Modes, ReadTimeoutModeTest,
                         ::testing::Values(ReadModeCase{0, MAXDWORD, 0, 0}, ReadModeCase{1, 0, 0, 0},
                                           ReadModeCase{2, MAXDWORD, 0, 30}));

TEST_F(SerialPortTest, UnknownModesAreRefusedWithoutChangingThePort) {
    OpenPort();
    const DCB dcbBefore = sim.Dcb(kCom1);
    const COMMTIMEOUTS timeoutsBefore = sim.Timeouts(kCom1);

    // The nearest values outside the valid range 0 to 2, one on each side.
    for (int32_t mode : {3, -1}) {
        EXPECT_EQ(port.SetFlowControl(mode), kBadMode);
        EXPECT_EQ(port.SetReadTimeoutMode(mode), kBadMode);
        EXPECT_EQ(port.LastError(), kBadMode);
    }
    // A mode is checked before anything is written, so no set call is made at all, not even one
    // that writes the old values back.
    EXPECT_EQ(sim.CallCount(Op::SetCommState), 0u);
    EXPECT_EQ(sim.CallCount(Op::SetCommTimeouts), 0u);
    const DCB dcbAfter = sim.Dcb(kCom1);
    EXPECT_EQ(std::memcmp(&dcbBefore, &dcbAfter, sizeof(DCB)), 0);
    EXPECT_EQ(sim.Timeouts(kCom1).ReadIntervalTimeout, timeoutsBefore.ReadIntervalTimeout);
}

// Values wider than a byte are cut, not refused, and the parity flag is taken from the argument
// before it is cut.
TEST_F(SerialPortTest, LineFormatStoresLowBytesAndParityFlagFollowsTheArgument) {
    OpenPort();
    // Each value differs from the default 9600, 8, none, one, so a field that was skipped would
    // show.
    ASSERT_EQ(port.SetLineFormat(19200, 7, EVENPARITY, TWOSTOPBITS), 0);
    EXPECT_EQ(port.GetBaudRate(), 19200);
    EXPECT_EQ(port.GetDataBits(), 7);
    EXPECT_EQ(port.GetParity(), EVENPARITY);
    EXPECT_EQ(port.GetStopBits(), TWOSTOPBITS);
    EXPECT_EQ(sim.Dcb(kCom1).fParity, 1u);

    // 0x108 keeps its low byte 8; parity 0x100 has the low byte 0 but is nonzero.
    ASSERT_EQ(port.SetLineFormat(9600, 0x108, 0x100, 0), 0);
    EXPECT_EQ(sim.Dcb(kCom1).ByteSize, 8);
    EXPECT_EQ(sim.Dcb(kCom1).Parity, 0);
    EXPECT_EQ(sim.Dcb(kCom1).fParity, 1u);
}

TEST_F(SerialPortTest, ARefusedLineFormatReportsThePlatformCode) {
    OpenPort();
    EXPECT_EQ(port.SetLineFormat(0xFFFFFFFFu, 8, 0, 0), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(port.SetLineFormat(9600, 8, 0xFF, 0), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(port.GetBaudRate(), 9600);

    // SetLineFormat changes a DCB it has just read, so without the read there is nothing sound to
    // write. The two set calls counted below are those of the two refused formats above.
    sim.InjectFault(Op::GetCommState, 1, kInjected);
    EXPECT_EQ(port.SetLineFormat(9600, 8, 0, 0), static_cast<int32_t>(kInjected));
    EXPECT_EQ(sim.CallCount(Op::SetCommState), 2u); // none after the failed read
}

// SetLineFormat raises fParity for any nonzero parity, so this combination has to be planted in
// the simulator. The stored parity counts only while the flag is on.
TEST_F(SerialPortTest, ParityReadsAsNoneWhileCheckingIsOff) {
    OpenPort();
    DCB dcb = sim.Dcb(kCom1);
    dcb.Parity = EVENPARITY;
    dcb.fParity = 0;
    sim.SetDcb(kCom1, dcb);
    EXPECT_EQ(port.GetParity(), NOPARITY);
    dcb.fParity = 1;
    sim.SetDcb(kCom1, dcb);
    EXPECT_EQ(port.GetParity(), EVENPARITY);
}

TEST_F(SerialPortTest, EventCharacterAddsTheFlagEventOnlyWhenAsked) {
    OpenPort();
    // Narrows the mask first. The default 0x01FF already contains EV_RXFLAG, and adding it would
    // then leave no trace.
    ASSERT_EQ(port.SetEventMask(EV_RXCHAR), 0);
    ASSERT_EQ(port.SetEventChar('\r', 0), 0);
    EXPECT_EQ(port.GetEventChar(), '\r');
    EXPECT_EQ(port.GetEventMask(), EV_RXCHAR);

    ASSERT_EQ(port.SetEventChar('\n', 1), 0);
    EXPECT_EQ(port.GetEventChar(), '\n');
    EXPECT_EQ(port.GetEventMask(), EV_RXCHAR | EV_RXFLAG);
}

// The character is stored before the mask is read. When that read fails, writing EV_RXFLAG alone
// would drop EV_RXCHAR and EV_CTS, so the mask stays as it was. The call reports an error although
// the new character is already in effect.
TEST_F(SerialPortTest, EventCharacterKeepsTheMaskWhenItCannotBeRead) {
    OpenPort();
    ASSERT_EQ(port.SetEventMask(EV_RXCHAR | EV_CTS), 0);
    sim.InjectFault(Op::GetCommMask, 1, kInjected);
    EXPECT_EQ(port.SetEventChar('\n', 1), static_cast<int32_t>(kInjected));
    EXPECT_EQ(sim.EventMask(kCom1), EV_RXCHAR | EV_CTS);
    EXPECT_EQ(sim.Dcb(kCom1).EvtChar, '\n');
}

TEST_F(SerialPortTest, WriteWithoutCountPointerAndWriteTextMeasureTheText) {
    OpenPort();
    // The zero in the middle shows that Write goes by the given length and does not stop at a
    // terminator.
    const uint8_t data[] = {0x01, 0x00, 0x02};
    EXPECT_EQ(port.Write(data, 3, nullptr, nullptr, 100), 0);
    uint32_t written = 99;
    // An empty text is still issued as a write, which leaves the empty second frame, and the count
    // is set to 0 from its earlier 99.
    EXPECT_EQ(port.WriteText("", &written, nullptr, 100), 0);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(port.WriteText("AB", &written, nullptr, 100), 0);
    EXPECT_EQ(written, 2u);

    const auto &frames = sim.Frames(kCom1);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].bytes, (std::vector<uint8_t>{0x01, 0x00, 0x02}));
    EXPECT_TRUE(frames[1].bytes.empty());
    EXPECT_EQ(frames[2].bytes, (std::vector<uint8_t>{'A', 'B'}));
}

// The caller's event is signalled even when the request ends within the call, so a caller can wait
// on it without knowing whether the request was pending.
TEST_F(SerialPortTest, ARequestFinishedAtOnceSignalsTheCallersEvent) {
    OpenPort();
    const HANDLE callerEvent = sim.CreateEventA(TRUE, FALSE);
    OVERLAPPED block{};
    block.hEvent = callerEvent;
    uint32_t written = 0;
    const uint8_t data[] = {7, 8};

    EXPECT_EQ(port.Write(data, 2, &written, &block, 100), 0);
    EXPECT_EQ(written, 2u);
    EXPECT_TRUE(sim.IsEventSignalled(callerEvent));
    sim.CloseHandle(callerEvent);
}

// A caller who passes a block does the waiting. The block, its event and the data buffer must stay
// alive until the request has ended.
TEST_F(SerialPortTest, APendingRequestOnTheCallersBlockIsHandedBack) {
    OpenPort();
    ASSERT_EQ(port.SetReadTimeoutMode(1), 0); // wait for the whole count
    const HANDLE callerEvent = sim.CreateEventA(TRUE, FALSE);
    OVERLAPPED block{};
    block.hEvent = callerEvent;
    uint8_t data[4] = {};
    uint32_t read = 55;
    // The first byte comes after 40 ms and the others 5 ms apart, so the fourth arrives at 40 + 3
    // * 5 = 55 ms.
    sim.ScheduleBytes(kCom1, sim.Now() + 40, {1, 2, 3, 4}, 5);
    const uint64_t start = sim.Now();

    // Success with a count of 0 means only that the request was started. The limit of 10 ms is not
    // applied, as the unchanged clock shows.
    EXPECT_EQ(port.Read(data, 4, &read, &block, 10), 0);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(sim.Now(), start);
    EXPECT_EQ(sim.PendingRequests(), 1u);

    EXPECT_EQ(sim.WaitForSingleObject(callerEvent, 1000), WAIT_OBJECT_0);
    EXPECT_EQ(sim.Now(), start + 55);
    DWORD count = 0;
    EXPECT_TRUE(sim.GetOverlappedResult(port.Handle(), &block, &count, FALSE));
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(data[3], 4);
    sim.CloseHandle(callerEvent);
}

// With INFINITE as the limit, only the port's own time-outs can end these reads.
TEST_F(SerialPortTest, AReadOnTheOwnEventEndsByThePortsReadTimeouts) {
    OpenPort();
    ASSERT_EQ(port.SetReadTimeoutMode(2), 0);
    uint8_t data[10] = {};
    uint32_t read = 0;

    // Nothing there: the read waits for the first byte and takes what came.
    sim.ScheduleBytes(kCom1, sim.Now() + 12, {0xAA, 0xBB});
    uint64_t start = sim.Now();
    EXPECT_EQ(port.Read(data, 10, &read, nullptr, INFINITE), 0);
    EXPECT_EQ(read, 2u);
    EXPECT_EQ(sim.Now(), start + 12);
    EXPECT_EQ(sim.CallCount(Op::GetOverlappedResult), 1u);

    // Nothing comes: it ends empty after 30 ms.
    start = sim.Now();
    // Running into the port's time-out counts as success with no bytes, not as ERROR_TIMEOUT, so
    // callers must look at the count.
    EXPECT_EQ(port.Read(data, 10, &read, nullptr, INFINITE), 0);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(sim.Now(), start + 30);
    EXPECT_EQ(sim.PendingRequests(), 0u);
}

enum class OwnRequest { Write, Read, WaitForEvent };

class OwnTimeoutTest : public SerialPortTest, public ::testing::WithParamInterface<OwnRequest> {};

// Until a cancelled request has really ended, the platform may still use its block and buffer, so
// returning earlier would leave both exposed to late writes. The time shows the wait: 200 ms for
// the limit and 3 ms for the cancel make 203.
TEST_P(OwnTimeoutTest, CancelsAndWaitsForTheCancelledRequestBeforeReportingTimeout) {
    OpenPort();
    const OwnRequest kind = GetParam();
    const Op issue = kind == OwnRequest::Write  ? Op::WriteFile
                     : kind == OwnRequest::Read ? Op::ReadFile
                                                : Op::WaitCommEvent;
    sim.InjectFault(issue, 1, SimulatedPlatform::kPendForever);
    sim.SetCancelDelay(3);
    const uint64_t start = sim.Now();
    uint8_t data[4] = {1, 2, 3, 4};
    uint32_t count = 77;

    int32_t code = 0;
    switch (kind) {
    case OwnRequest::Write:
        code = port.Write(data, 4, &count, nullptr, 200);
        break;
    case OwnRequest::Read:
        code = port.Read(data, 4, &count, nullptr, 200);
        break;
    case OwnRequest::WaitForEvent:
        // WaitForEvent reports no count, so the starting 77 is cleared by hand to pass the check
        // shared by all three kinds.
        count = 0;
        code = port.WaitForEvent(nullptr, 200);
        break;
    }

    EXPECT_EQ(code, ERROR_TIMEOUT);
    EXPECT_EQ(port.LastError(), ERROR_TIMEOUT);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(sim.Now(), start + 203);
    EXPECT_EQ(sim.PendingRequests(), 0u);       // nothing left that uses the block
    EXPECT_EQ(sim.CallCount(Op::CancelIo), 1u); // ended by cancelling, and the 3 ms of the cancel waited
    EXPECT_TRUE(sim.Frames(kCom1).empty());
}

INSTANTIATE_TEST_SUITE_P(Requests, OwnTimeoutTest,
                         ::testing::Values(OwnRequest::Write, OwnRequest::Read, OwnRequest::WaitForEvent));

// A request that fails at once, rather than staying pending, is not waited for. The count is still
// set to 0.
TEST_F(SerialPortTest, AFailedRequestReportsThePlatformCode) {
    OpenPort();
    sim.InjectFault(Op::ReadFile, 1, ERROR_OPERATION_ABORTED);
    uint8_t data[4];
    uint32_t read = 9;
    EXPECT_EQ(port.Read(data, 4, &read, nullptr, 100), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(sim.CallCount(Op::WaitForSingleObject), 0u);
}

// TakeLastEvent hands the mask out once and then returns 0xFFFFFFFF until another event is stored,
// so that no event and an empty mask stay distinct.
TEST_F(SerialPortTest, WaitForEventDeliversTheEventsOnce) {
    OpenPort();
    ASSERT_EQ(port.SetEventMask(EV_RXCHAR | EV_CTS), 0);
    sim.ScheduleEvent(kCom1, sim.Now() + 50, EV_CTS);
    const uint64_t start = sim.Now();

    EXPECT_EQ(port.WaitForEvent(nullptr, 1000), 0);
    EXPECT_EQ(sim.Now(), start + 50);
    EXPECT_EQ(port.TakeLastEvent(), EV_CTS);
    EXPECT_EQ(port.TakeLastEvent(), 0xFFFFFFFFu);
}

TEST_F(SerialPortTest, WaitForEventRunsOutWithTimeout) {
    OpenPort();
    ASSERT_EQ(port.SetEventMask(EV_RXCHAR), 0);
    const uint64_t start = sim.Now();
    EXPECT_EQ(port.WaitForEvent(nullptr, 100), ERROR_TIMEOUT);
    // No cancel delay is set here, so the clock stops exactly at the limit.
    EXPECT_EQ(sim.Now(), start + 100);
    EXPECT_EQ(sim.PendingRequests(), 0u);
}

struct ProbeCase {
    const char *name;
    std::function<void(SimulatedPlatform &)> arrange;
    const char *device;
    // 0 means the port could be opened, 1 that it does not exist, 2 that access was denied, and -1
    // any other failure.
    int32_t result;
};

class ProbePortTest : public SerialPortTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(ProbePortTest, MapsTheOpenOutcome) {
    GetParam().arrange(sim);
    // Taken after the arrangement, because the InUse case leaves one handle open. The equal count
    // afterwards shows that a successful probe closes what it opened.
    const size_t handlesBefore = sim.OpenHandleCount();
    EXPECT_EQ(CSerialPort::ProbePort(sim, GetParam().device), GetParam().result);
    EXPECT_EQ(sim.OpenHandleCount(), handlesBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ProbePortTest,
    ::testing::Values(ProbeCase{"Free", [](SimulatedPlatform &) {}, "\\\\.\\COM1", 0},
                      ProbeCase{"Absent", [](SimulatedPlatform &) {}, "\\\\.\\COM2", 1},
                      ProbeCase{"InUse",
                                [](SimulatedPlatform &sim) {
                                    sim.CreateFileA("\\\\.\\COM1", 0xC0000000u, 0, 3, 0x40000000u);
                                },
                                "\\\\.\\COM1", 2},
                      ProbeCase{"OtherFailure", [](SimulatedPlatform &sim) { sim.InjectFault(Op::CreateFileA, 1, 31); },
                                "\\\\.\\COM1", -1}),
    [](const ::testing::TestParamInfo<ProbeCase> &info) { return std::string(info.param.name); });

TEST_F(SerialPortTest, ModemBitsAndLineErrors) {
    OpenPort();
    sim.SetModemStatus(kCom1, MS_CTS_ON | MS_RLSD_ON);
    EXPECT_EQ(port.GetCTS(), 1);
    EXPECT_EQ(port.GetDSR(), 0);
    EXPECT_EQ(port.GetRing(), 0);
    EXPECT_EQ(port.GetCarrierDetect(), 1);

    sim.SetLineErrors(kCom1, 0x0004);
    EXPECT_EQ(port.GetLineErrors(), 0x0004u);
    // Asking for the line errors also clears them, so each error is reported once and a second
    // caller would miss it.
    EXPECT_EQ(port.GetLineErrors(), 0u);

    sim.InjectFault(Op::GetCommModemStatus, 1, kInjected);
    // The line is still on in the simulator. A failed query reads as off, and only LastError shows
    // the difference.
    EXPECT_EQ(port.GetCTS(), 0);
    EXPECT_EQ(port.LastError(), static_cast<int32_t>(kInjected));
}

TEST_F(SerialPortTest, PurgeDiscardsWhatIsQueued) {
    OpenPort();
    sim.QueueBytes(kCom1, {1, 2, 3});
    EXPECT_EQ(port.Purge(), 0);
    EXPECT_EQ(sim.LastPurge(kCom1), 0x000Cu);
    EXPECT_EQ(sim.BytesWaiting(kCom1), 0u);
}

// An exchange sets the port's read time-outs for its reads; whatever way it
// leaves, the port has its own again. Time-outs the port could not report are
// not replaced by a guess.
TEST_F(SerialPortTest, AReadTimeoutScopeRestoresWhatThePortHad) {
    OpenPort();
    ASSERT_EQ(port.SetReadTimeoutMode(2), 0);
    const COMMTIMEOUTS before = sim.Timeouts(kCom1);
    {
        CSerialPort::ReadTimeoutScope scope(port);
        scope.Set(4, 110);
        const COMMTIMEOUTS during = sim.Timeouts(kCom1);
        EXPECT_EQ(during.ReadIntervalTimeout, 4u);
        EXPECT_EQ(during.ReadTotalTimeoutMultiplier, 0u);
        EXPECT_EQ(during.ReadTotalTimeoutConstant, 110u);
        EXPECT_EQ(during.WriteTotalTimeoutConstant, before.WriteTotalTimeoutConstant);
        // A second Set must not replace the remembered values: leaving the scope has to bring back
        // those of mode 2, not the 4 and 110 set first.
        scope.Set(40, 45);
        EXPECT_EQ(sim.Timeouts(kCom1).ReadIntervalTimeout, 40u);
    }
    const COMMTIMEOUTS after = sim.Timeouts(kCom1);
    EXPECT_EQ(after.ReadIntervalTimeout, before.ReadIntervalTimeout);
    EXPECT_EQ(after.ReadTotalTimeoutConstant, before.ReadTotalTimeoutConstant);

    // The query for the original values fails, yet Set still takes effect. With nothing
    // remembered, the end of the scope leaves the 4 in place.
    sim.InjectFault(Op::GetCommTimeouts, 1, kInjected);
    {
        CSerialPort::ReadTimeoutScope scope(port);
        scope.Set(4, 110);
    }
    EXPECT_EQ(sim.Timeouts(kCom1).ReadIntervalTimeout, 4u) << "nothing known to put back";
}

// The line as an exchange sees it: the rate, the queues, RTS and discarding
// input, with the defaults of a port that cannot say.
TEST_F(SerialPortTest, TheLineAnExchangeSees) {
    // A closed port still gives a usable rate, so timing computed from it does not start from
    // zero.
    EXPECT_EQ(port.Rate().baud, 9600u);
    EXPECT_EQ(port.BytesWaiting(), 0u);
    EXPECT_TRUE(sim.Calls().empty()) << "a closed port asks nothing";
    OpenPort();
    ASSERT_EQ(port.SetLineFormat(19200, 8, EVENPARITY, ONESTOPBIT), 0);
    EXPECT_EQ(port.Rate().baud, 19200u);
    // One start, eight data, one parity and one stop bit make 11 bits, and 11 * 1000000 / 19200 is
    // about 572.9 microseconds.
    EXPECT_EQ(port.Rate().characterUs, 573u); // 11 bits
    sim.QueueBytes(kCom1, {1, 2, 3});
    EXPECT_EQ(port.BytesWaiting(), 3u);
    // The three bytes remain queued while the query fails, which leaves DiscardInput something to
    // read away below.
    sim.InjectFault(Op::ClearCommError, 1, kInjected);
    EXPECT_EQ(port.BytesWaiting(), 0u) << "a failed query counts as none";
    sim.InjectFault(Op::PurgeComm, 1, kInjected);
    EXPECT_TRUE(port.DiscardInput()) << "read and dropped when the purge is refused";
    EXPECT_EQ(sim.BytesWaiting(kCom1), 0u);
    port.SetRts(true);
    port.SetRts(false);
    ASSERT_EQ(sim.RtsChanges(kCom1).size(), 2u);
    EXPECT_TRUE(sim.RtsChanges(kCom1)[0].raised);
    EXPECT_FALSE(sim.RtsChanges(kCom1)[1].raised);
}

// Adopt borrows both handles from the first object. Detach clears them in the second one without
// closing, so the count stays at 2 and the first object goes on working as their owner.
TEST_F(SerialPortTest, AdoptUsesAnotherObjectsPortAndDetachForgetsItWithoutReleasing) {
    OpenPort();
    CSerialPort second(sim);
    second.Adopt(port.Handle(), port.IoEvent());
    EXPECT_EQ(second.GetBaudRate(), 9600);
    const uint8_t data[] = {5};
    EXPECT_EQ(second.Write(data, 1, nullptr, nullptr, 100), 0);

    second.Detach();
    EXPECT_EQ(second.Handle(), nullptr);
    EXPECT_EQ(second.IoEvent(), nullptr);
    EXPECT_EQ(sim.OpenHandleCount(), 2u);
    EXPECT_EQ(port.GetBaudRate(), 9600);
}

} // namespace
