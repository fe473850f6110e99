// The link's login, loss and back-off on a fake clock, with the blocking work run when the
// test says: the caller never waits, and every state is told on the owner's thread.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeHost.h"
#include "session/Backoff.h"
#include "session/DeviceLink.h"

using namespace std::chrono_literals;
using session::DeviceLink;
using session::LinkState;
using session::ReconnectBackoff;

namespace {

struct Link : ::testing::Test {
  fake::Host host;
  std::shared_ptr<fake::Backend> backend = std::make_shared<fake::Backend>();
  std::unique_ptr<DeviceLink> link = std::make_unique<DeviceLink>(backend, host.Make());
  std::vector<std::string> told;  // state texts as the observer heard them
  std::vector<LinkState> states;

  void SetUp() override {
    link->AddObserver([this](const session::LinkStatus& s) {
      states.push_back(s.state);
      told.push_back(s.Text());
    });
  }
  // Ticks once a second until the next login has been asked for; the seconds it took.
  int SecondsToNextLogin() {
    const int before = backend->logins;
    for (int s = 1; s <= 60; ++s) {
      host.Advance(1000ms);
      link->Tick();
      host.Drain();
      if (backend->logins != before) return s;
    }
    return -1;
  }
};

TEST(ReconnectBackoff, GrowsUnlessWhatCameUpLivedThirtySeconds) {
  const session::Clock::time_point t0{};
  struct Case {
    const char* what;
    std::vector<int> lived_ms;  // -1: the attempt failed; else it came up and lived this long
    std::vector<int> pauses;
  } cases[] = {
      {"failures double to 30 s", {-1, -1, -1, -1, -1, -1, -1}, {1, 2, 4, 8, 16, 30, 30}},
      {"dropped after 0.05 s each time: no reset", {50, 50, 50, 50}, {1, 2, 4, 8}},
      {"lived 29 s: still growing", {-1, -1, 29000}, {1, 2, 4}},
      {"lived 30 s: starts over", {-1, -1, -1, 30000, 50}, {1, 2, 4, 1, 2}},
  };
  for (const auto& c : cases) {
    ReconnectBackoff b;
    session::Clock::time_point t = t0;
    std::vector<int> got;
    for (int lived : c.lived_ms) {
      if (lived >= 0) {
        b.Succeeded(t);
        t += std::chrono::milliseconds(lived);
      }
      const auto pause = b.Failed(t);
      got.push_back(static_cast<int>(pause.count()));
      t += pause;
    }
    EXPECT_EQ(got, c.pauses) << c.what;
  }
}

TEST_F(Link, LogsInOffTheCallersThreadAndTellsEachState) {
  link->Start();
  EXPECT_EQ(backend->logins, 0) << "Start only asks for the login";
  EXPECT_EQ(link->Status().state, LinkState::kConnecting);
  host.Drain();
  EXPECT_EQ(backend->logins, 1);
  EXPECT_TRUE(link->Online());
  EXPECT_EQ(link->Info().channel_count, 4);
  EXPECT_EQ(states, (std::vector<LinkState>{LinkState::kConnecting, LinkState::kOnline}));
  EXPECT_EQ(told.front(), "Connecting now, please wait...");
  EXPECT_EQ(link->Generation(), 1u);
}

TEST_F(Link, RefusedLoginsAreToldWithTheirReasonAndTriedAgainWithAGrowingPause) {
  backend->results = {3, 3, 3, 3, 3, 3, 3};
  link->Start();
  host.Drain();
  ASSERT_GE(told.size(), 3u);
  EXPECT_EQ(told[1], "refused 3");
  EXPECT_EQ(told[2], "Reconnecting in 1 s...");
  std::vector<int> pauses;
  for (int i = 0; i < 6; ++i) pauses.push_back(SecondsToNextLogin());
  EXPECT_EQ(pauses, (std::vector<int>{1, 2, 4, 8, 16, 30}));
  EXPECT_EQ(backend->logins, 7);
  EXPECT_NE(std::find(told.begin(), told.end(), "Reconnecting in 29 s..."), told.end())
      << "the pause counts down once a second";
}

TEST_F(Link, ALoginDroppedSoonAfterItCameUpGrowsThePauseOneThatLivedResetsIt) {
  link->Start();
  host.Drain();
  std::vector<int> pauses;
  for (int i = 0; i < 4; ++i) {
    host.Advance(50ms);
    backend->notice();  // the device drops the login 0.05 s after it came up
    host.Drain();
    EXPECT_EQ(link->Status().state, LinkState::kWaiting);
    pauses.push_back(SecondsToNextLogin());
    ASSERT_TRUE(link->Online());
  }
  EXPECT_EQ(pauses, (std::vector<int>{1, 2, 4, 8}));
  EXPECT_EQ(backend->logouts, 4) << "every lost login is logged out";
  host.Advance(31s);
  backend->notice();
  host.Drain();
  EXPECT_EQ(SecondsToNextLogin(), 1);
}

TEST_F(Link, ALossDuringTheLoginItselfIsSeenOnceTheLoginIsTold) {
  // The device closes the control connection right after its login reply: the backend
  // tells the loss before its login has even returned.
  backend->during_login = [this] { backend->notice(); };
  link->Start();
  host.Drain();
  EXPECT_EQ(states, (std::vector<LinkState>{LinkState::kConnecting, LinkState::kOnline,
                                            LinkState::kLost, LinkState::kWaiting}));
  EXPECT_EQ(SecondsToNextLogin(), 1);
  EXPECT_EQ(SecondsToNextLogin(), 2) << "and again, with a longer pause";
}

TEST_F(Link, LateAndRepeatedNoticesDoNothing) {
  link->Start();
  host.Drain();
  backend->notice();
  backend->notice();  // told twice for one loss
  host.Drain();
  EXPECT_EQ(backend->logouts, 1);
  EXPECT_EQ(SecondsToNextLogin(), 1);
  ASSERT_TRUE(link->Online());
  EXPECT_EQ(std::count(states.begin(), states.end(), LinkState::kLost), 1);
}

TEST_F(Link, StopDropsALoginUnderWayAndTheLinkGoneStillLogsOut) {
  link->Start();
  link->Stop();
  host.Drain();
  EXPECT_EQ(link->Status().state, LinkState::kIdle);
  EXPECT_EQ(backend->logins, 1);
  EXPECT_EQ(backend->logouts, 1) << "the logout follows the login on the same worker";

  link->Start();
  link.reset();  // gone while its login is under way
  const size_t before = told.size();
  host.Drain();
  EXPECT_EQ(told.size(), before) << "nothing is told after the link is gone";
  EXPECT_EQ(backend->logouts, 2);
}

TEST_F(Link, AnObserverMayStopTheLinkOnARefusal) {
  backend->results = {1};
  link->AddObserver([this](const session::LinkStatus& s) {
    if (s.state == LinkState::kRefused) link->Stop();
  });
  link->Start();
  host.Drain();
  EXPECT_EQ(link->Status().state, LinkState::kIdle);
  EXPECT_EQ(SecondsToNextLogin(), -1) << "no more attempts";
}

}  // namespace
