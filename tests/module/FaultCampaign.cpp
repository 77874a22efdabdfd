/*
 * Builds the campaign's table once and hands out the same rows to every caller. Answer faults come
 * first, then one row per Modbus exception code, one per platform call, and last the read that
 * never completes. A row's flags tell the tests which calls meet the fault and whether they may
 * still succeed; its trigger decides whether the pseudo-terminal test can run it.
 */
#include "tests/module/FaultCampaign.h"

#include "tools/simulator/SimulatorFaults.h"
#include "zascii/ZAsciiInstrument.h"

namespace campaign {

namespace {

using Op = SimulatedPlatform::Op;

// The parameter number that asks for this fault. The pseudo-terminal test takes 0 as no trigger,
// so the sum must not be 0.
constexpr int32_t ZAsciiTrigger(ZAsciiFault fault) {
    return simulator::kZAsciiFaultParameterBase + static_cast<int32_t>(fault);
}

// Without a trigger all its fields stay 0, and the row runs on the simulated platform only.
CampaignRow AnswerRow(AnswerFault fault, bool everyCall, bool mustFail, Trigger trigger = Trigger()) {
    CampaignRow row;
    row.name = AnswerFaultName(fault);
    row.fault = fault;
    row.everyCall = everyCall;
    row.mustFail = mustFail;
    row.trigger = trigger;
    return row;
}

std::vector<CampaignRow> BuildRows() {
    std::vector<CampaignRow> rows;
    rows.push_back(AnswerRow(AnswerFault::None, true, false));
    // The whole station is silent, so any register address will do and writes meet the fault as
    // well.
    rows.push_back(AnswerRow(AnswerFault::NoReply, false, true,
                             Trigger{simulator::kSilentStation, 0, ZAsciiTrigger(ZAsciiFault::Silent), true}));
    rows.push_back(AnswerRow(AnswerFault::LateLeftQueued, false, true));
    rows.push_back(AnswerRow(AnswerFault::SlowerThanTimeout, true, true));
    // Here the register address brings on the fault, and modbusWrites stays false: over the
    // pseudo-terminal only the Modbus read is expected to fail.
    rows.push_back(AnswerRow(AnswerFault::Partial, false, true,
                             Trigger{1, simulator::kCutReplyAddress, ZAsciiTrigger(ZAsciiFault::Cut)}));
    // Bytes before a Z-ASCII reply are ignored by design, noise after a
    // complete frame may be left unread: these need not fail.
    rows.push_back(AnswerRow(AnswerFault::NoiseBefore, false, false,
                             Trigger{1, simulator::kNoiseBeforeAddress, ZAsciiTrigger(ZAsciiFault::NulBefore)}));
    rows.push_back(AnswerRow(AnswerFault::NoiseInside, false, true));
    // Parameter 0 leaves Z-ASCII out of the pseudo-terminal run; the simulated run still covers
    // it.
    rows.push_back(AnswerRow(AnswerFault::NoiseAfter, false, false, Trigger{1, simulator::kNoiseAfterAddress, 0}));
    rows.push_back(AnswerRow(AnswerFault::DroppedByte, false, true));
    rows.push_back(AnswerRow(AnswerFault::FlippedBit, false, true,
                             Trigger{1, simulator::kBadCrcAddress, ZAsciiTrigger(ZAsciiFault::BadChecksum)}));
    rows.push_back(AnswerRow(AnswerFault::WrongStation, false, true,
                             Trigger{1, simulator::kWrongStationAddress, ZAsciiTrigger(ZAsciiFault::WrongEcho)}));
    rows.push_back(AnswerRow(AnswerFault::Burst64K, false, false));
    rows.push_back(AnswerRow(AnswerFault::Trickle, false, false));

    for (uint8_t code = 1; code <= simulator::kLastExceptionCode; ++code) {
        CampaignRow row;
        // The zero keeps names two digits wide: code 5 gives Exception05. Names end up in the test
        // names, so they must be unique and hold only letters, digits or underscores.
        row.name = std::string("Exception") + (code < 10 ? "0" : "") + std::to_string(code);
        row.kind = RowKind::Exception;
        row.exception = code;
        row.everyCall = true;
        row.mustFail = true;
        row.zascii = false;
        // Each code has its own register, base plus code, which refuses reads and writes alike.
        row.trigger = Trigger{1, static_cast<uint16_t>(simulator::kExceptionAddressBase + code), 0, true};
        rows.push_back(row);
    }

    // GetLastError, GetTickCount and Sleep cannot fail.
    for (Op op : {Op::CreateFileA,
                  Op::CloseHandle,
                  Op::CreateEventA,
                  Op::SetEvent,
                  Op::SetupComm,
                  Op::GetCommState,
                  Op::SetCommState,
                  Op::GetCommTimeouts,
                  Op::SetCommTimeouts,
                  Op::SetCommMask,
                  Op::GetCommMask,
                  Op::WaitCommEvent,
                  Op::WriteFile,
                  Op::ReadFile,
                  Op::GetOverlappedResult,
                  Op::WaitForSingleObject,
                  Op::CancelIo,
                  Op::PurgeComm,
                  Op::ClearCommError,
                  Op::GetCommModemStatus,
                  Op::EscapeCommFunction,
                  Op::QueryPerformanceCounter}) {
        // mustFail stays false, since a driver may get its answer despite the failed call or never
        // make that call. With everyCall false too, calls 0, 2, 4 meet the fault and calls 1, 3, 5
        // must succeed again.
        CampaignRow row;
        row.name = std::string("PortFails") + SimulatedPlatform::OpName(op);
        row.kind = RowKind::PortFault;
        row.op = op;
        rows.push_back(row);
    }

    CampaignRow never;
    never.name = "ReadNeverCompletes";
    never.kind = RowKind::ReadNeverEnds; // the driver may cancel it and read again
    rows.push_back(never);
    return rows;
}

} // namespace

const std::vector<CampaignRow> &CampaignRows() {
    // The tests keep pointers to these rows, so the vector must stay unchanged once built.
    static const std::vector<CampaignRow> rows = BuildRows();
    return rows;
}

} // namespace campaign
