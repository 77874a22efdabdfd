#include "framework/CDeviceDriver.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "serial/Exchange.h"

namespace {

int32_t CodeOf(ExchangeStatus status) {
    switch (status) {
    case ExchangeStatus::Ok:
        return ERR_OK;
    case ExchangeStatus::ReadFailed:
    case ExchangeStatus::EchoMismatch:
        return ERR_READ;
    case ExchangeStatus::WriteFailed:
    case ExchangeStatus::NoReply:
        break;
    }
    return ERR_WRITE;
}

} // namespace

CDeviceDriver::CDeviceDriver() : portTable(&PortEventTable::Process()) {
    areaTable.SetDeviceRule(10, 0, 255);
}

CDeviceDriver::~CDeviceDriver() {
    // A port this driver shares with others is released through the table, so
    // that only its last user closes the handle the others still hold.
    if (port)
        CloseLinkPort(*port, *portTable, portUse);
}

HRESULT STDMETHODCALLTYPE CDeviceDriver::QueryInterface(REFIID riid, void **object) {
    if (owner == nullptr) {
        if (object != nullptr)
            *object = nullptr;
        return E_NOINTERFACE;
    }
    return owner->ExternalQueryInterface(riid, object);
}

ULONG STDMETHODCALLTYPE CDeviceDriver::AddRef() {
    return owner != nullptr ? owner->ExternalAddRef() : 0;
}

ULONG STDMETHODCALLTYPE CDeviceDriver::Release() {
    return owner != nullptr ? owner->ExternalRelease() : 0;
}

int32_t STDMETHODCALLTYPE CDeviceDriver::Initialize(int32_t) {
    return 1;
}

int32_t STDMETHODCALLTYPE CDeviceDriver::OpenPort(CommLink *link) {
    return Guarded(ERR_INIT, [&]() -> int32_t {
        if (link == nullptr || link->Settings == nullptr) {
            error.Set(ERR_INIT);
            return 0;
        }
        directionMode = link->Settings->DirectionMode;
        timeoutMs = link->Settings->TimeoutMs;
        timingKnown = false; // the line may be set anew
        if (!port) {
            error.Set(ERR_INIT);
            return 0;
        }
        switch (OpenLinkPort(*port, *portTable, *link, portUse)) {
        case OpenOutcome::TookOver:
            error.Set(ERR_OK);
            return 1;
        case OpenOutcome::Opened:
            return 1; // the code stays as it was
        case OpenOutcome::LineFormatRefused:
        case OpenOutcome::Failed:
            break;
        }
        error.Set(ERR_INIT);
        return 0;
    });
}

int32_t STDMETHODCALLTYPE CDeviceDriver::GetAreas(AreaInfo **list, int16_t *count) {
    const uint32_t areas = areaTable.AreaCount();
    if (list != nullptr)
        *list = areaInfo.empty() ? nullptr : areaInfo.data();
    if (count != nullptr)
        *count = static_cast<int16_t>(areas);
    return static_cast<int32_t>(areas);
}

int32_t STDMETHODCALLTYPE CDeviceDriver::ParseTagAddress(const char *text, TagAddress *tag) {
    if (areaTable.ParseTagAddress(text, tag) == 0) {
        error.Set(ERR_REGISTER);
        return 0;
    }
    error.Set(ERR_OK);
    return 1;
}

int32_t STDMETHODCALLTYPE CDeviceDriver::ParseDeviceAddress(const char *text, int32_t *address) {
    if (areaTable.ParseDeviceAddress(text, address) == 0) {
        error.Set(ERR_DEVICE_ADDRESS);
        return 0;
    }
    error.Set(ERR_OK);
    return 1;
}

int32_t STDMETHODCALLTYPE CDeviceDriver::ReadTag(int32_t *, TagAddress *, TagValue *) {
    return 1;
}

int32_t STDMETHODCALLTYPE CDeviceDriver::WriteTag(int32_t *, TagAddress *, TagValue *) {
    return 1;
}

int32_t STDMETHODCALLTYPE CDeviceDriver::ClosePort(int32_t) {
    FlushTrace();
    if (port)
        CloseLinkPort(*port, *portTable, portUse);
    error.Set(ERR_OK);
    return 1;
}

const char *STDMETHODCALLTYPE CDeviceDriver::GetLastErrorText() {
    return error.GetText(1);
}

int32_t CDeviceDriver::ExchangeOnEvent(ByteString &data, int32_t *length, const uint32_t *replyTimeoutMs,
                                       const uint32_t *writeTimeoutMs) {
    const uint32_t ownTimeout = static_cast<uint32_t>(timeoutMs);
    const uint32_t replyWait = replyTimeoutMs != nullptr ? *replyTimeoutMs : ownTimeout;
    const uint32_t writeWait = writeTimeoutMs != nullptr ? *writeTimeoutMs : ownTimeout;
    return RunExchange(data, length, [&](const ExchangeLine &line, ByteString &bytes) {
        return RunEventExchange(line, bytes, replyWait, writeWait);
    });
}

int32_t CDeviceDriver::ExchangePolled(ByteString &data, int32_t *length, const uint32_t *, const uint32_t *) {
    return RunExchange(data, length, RunPolledExchange);
}

int32_t CDeviceDriver::ExchangeBulk(ByteString &data, int32_t *length, const uint32_t *, const uint32_t *) {
    return RunExchange(data, length, RunBulkExchange);
}

