// The router between the local ports and the remote lines, as the module is
// built: the termios platform on a pseudo-terminal beside the network
// platform on a loopback connection, both through one router.
#include "serial/platform/LineRouter.h"

#include "serial/platform/NetworkPlatform.h"
#include "serial/platform/PosixPlatform.h"

#include "LoopbackServer.h"
#include "PtyPair.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE;

// Answers each piece it receives with the same bytes, `delayMs` later.
LoopbackServer::Handler Echo(int delayMs = 0) {
    return [delayMs](int connection, const std::atomic<bool> &stopping) {
        while (LoopbackServer::Readable(connection, 5000, stopping)) {
            uint8_t chunk[256];
            const ssize_t n = ::recv(connection, chunk, sizeof chunk, 0);
            if (n <= 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            ::send(connection, chunk, static_cast<size_t>(n), MSG_NOSIGNAL);
        }
    };
}

class LineRouterTest : public ::testing::Test {
protected:
    void SetUp() override { local.MapPort(1, pty.path); }

    HANDLE Open(const std::string &name) {
        return router.CreateFileA(name.c_str(), kAccess, 0, OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
    }
    // Read time-outs that end a read with its whole count or after `totalMs`.
    void WholeCountWithin(HANDLE port, DWORD totalMs) {
        COMMTIMEOUTS timeouts{};
        timeouts.ReadTotalTimeoutConstant = totalMs;
        ASSERT_TRUE(router.SetCommTimeouts(port, &timeouts));
    }

    PtyPair pty;
    PosixCommPlatform local;
    NetworkCommPlatform network{local};
    LineRouter router{local, network};
};

// Both kinds of port open side by side, each request pending on a paired
// event and ended by the wait on it: the remote one by the network platform,
// which carries its read on, the local one by the termios platform.
TEST_F(LineRouterTest, APendingRequestOfEitherKindEndsByTheWaitOnItsEvent) {
    LoopbackServer server(Echo(50));
    const HANDLE remote = Open(server.Url("tcp"));
    const HANDLE com = Open("\\\\.\\COM1");
    ASSERT_NE(remote, INVALID_HANDLE_VALUE) << router.GetLastError();
    ASSERT_NE(com, INVALID_HANDLE_VALUE) << router.GetLastError();
    EXPECT_NE(reinterpret_cast<uintptr_t>(remote) & 3u, 0u) << "a remote handle must be told from a local one";
    EXPECT_EQ(reinterpret_cast<uintptr_t>(com) & 3u, 0u);

    struct Case {
        const char *name;
        HANDLE port;
    } cases[] = {{"remote", remote}, {"local", com}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WholeCountWithin(c.port, 2000);
        const HANDLE event = router.CreateEventA(TRUE, FALSE);
        ASSERT_NE(event, nullptr);
        uint8_t reply[4] = {};
        OVERLAPPED block{};
        block.hEvent = event;
        DWORD count = 0;
        ASSERT_FALSE(router.ReadFile(c.port, reply, sizeof reply, &count, &block));
        ASSERT_EQ(router.GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
        EXPECT_EQ(block.hEvent, event) << "the caller's control block must read as it was";

        const uint8_t request[4] = {1, 2, 3, 4};
        if (c.port == remote) {
            DWORD written = 0;
            ASSERT_TRUE(router.WriteFile(c.port, request, sizeof request, &written, nullptr));
        } else {
            WriteAll(pty.master, request, sizeof request);
        }
        ASSERT_EQ(router.WaitForSingleObject(event, 3000), static_cast<DWORD>(WAIT_OBJECT_0));
        ASSERT_TRUE(router.GetOverlappedResult(c.port, &block, &count, FALSE)) << router.GetLastError();
        EXPECT_EQ(count, 4u);
        EXPECT_EQ(std::memcmp(reply, request, sizeof reply), 0);
        EXPECT_TRUE(router.CloseHandle(event));
    }
    EXPECT_TRUE(router.CloseHandle(remote));
    EXPECT_TRUE(router.CloseHandle(com));
}

// GetLastError gives the reason of the platform the thread's last call went
// to, whichever that was.
TEST_F(LineRouterTest, TheLastErrorIsThatOfThePlatformOfTheLastCall) {
    LoopbackServer server(Echo());
    const HANDLE remote = Open(server.Url("tcp"));
    const HANDLE com = Open("\\\\.\\COM1");
    ASSERT_NE(remote, INVALID_HANDLE_VALUE);
    ASSERT_NE(com, INVALID_HANDLE_VALUE);
    DCB refused{};
    refused.DCBlength = sizeof refused;
    refused.BaudRate = 9600;
    refused.ByteSize = 8;
    refused.Parity = 9;

    EXPECT_EQ(Open("tcp://127.0.0.1:1"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(router.GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << "a refused connection";
    EXPECT_FALSE(router.SetCommState(com, &refused));
    EXPECT_EQ(router.GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << "the local port's refusal";
    EXPECT_FALSE(router.PurgeComm(remote, 0x80));
    EXPECT_EQ(router.GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << "the remote port's refusal";
    EXPECT_EQ(Open("\\\\.\\COM9"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(router.GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << "a missing local port";

    ASSERT_TRUE(router.CloseHandle(remote));
    EXPECT_FALSE(router.SetCommMask(remote, EV_RXCHAR));
    EXPECT_EQ(router.GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << "a closed remote port";
    EXPECT_TRUE(router.CloseHandle(com));
}

// An event that has served a local port only is the local platform's to wait
// on; a SetEvent from another thread ends that wait, as on Windows.
TEST_F(LineRouterTest, ASetEventEndsAWaitOnAPairedEvent) {
    const HANDLE event = router.CreateEventA(TRUE, FALSE);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(router.WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        router.SetEvent(event);
    });
    EXPECT_EQ(router.WaitForSingleObject(event, 3000), static_cast<DWORD>(WAIT_OBJECT_0));
    setter.join();
    EXPECT_TRUE(router.CloseHandle(event));
}

} // namespace
