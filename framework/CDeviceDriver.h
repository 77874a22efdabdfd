// The base of both protocol drivers: implements the host's IDeviceDriver over
// an error state, an area table and a serial port. A driver is not a COM
// object of its own: its IUnknown operations go to the automation object that
// embeds it, which hands itself over with SetOwner.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/CAreaTable.h"
#include "framework/ErrorState.h"
#include "framework/IDeviceDriver.h"
#include "framework/StationDemotion.h"
#include "serial/ByteString.h"
#include "serial/CSerialPort.h"
#include "serial/Exchange.h"
#include "serial/PortEventTable.h"
#include "serial/PortSharing.h"

// The owner's external reference counting, which the driver forwards to.
class IDriverOwner {
public:
    virtual HRESULT ExternalQueryInterface(REFIID riid, void **object) = 0;
    virtual ULONG ExternalAddRef() = 0;
    virtual ULONG ExternalRelease() = 0;

protected:
    ~IDriverOwner() = default;
};

class CDeviceDriver : public IDeviceDriver {
public:
    CDeviceDriver();
    CDeviceDriver(const CDeviceDriver &) = delete;
    CDeviceDriver &operator=(const CDeviceDriver &) = delete;

    // IDeviceDriver. None of them throws.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    int32_t STDMETHODCALLTYPE Initialize(int32_t unused) override;
    int32_t STDMETHODCALLTYPE OpenPort(CommLink *link) override;
    int32_t STDMETHODCALLTYPE GetAreas(AreaInfo **list, int16_t *count) override;
    int32_t STDMETHODCALLTYPE ParseTagAddress(const char *text, TagAddress *tag) override;
    int32_t STDMETHODCALLTYPE ParseDeviceAddress(const char *text, int32_t *address) override;
    int32_t STDMETHODCALLTYPE ReadTag(int32_t *address, TagAddress *tag, TagValue *value) override;
    int32_t STDMETHODCALLTYPE WriteTag(int32_t *address, TagAddress *tag, TagValue *value) override;
    int32_t STDMETHODCALLTYPE ClosePort(int32_t unused) override;
    const char *STDMETHODCALLTYPE GetLastErrorText() override;

    // Distance in bytes from the start of the embedding object to this driver.
    virtual int32_t GetOwnerOffset() = 0;
    virtual ~CDeviceDriver();

    // Request/response exchanges. On entry data's first *length bytes are the
    // request; on return data is the reply, whole, and *length its size. 1 with code
    // 0, or 0 with code 5 or 6. Only ExchangeOnEvent reads the time-out
    // pointers; null means timeoutMs. Out of memory passes to the caller.
    // Both protocols use ExchangePolled (or Exchange, which picks it or the
    // framed one); ExchangeOnEvent and ExchangeBulk are the driver base's
    // documented operations for protocol drivers that wait for the receive
    // event or take the queued reply at once, and stay for them.
    virtual int32_t ExchangeOnEvent(ByteString &data, int32_t *length, const uint32_t *replyTimeoutMs,
                                    const uint32_t *writeTimeoutMs);
    virtual int32_t ExchangePolled(ByteString &data, int32_t *length, const uint32_t *replyTimeoutMs,
                                   const uint32_t *writeTimeoutMs);
    virtual int32_t ExchangeBulk(ByteString &data, int32_t *length, const uint32_t *replyTimeoutMs,
                                 const uint32_t *writeTimeoutMs);

    // Hands the driver its serial port object, which it owns from then on.
    void SetPort(std::unique_ptr<CSerialPort> newPort);
    CSerialPort *Port() const { return port.get(); }

    // The table of shared ports this driver publishes in; the process table
    // unless a test gives its own before the first OpenPort.
    void UsePortTable(PortEventTable &table) { portTable = &table; }

    // The object whose reference count the IUnknown operations use; without
    // one they answer E_NOINTERFACE and 0.
    void SetOwner(IDriverOwner *newOwner) { owner = newOwner; }
    IDriverOwner *Owner() const { return owner; }

    int32_t DirectionMode() const { return directionMode; }
    int32_t TimeoutMs() const { return timeoutMs; }
    ErrorState &Error() { return error; }

protected:
    int32_t RegisterArea(const char *name, int32_t mask, int32_t access);

