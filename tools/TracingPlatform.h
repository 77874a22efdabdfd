// A comm platform that hands every call to another one and watches the bytes
// that go through: it counts the requests written and, when a sink is given,
// shows each frame written and each reply read with a time stamp. A reply
// that the driver reads in pieces is shown as one frame, once the line falls
// quiet (a read that finds nothing) or the next request goes out, with the
// time stamps of its first and last byte.
//
// It keeps a record of each request and its reply for the tool's statistics,
// and it is where Ctrl-C reaches a call under way: once the stop flag is set,
// every finite wait and pause of the drivers ends at once as if its time ran
// out, so the port object cancels its pending request as on any time-out.
//
// Like the drivers above it, it is used from one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <ostream>
#include <vector>

#include "serial/platform/ForwardingPlatform.h"
#include "tools/ExchangeRecord.h"

class TracingPlatform final : public ForwardingPlatform {
public:
    // `sink` may be null: then only the counting is done. `stop`, when
    // given, cuts the waits short once set.
    TracingPlatform(CommPlatform &inner, std::ostream *sink, const std::atomic<bool> *stop = nullptr);
    ~TracingPlatform() override;

    uint64_t RequestsWritten() const;
    // Shows a reply still being gathered.
    void Flush();
    // The requests written since the last call, each with the reply bytes
    // read after it; the caller calls it once the driver call has returned.
    std::vector<ExchangeRecord> TakeExchanges();

    BOOL CloseHandle(HANDLE object) override;
    BOOL WaitCommEvent(HANDLE port, DWORD *events, OVERLAPPED *overlapped) override;
    BOOL WriteFile(HANDLE port, const void *data, DWORD length, DWORD *written, OVERLAPPED *overlapped) override;
    BOOL ReadFile(HANDLE port, void *buffer, DWORD length, DWORD *read, OVERLAPPED *overlapped) override;
    BOOL GetOverlappedResult(HANDLE port, OVERLAPPED *overlapped, DWORD *count, BOOL wait) override;
    DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) override;
    BOOL CancelIo(HANDLE port) override;
    BOOL PurgeComm(HANDLE port, DWORD flags) override;
    void Sleep(DWORD milliseconds) override;
    void SleepMicros(uint64_t microseconds) override;
    BOOL QueryPerformanceCounter(int64_t *count) override;

private:
    struct PendingRead {
        HANDLE port;
        const uint8_t *buffer;
        DWORD capacity;
    };

    void ReadBytes(const uint8_t *bytes, DWORD count);
    bool Stopped() const { return stop != nullptr && stop->load(); }
    void Forget(const OVERLAPPED *overlapped);

    std::ostream *sink;
    const std::atomic<bool> *stop;
    uint64_t requests = 0;
    std::vector<uint8_t> reply;
    double replyStartMs = 0;
    double replyEndMs = 0;
    std::vector<ExchangeRecord> exchanges; // the last one still gathering its reply
    std::map<const OVERLAPPED *, PendingRead> pendingReads;
    int64_t stoppedReadings = 0; // clock readings since a stop was requested
};
