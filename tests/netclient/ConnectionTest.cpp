#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "netclient/DeviceConnection.h"
#include "platform/Resolve.h"

namespace {

// A listening socket on 127.0.0.1 standing in for a device.
struct LocalDevice {
  int listen_fd = -1;
  int peer = -1;
  uint16_t port = 0;
  LocalDevice() {
    listen_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(listen_fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    listen(listen_fd, 2);
  }
  ~LocalDevice() {
    if (peer >= 0) close(peer);
    close(listen_fd);
  }
  void Accept() { peer = accept(listen_fd, nullptr, nullptr); }
  void Send(uint8_t command, uint8_t byte8 = 0) {
    uint8_t h[32] = {};
    h[0] = command;
    h[8] = byte8;
    h[16] = 0x78;
    ASSERT_EQ(send(peer, h, sizeof h, MSG_NOSIGNAL), 32);
  }
};

TEST(DeviceConnection, SentBuffersAreFreedUpToTheReportedRow) {
  LocalDevice device;
  CDeviceConnection c;
  EXPECT_EQ(c.SendPacket(BuildKeepAlive()), -1);  // nothing to send on
  bool asked = false;
  platform::SetResolver([&asked](const std::string&, std::string*) { return asked = true; });
  ASSERT_EQ(c.Connect("127.0.0.1", device.port, 2), 1);
  platform::SetResolver(nullptr);
  EXPECT_FALSE(asked);  // a dotted address needs no lookup
  EXPECT_EQ(c.Connect("127.0.0.1", device.port, 2), -1);  // already connected
  for (int i = 0; i < 1003; ++i) ASSERT_EQ(c.SendPacket(BuildKeepAlive()), 0);
  EXPECT_EQ(c.HeldPackets(), 1003u);
  // Row 1003 done: rows 3..1002 went before it; rows more than 1000 back stay.
  c.OnSendResult(0, 0, 1003, 0);
  EXPECT_EQ(c.HeldPackets(), 2u);
  c.OnSendResult(0, 0, 2, 17);  // a partial write changes nothing
  EXPECT_EQ(c.HeldPackets(), 2u);
  // The reports above were made up: the transport still holds rows whose buffers are
  // gone, so close without writing them out.
  c.Disconnect(0);
  EXPECT_EQ(c.HeldPackets(), 0u);
}

std::atomic<int> g_losses{0};
void CountLoss(uintptr_t context, int32_t zero, int32_t minus_one) {
  if (context == 77 && zero == 0 && minus_one == -1) g_losses.fetch_add(1);
}

// A device that closes between its login reply and the moment the login sets the
// disconnect callback: the loss is still reported, once.
TEST(DeviceConnection, LossBeforeTheCallbackIsSetIsReportedOnceLater) {
  LocalDevice device;
  CDeviceConnection c;
  ASSERT_EQ(c.Connect("127.0.0.1", device.port, 2), 1);
  device.Accept();
  close(device.peer);
  device.peer = -1;
  for (int i = 0; i < 200 && !c.Lost(); ++i) {
    c.KeepAliveTick();
    platform::Sleep(1);
  }
  ASSERT_TRUE(c.Lost());
  g_losses.store(0);
  c.SetNotifications(&CountLoss, nullptr, 77);
  for (int i = 0; i < 5; ++i) c.KeepAliveTick();
  EXPECT_EQ(g_losses.load(), 1);
}

// Only a login reply ends the login wait: a binding reply that comes first does not.
TEST(DeviceConnection, LoginWaitIgnoresOtherReplies) {
  LocalDevice device;
  CDeviceConnection c;
  ASSERT_EQ(c.Connect("127.0.0.1", device.port, 2), 1);
  device.Accept();
  std::atomic<bool> stop{false};
  std::thread poller([&] {
    while (!stop.load()) {
      c.KeepAliveTick();
      platform::Sleep(1);
    }
  });
  std::thread answer([&] {
    uint8_t request[64];
    recv(device.peer, request, sizeof request, 0);
    device.Send(0xF1);
    device.Send(0xB1);
    platform::Sleep(100);
    device.Send(0xB0, 0);
  });
  uint32_t start = platform::TickCount();
  EXPECT_EQ(c.LoginRequest("admin", "pelvo"), 0);
  EXPECT_GE(platform::TickCount() - start, 90u);
  uint8_t reply[64];
  EXPECT_EQ(c.Reply(reply, sizeof reply), 32);
  EXPECT_EQ(reply[0], 0xB0);
  EXPECT_EQ(c.LoginId(), 0x78u);
  answer.join();
  stop.store(true);
  poller.join();
}

}  // namespace
