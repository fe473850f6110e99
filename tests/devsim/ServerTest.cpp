// The simulator as a client sees it: login, binding, channel requests, streams, faults, log.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/devsim/WireClient.h"
#include "tests/support/Devsim.h"

namespace devsim_test {
namespace {

TEST(DevsimLogin, ShortAndLongFormsWithDefaultAccount) {
  DevsimProcess sim({"--user", "operator9:longsecret1", "--user", "admin:pelvo", "--channels", "6",
                     "--type-code", "7"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  struct Case {
    std::vector<uint8_t> request;
    int result, reason;
  } cases[] = {
      {LoginShort("admin", "pelvo"), 0, 0},
      {LoginShort("admin", "wrong"), 1, 0},
      {LoginShort("nobody", "pelvo"), 1, 1},
      {LoginLong("operator9", "longsecret1"), 0, 0},
      {LoginLong("operator9", "longsecret2"), 1, 0},
  };
  for (const auto& c : cases) {
    WireClient client;
    ASSERT_TRUE(client.Connect(sim.Port()));
    ASSERT_TRUE(client.Send(c.request));
    WirePacket reply;
    ASSERT_TRUE(client.Read(&reply, 5000));
    EXPECT_EQ(reply.cmd(), 0xB0);
    EXPECT_EQ(reply.header[8], c.result);
    EXPECT_EQ(reply.header[9], c.reason);
    EXPECT_EQ(reply.header[10], 6);
    EXPECT_EQ(reply.header[12], 7);
    EXPECT_EQ(Le32(&reply.header[16]) != 0, c.result == 0);
  }
}

}  // namespace
}  // namespace devsim_test