int32_t CDeviceDriver::Broadcast(ByteString &data, int32_t *length, uint32_t turnaroundMs) {
    return RunExchange(data, length, [&](const ExchangeLine &line, ByteString &bytes) {
        return RunBroadcast(line, bytes, turnaroundMs);
    });
}

void CDeviceDriver::RejectReply() {
    if (port)
        MarkReplyRejected(Line());
}

ExchangeLine CDeviceDriver::Line() {
    LineState *shared = SharedLineState(*portTable, portUse);
    ExchangeLine line{*port, directionMode, deviceTimeoutMs != 0 ? deviceTimeoutMs : static_cast<uint32_t>(timeoutMs)};
    line.state = shared != nullptr ? shared : &ownLineState;
    line.longestReplyBytes = LongestReplyBytes();
    line.options = line.state->options;
    return line;
}

int32_t CDeviceDriver::Exchange(ByteString &data, int32_t *length, const ReplyFraming &framing) {
    if (port && Options().replyEnd == ReplyEnd::Frame) {
        return RunExchange(data, length, [&](const ExchangeLine &line, ByteString &bytes) {
            return RunFramedExchange(line, bytes, framing);
        });
    }
    const int32_t result = ExchangePolled(data, length, nullptr, nullptr);
    // A derived driver may put its own polled exchange in place, which may
    // report a length its string does not hold: the reply is what both agree on.
    const size_t agreed = length == nullptr || *length <= 0 ? 0 : std::min<size_t>(*length, data.size());
    data.resize(agreed);
    if (length != nullptr)
        *length = static_cast<int32_t>(agreed);
    return result;
}

PortOptions CDeviceDriver::Options() const {
    const LineState *shared = SharedLineState(*portTable, portUse);
    return shared != nullptr ? shared->options : ownLineState.options;
}

int64_t CDeviceDriver::NowMs() const {
    return port ? MonotonicMs(port->Platform()) : 0;
}

int64_t CDeviceDriver::NowMicros() const {
    return port ? MonotonicMicros(port->Platform()) : 0;
}

LineTiming CDeviceDriver::Timing() {
    if (!timingKnown && port)
        timingKnown = LineTimingOf(*port, &timing);
    return timingKnown ? timing : LineTiming{};
}

bool CDeviceDriver::LineRecovering() const {
    const LineState *shared = SharedLineState(*portTable, portUse);
    return shared != nullptr ? shared->pending : ownLineState.pending;
}

// Without a port object, or without a request, nothing can be written: the
// same outcome as a failed write.
int32_t CDeviceDriver::RefuseExchange(ByteString &data, int32_t *length) {
    data.clear();
    if (length != nullptr)
        *length = 0;
    error.Set(ERR_WRITE);
    return 0;
}

namespace {

const char *FailureCause(ExchangeStatus status) {
    switch (status) {
    case ExchangeStatus::Ok:
        break;
    case ExchangeStatus::ReadFailed:
        return "FAIL read failed, or the reply did not end within its bound";
    case ExchangeStatus::WriteFailed:
        return "FAIL request not written";
    case ExchangeStatus::NoReply:
        return "FAIL no reply";
    case ExchangeStatus::EchoMismatch:
        return "FAIL echo mismatch (a collision, or no echo within the time-out)";
    }
    return "FAIL";
}

} // namespace

int32_t CDeviceDriver::FinishExchange(ByteString &data, int32_t *length, ExchangeStatus status) {
    *length = static_cast<int32_t>(data.size());
    outcomeDue = status == ExchangeStatus::Ok;
    if (status != ExchangeStatus::Ok && port && port->Trace() != nullptr)
        port->Trace()->Outcome(FailureCause(status));
    const int32_t code = CodeOf(status);
    error.Set(code);
    return code == ERR_OK ? 1 : 0;
}

void CDeviceDriver::TraceOutcome(const std::string &outcome) noexcept {
    if (!outcomeDue)
        return;
    outcomeDue = false;
    if (port && port->Trace() != nullptr)
        port->Trace()->Outcome(outcome);
}

void CDeviceDriver::TraceNote(const std::string &note) noexcept {
    if (port && port->Trace() != nullptr)
        port->Trace()->Note(note);
}

void CDeviceDriver::FlushTrace() noexcept {
    outcomeDue = false;
    if (port && port->Trace() != nullptr)
        port->Trace()->Flush();
}

void CDeviceDriver::StationFailed(int32_t station, const PortOptions &options) {
    if (demotion.Failed(station, NowMs(), options))
        TraceNote("station " + std::to_string(station) + " demoted for " + std::to_string(options.demotionMs) + " ms");
}

void CDeviceDriver::SetPort(std::unique_ptr<CSerialPort> newPort) {
    if (port)
        CloseLinkPort(*port, *portTable, portUse);
    port = std::move(newPort);
}

int32_t CDeviceDriver::RegisterArea(const char *name, int32_t mask, int32_t access) {
    if (name == nullptr)
        return 0;
    // Room first, so that the table and the list never get out of step.
    areaInfo.reserve(areaInfo.size() + 1);
    if (areaTable.AddArea(name, mask, access) == 0)
        return 0;
    AreaInfo info;
    std::memset(&info, 0, sizeof(info));
    const size_t length = strnlen(name, sizeof(info.Name) - 1);
    std::memcpy(info.Name, name, length);
    info.LowLimit = 0;
    info.HighLimit = 255;
    info.Access = access;
    info.TypeMask = mask;
    info.TypeMask2 = mask;
    areaInfo.push_back(info);
    return 1;
}