    // The longest reply the protocol sends to any request of this driver; it
    // bounds how long an exchange may collect.
    virtual uint32_t LongestReplyBytes() const { return ExchangeLine::kDefaultLongestReply; }

    // The protocol rejected the reply of the last exchange (no frame of this
    // request in it): the port's line must recover before its next request.
    void RejectReply();

    // Sends a request no device answers and waits the turn-round time. 1 with
    // code 0 once it was written, else 0 with code 6.
    int32_t Broadcast(ByteString &data, int32_t *length, uint32_t turnaroundMs);

    // The exchange every protocol read and write goes through: ExchangePolled,
    // or on a port whose options ask for it the framed exchange, which ends
    // the reply as soon as `framing` says it is complete. Results and codes
    // as ExchangePolled's. On return data is the reply and nothing else:
    // *length is its size, whatever the exchange reported.
    int32_t Exchange(ByteString &data, int32_t *length, const ReplyFraming &framing);

    // The options of the port this driver uses (the opener's), or the
    // defaults while it uses none.
    PortOptions Options() const;

    // The platform's monotonic milliseconds; 0 without a port object.
    int64_t NowMs() const;
    // The same in microseconds, to time an exchange.
    int64_t NowMicros() const;
    // The character time and frame silence of the port's line settings, read
    // from the port once after each OpenPort (9600 8N1 while it cannot say).
    LineTiming Timing();
    // Whether the port's next exchange first waits for the line to recover
    // from a failure (its time then says nothing of the device).
    bool LineRecovering() const;

    // Runs body and turns anything it throws (out of memory) into a failure
    // with failCode, so nothing crosses into the host.
    // The port's frame trace is written out when the call ends.
    template <typename Body> int32_t Guarded(int32_t failCode, Body body) noexcept {
        int32_t result = 0;
        try {
            result = body();
        } catch (...) {
            error.Set(failCode);
            result = 0;
        }
        FlushTrace();
        return result;
    }

    // The frame trace of the port (see FrameTrace.h), for what only the
    // protocol knows: the outcome of the last exchange, which it judged
    // ("OK", "FAIL <cause>", "EXCEPTION <name>"; an exchange that failed on
    // the line has its outcome already), and notes of what the driver
    // learned or decided. Nothing without a trace.
    void TraceOutcome(const std::string &outcome) noexcept;
    void TraceNote(const std::string &note) noexcept;
    void FlushTrace() noexcept;

    // A failed exchange with the station, for its demotion; a demotion is
    // noted in the trace.
    void StationFailed(int32_t station, const PortOptions &options);

    ErrorState error;
    StationDemotion demotion;
    CAreaTable areaTable;
    std::vector<AreaInfo> areaInfo; // empty while no area is registered
    std::unique_ptr<CSerialPort> port;
    int32_t directionMode = 0;
    int32_t timeoutMs = -1;
    // The reply time-out of the device the call under way talks to, when it
    // has its own (0: the link's timeoutMs). Set by the call, for its exchanges.
    uint32_t deviceTimeoutMs = 0;

private:
    ExchangeLine Line();
    // The one place where the caller's pair (data, *length) becomes a request
    // and the reply becomes the pair again. The request is data's first
    // *length bytes; a length the string does not hold is no request (code 6,
    // nothing sent). The exchange gets the request alone and gives back the
    // whole reply, whose size *length then is; the protocols read the reply
    // as data holds it.
    template <typename Run> int32_t RunExchange(ByteString &data, int32_t *length, Run run) {
        if (!port || length == nullptr || *length < 0 || static_cast<size_t>(*length) > data.size())
            return RefuseExchange(data, length);
        data.resize(static_cast<size_t>(*length));
        return FinishExchange(data, length, run(Line(), data));
    }
    int32_t RefuseExchange(ByteString &data, int32_t *length);
    int32_t FinishExchange(ByteString &data, int32_t *length, ExchangeStatus status);

    IDriverOwner *owner = nullptr;
    LineTiming timing;
    bool timingKnown = false;
    PortEventTable *portTable;
    PortUse portUse;
    LineState ownLineState; // for a port object that shares nothing
    // The last exchange reached the line and was not judged in the trace yet.
    bool outcomeDue = false;
};
