// The device client against the simulator on 127.0.0.1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "netclient/Device.h"
#include "netclient/DeviceManager.h"
#include "netclient/Framing.h"
#include "netclient/NetClient.h"
#include "platform/Resolve.h"
#include "tests/support/Devsim.h"

namespace {

using devsim_test::DevsimProcess;
using devsim_test::LogEntry;

// Both 32-bit halves are non-zero and different, so a user value cut to 32 bits on its way to the
// callback fails the comparison in the disconnect test on a 64-bit platform.
constexpr uintptr_t kInitUser = static_cast<uintptr_t>(0x1234567890ABCDEFull);

// One callback serves every login of the process, and the count is never set back. A test
// therefore takes the value before it provokes a loss and compares against that, not against zero.
std::atomic<int> g_disconnects{0};
std::atomic<uintptr_t> g_disconnect_user{0};
// Verdict on the latest disconnect alone, not a sum: 1 when it came with the two fixed arguments 0
// and -1, otherwise 0.
std::atomic<int> g_disconnect_args{0};

// A login that the disconnect callback logs out itself, and what that call returned.
std::atomic<NetLoginHandle> g_logout_on_disconnect{0};
// -1 means that the callback has not logged anything out yet. It differs from both answers the
// tests know from NetClient_Logout, 0 and 1, so a waiting test can tell a failed logout from none.
std::atomic<int> g_logout_in_callback{-1};

// Runs on a thread of the client, hence the atomics. The count is raised last: a test that has
// seen it move can read the user value, the argument verdict and the logout result of that same
// call.
void OnDisconnect(uintptr_t user, int32_t zero, int32_t minus_one) {
  g_disconnect_user.store(user);
  g_disconnect_args.store(zero == 0 && minus_one == -1 ? 1 : 0);
  // The exchange takes the handle out in the same step that reads it, so one armed handle is
  // logged out once, even if further disconnects follow.
  if (NetLoginHandle h = g_logout_on_disconnect.exchange(0))
    g_logout_in_callback.store(NetClient_Logout(h));
  g_disconnects.fetch_add(1);
}

// Keeps the client initialised from before the first test until after the last. A test that calls
// NetClient_Cleanup for good must call NetClient_Init again, or every later login, and the Cleanup
// in TearDown, would meet a client that is not running.
class ClientEnvironment : public testing::Environment {
 public:
  // A fatal failure here makes GoogleTest skip all the tests, so none of them has to check that
  // the client was initialised.
  void SetUp() override { ASSERT_EQ(NetClient_Init(&OnDisconnect, kInitUser), 1); }
  void TearDown() override { NetClient_Cleanup(); }
};
// Registered during static initialisation, before RUN_ALL_TESTS can run. GoogleTest takes
// ownership of the object and deletes it, so nothing here may do so.
testing::Environment* const g_env = testing::AddGlobalTestEnvironment(new ClientEnvironment);

// The default user and password are the ones the simulator accepts when started without --user.
// The address is numeric, so only tests that call NetClient_Login themselves go through the
// resolver they installed.
NetLoginHandle Login(const DevsimProcess& sim, NetDeviceInfo* info = nullptr,
                     int32_t* result = nullptr, const char* user = "admin",
                     const char* password = "pelvo") {
  return NetClient_Login("127.0.0.1", sim.Port(), user, password, info, result);
}

// Judges one reading of the log as it stands now and does not wait. Where a packet may still be
// under way, tests first use WaitForCount or a pause; otherwise a count of zero would prove
// nothing. The entries are copies and stay valid while the simulator logs on.
std::vector<LogEntry> Matching(const DevsimProcess& sim,
                               const std::function<bool(const LogEntry&)>& pred) {
  std::vector<LogEntry> out;
  for (auto& e : sim.ReadLog())
    if (pred(e)) out.push_back(e);
  return out;
}

size_t Count(const DevsimProcess& sim, const std::function<bool(const LogEntry&)>& pred) {
  return Matching(sim, pred).size();
}

// Polls cond every 10 ms for up to timeout_ms; its last answer.
bool WaitUntil(const std::function<bool()>& cond, int timeout_ms) {
  // A time-out of 3000 gives at most 300 sleeps and 301 calls of cond. Below 10 ms the loop body
  // never runs and cond is asked just once, at the end.
  for (int i = 0; i < timeout_ms / 10 && !cond(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Asked once more even when the loop ended on a true answer. So cond must have no side effect
  // that uses up its answer, and should stay true once it has become true.
  return cond();
}

// What a data callback received.
struct Sink {
  // Guards bytes, which the client's thread appends to while the test may want to copy it. The
  // atomics beside it are read without the lock.
  std::mutex mutex;
  std::string bytes;
  std::atomic<size_t> size{0};
  std::atomic<int> bad_calls{0};
  // A plain field that the callback reads from another thread, so it has to be set before the
  // callback is registered. Set later, the first pieces would be compared with 0 and counted as
  // bad calls.
  NetRealPlayHandle expected = 0;

  static void Callback(NetRealPlayHandle h, uint32_t type, const uint8_t* b, uint32_t n,
                       uintptr_t user) {
    // The user value is the address of a Sink, usually on the test's stack. The stream must be
    // stopped, or its login logged out, before that Sink goes out of scope.
    auto* self = reinterpret_cast<Sink*>(user);
    // A wrong handle, a type other than 0 or an empty piece is only counted; the bytes are still
    // appended, and the test looks at the count afterwards.
    if (h != self->expected || type != 0 || n == 0) self->bad_calls.fetch_add(1);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->bytes.append(reinterpret_cast<const char*>(b), n);
    // Published after the append, so once WaitFor has seen n, bytes holds at least n characters.
    self->size.store(self->bytes.size());
  }
  bool WaitFor(size_t n, int timeout_ms) {
    return WaitUntil([&] { return size.load() >= n; }, timeout_ms);
  }
};

// ---- login

TEST(NetClientLogin, AcceptedLoginDescribesTheDevice) {
  // Type codes 7 and 55 lead to an index and a family of their own, while 12 and 255 both end at
  // index 25. The last row shows that a family name sent by the device replaces the text for an
  // unknown type but leaves the index alone. Rows without --channels expect the simulator's
  // default of 4.
  struct Case {
    std::vector<std::string> args;
    int32_t type_index;
    int32_t channels;
    std::string family;
  } cases[] = {
      {{"--channels", "8", "--type-code", "7"}, 16, 8, "MDVR-0802"},
      {{"--type-code", "55"}, 20, 4, "ENC-0800"},
      {{"--type-code", "12"}, 25, 4, "Unknown device type."},
      {{"--type-code", "255", "--family-name", "NVR-CUSTOM"}, 25, 4, "NVR-CUSTOM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family);
    DevsimProcess sim(c.args);
    ASSERT_TRUE(sim.Running()) << sim.Error();
    NetDeviceInfo info;
    // The structure starts out full of 0x5A, so zeros found in the reserved bytes must have been
    // written by the login and cannot be left over from an initialiser.
    std::memset(&info, 0x5A, sizeof info);
    int32_t result = -1;
    NetLoginHandle h = Login(sim, &info, &result);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(info.typeIndex, c.type_index);
    EXPECT_EQ(info.channelCount, c.channels);
    for (uint8_t b : info.reserved) EXPECT_EQ(b, 0);
    char family[64];
    ASSERT_EQ(NetClient_GetDeviceFamily(h, family, sizeof family), 1);
    EXPECT_EQ(std::string(family), c.family);
    EXPECT_EQ(NetClient_Logout(h), 1);
  }
}

// The result is the device's reason plus one: a wrong password is reason 0 and gives 1, an unknown
// user gives 2. Reason 255 gives 256, so the sum must not be kept in a byte. The error code is a
// separate mapping, in which reasons 9 and 255 share 0x8000006C.
TEST(NetClientLogin, RefusalsReportReasonPlusOneAndItsCode) {
  struct Case {
    std::vector<std::string> args;
    const char* user;
    const char* password;
    int32_t result;
    uint32_t code;
  } cases[] = {
      {{}, "admin", "wrong", 1, 0x80000064},     // known user, bad password
      {{}, "nobody", "pelvo", 2, 0x80000065},    // unknown user
      {{"--refuse-reason", "2"}, "admin", "pelvo", 3, 0x80000066},
      {{"--refuse-reason", "3"}, "admin", "pelvo", 4, 0x80000067},
      {{"--refuse-reason", "4"}, "admin", "pelvo", 5, 0x80000068},
      {{"--refuse-reason", "5"}, "admin", "pelvo", 6, 0x80000069},
      {{"--refuse-reason", "6"}, "admin", "pelvo", 7, 0x8000006A},
      {{"--refuse-reason", "7"}, "admin", "pelvo", 8, 0x8000006D},  // 8 and 9 swap codes
      {{"--refuse-reason", "8"}, "admin", "pelvo", 9, 0x8000006B},
      {{"--refuse-reason", "9"}, "admin", "pelvo", 10, 0x8000006C},
      {{"--refuse-reason", "255"}, "admin", "pelvo", 256, 0x8000006C},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    DevsimProcess sim(c.args);
    ASSERT_TRUE(sim.Running()) << sim.Error();
    NetDeviceInfo info{};
    // A value no device here reports. Finding it again after the call shows that a refused login
    // leaves the caller's structure as it was.
    info.channelCount = 77;
    int32_t result = -1;
    EXPECT_EQ(Login(sim, &info, &result, c.user, c.password), 0u);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(NetClient_GetLastError(), c.code);
    EXPECT_EQ(info.channelCount, 77);  // not written on failure
  }
}

TEST(NetClientLogin, NoReplyGivesUpAfterTenSeconds) {
  DevsimProcess sim({"--no-login-reply"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  int32_t result = -1;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Login(sim, nullptr, &result), 0u);
  auto spent = std::chrono::steady_clock::now() - start;
  // The error code checked next is the same one that refusal reason 2 produces, so the result is
  // what tells a silent device from one that refused.
  EXPECT_EQ(result, NET_LOGIN_NO_REPLY);
  EXPECT_EQ(NetClient_GetLastError(), 0x80000066u);
  // The limits are for a wait of ten seconds: half a second of room below, and two seconds above
  // for a loaded machine.
  EXPECT_GE(spent, std::chrono::milliseconds(9500));
  EXPECT_LT(spent, std::chrono::milliseconds(12000));
  // The half-made login is gone: the device saw its connection close.
  EXPECT_TRUE(sim.WaitForLog(devsim_test::EventNamed("close"), 3000));
}

// Connections that end in the middle of a login, once by an orderly close and once by a reset.
// Both have to be noticed while the login is still waiting for its reply, and both are reported
// like a failed connect.
TEST(NetClientLogin, AConnectionEndedDuringTheLoginIsToldAtOnce) {
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    std::vector<std::string> args = {"--no-login-reply", "--drop-control-after", "0.3"};
    if (reset) args.push_back("--drop-by-reset");
    DevsimProcess sim(args);
    ASSERT_TRUE(sim.Running()) << sim.Error();
    int32_t result = -1;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Login(sim, nullptr, &result), 0u);
    auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result, NET_LOGIN_CONNECT_FAILED);
    EXPECT_EQ(NetClient_GetLastError(), 0x8000006Bu);
    // The drop comes after 0.3 s, so five seconds leaves ample room for a slow machine and still
    // lies well below the ten seconds that a login waiting out its time would take.
    EXPECT_LT(spent, std::chrono::milliseconds(5000)) << "not the ten seconds of a silent device";
  }
}

TEST(NetClientLogin, ConnectFailuresAndArguments) {
  int32_t result = -1;
  EXPECT_EQ(NetClient_Login("127.0.0.1", devsim_test::UnusedLocalPort(), "admin", "pelvo",
                            nullptr, &result),
            0u);
  EXPECT_EQ(result, NET_LOGIN_CONNECT_FAILED);
  EXPECT_EQ(NetClient_GetLastError(), 0x8000006Bu);

  // This resolver fails for every name, so the outcome does not depend on the machine's name
  // service. A name that cannot be resolved is reported as a failed connect.
  platform::SetResolver([](const std::string&, std::string*) { return false; });
  result = -1;
  EXPECT_EQ(NetClient_Login("no-such-recorder.test", 37777, "admin", "pelvo", nullptr, &result), 0u);
  EXPECT_EQ(result, NET_LOGIN_CONNECT_FAILED);
  // The resolver is set for the whole process, not for one login, so it is taken out again before
  // other tests run.
  platform::SetResolver(nullptr);

  // A 64-byte name is admitted (and refused by the device); 65 bytes never leave.
  std::string long_name(65, 'u');
  result = -1;
  EXPECT_EQ(NetClient_Login("127.0.0.1", 1, long_name.c_str(), "x", nullptr, &result), 0u);
  EXPECT_EQ(NetClient_GetLastError(), NET_ERROR_INVALID_ARGUMENT);
  // Argument errors leave the result untouched: the -1 put in beforehand is still there, and the
  // reason is available from NetClient_GetLastError alone.
  EXPECT_EQ(result, -1);
  EXPECT_EQ(NetClient_Login(nullptr, 1, "admin", "x", nullptr, &result), 0u);
  EXPECT_EQ(NetClient_GetLastError(), NET_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(NetClient_Login("127.0.0.1", 1, nullptr, "x", nullptr, &result), 0u);
  EXPECT_EQ(result, -1);
}

TEST(NetClientLogin, LongCredentialsAndHostNames) {
  // The stored copies are cut to 20 bytes; the device still gets the full strings.
  std::string user(64, 'n');
  std::string password(60, 'p');
  DevsimProcess sim({"--user", user + ":" + password});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  std::string asked;
  // The lambda holds a reference to a local variable, so it must be removed before this test
  // returns. That is done straight after the login and ahead of the first assertion on it, which
  // could leave the function early.
  platform::SetResolver([&asked](const std::string& host, std::string* dotted) {
    asked = host;
    *dotted = "127.0.0.1";
    return true;
  });
  int32_t result = -1;
  NetLoginHandle h = NetClient_Login("recorder.test", sim.Port(), user.c_str(), password.c_str(),
                                     nullptr, &result);
  platform::SetResolver(nullptr);
  ASSERT_NE(h, 0u) << result;
  EXPECT_EQ(asked, "recorder.test");
  // A login handle is the address of its CDevice, which lets a test look inside. The pointer is
  // good only until the logout.
  auto* device = reinterpret_cast<CDevice*>(h);
  EXPECT_STREQ(device->Address(), "127.0.0.1");
  // Eight bytes more than a stored credential takes, all filled with X, so that a copy lacking its
  // terminator or running too long would show in the string compared below.
  char stored[CDevice::kCredentialSize + 8];
  std::memset(stored, 'X', sizeof stored);
  device->GetProperty(kPropertyUserName, stored);
  // One byte of the stored size goes to the terminator, so kCredentialSize - 1 characters of the
  // 64 come back. The login succeeded all the same, because the device compared the uncut name.
  EXPECT_EQ(std::string(stored), user.substr(0, CDevice::kCredentialSize - 1));
  EXPECT_EQ(NetClient_Logout(h), 1);
  // A second logout must be recognised as a dead handle and refused, not carried out on a device
  // that has already been closed.
  EXPECT_EQ(NetClient_Logout(h), 0);
  EXPECT_EQ(NetClient_GetLastError(), NET_ERROR_INVALID_HANDLE);
}

// ---- keep-alive and disconnects

TEST(NetClientKeepAlive, RightAfterLoginThenEveryFiveSecondsOnControlOnly) {
  DevsimProcess sim;
  ASSERT_TRUE(sim.Running()) << sim.Error();
  NetLoginHandle h = Login(sim);
  ASSERT_NE(h, 0u);
  // The stream is there to create a media connection. Without one, the check that the keep-alives
  // used the control connection could not fail.
  NetRealPlayHandle rp = NetClient_StartRealPlay(h, 0, 0);
  ASSERT_NE(rp, 0u);
  auto alive = sim.WaitForCount(devsim_test::Received(0xA1), 2, 8000);
  ASSERT_EQ(alive.size(), 2u);
  auto login = Matching(sim, devsim_test::Sent(0xB0));
  ASSERT_EQ(login.size(), 1u);
  EXPECT_LT(alive[0].time_ms - login[0].time_ms, 1000);
  // Both times come from the simulator's log, so a delay in this test's own thread does not enter
  // the gap. Five seconds is the aim; the lower limit allows 100 ms of jitter and the upper one
  // two seconds of load.
  int64_t gap = alive[1].time_ms - alive[0].time_ms;
  EXPECT_GT(gap, 4900);
  EXPECT_LT(gap, 7000);
  for (const auto& e : alive) EXPECT_EQ(e.connection, login[0].connection);
  EXPECT_EQ(NetClient_Logout(h), 1);
}

TEST(NetClientDisconnect, ControlLossIsReportedOnceMediaLossNever) {
  {
    DevsimProcess sim({"--drop-media-after", "0.3"});
    ASSERT_TRUE(sim.Running()) << sim.Error();
    int before = g_disconnects.load();
    NetLoginHandle h = Login(sim);
    ASSERT_NE(h, 0u);
    ASSERT_NE(NetClient_StartRealPlay(h, 1, 0), 0u);
    ASSERT_TRUE(sim.WaitForLog(devsim_test::EventNamed("fault_drop"), 3000));
    // Time for a wrongly raised callback to arrive. Compared at once, the count would be unchanged
    // whether or not a report was on its way.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(g_disconnects.load(), before);
    EXPECT_EQ(NetClient_Logout(h), 1);
  }
  DevsimProcess sim({"--drop-control-after", "0.3"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  int before = g_disconnects.load();
  NetLoginHandle h = Login(sim);
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(sim.WaitForLog(devsim_test::EventNamed("fault_drop"), 3000));
  // The answer is not used, since the exact count is checked below. The pause after it gives a
  // second report time to come in, which would make the count before + 2.
  WaitUntil([&] { return g_disconnects.load() != before; }, 5000);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(g_disconnects.load(), before + 1);
  EXPECT_EQ(g_disconnect_user.load(), kInitUser);
  EXPECT_EQ(g_disconnect_args.load(), 1);
  // The lost login stays until logged out, and queues nothing more.
  auto* control = reinterpret_cast<CDevice*>(h)->Control();
  EXPECT_TRUE(control->Lost());
  // A lost connection must not pile up packets, keep-alives among them, that can no longer be
  // sent.
  EXPECT_EQ(control->HeldPackets(), 0u);
  EXPECT_EQ(NetClient_Logout(h), 1);
  // Logging out is the caller's own doing, so it adds no disconnect report to the one already
  // given.
  EXPECT_EQ(g_disconnects.load(), before + 1);
}

// Callbacks may call the client: a logout from inside either of them returns 1, and the
// connection whose poll is still under way is closed once that poll has ended.
TEST(NetClientDisconnect, CallbacksMayLogOut) {
  {
    DevsimProcess sim({"--drop-control-after", "0.3"});
    ASSERT_TRUE(sim.Running()) << sim.Error();
    NetLoginHandle h = Login(sim);
    ASSERT_NE(h, 0u);
    // The result is cleared before the handle is armed. The other way round, a callback in between
    // could store its 1 only to have it overwritten with -1, and the wait would run out.
    g_logout_in_callback.store(-1);
    g_logout_on_disconnect.store(h);
    WaitUntil([] { return g_logout_in_callback.load() != -1; }, 3000);
    EXPECT_EQ(g_logout_in_callback.load(), 1);
    EXPECT_EQ(NetClient_Logout(h), 0);
    EXPECT_EQ(NetClient_GetLastError(), NET_ERROR_INVALID_HANDLE);
  }
  DevsimProcess sim;
  ASSERT_TRUE(sim.Running()) << sim.Error();
  NetLoginHandle h = Login(sim);
  ASSERT_NE(h, 0u);
  NetRealPlayHandle rp = NetClient_StartRealPlay(h, 0, 0);
  ASSERT_NE(rp, 0u);
  // The callback parameter is a plain function pointer, and only a lambda without captures
  // converts to one. Static variables can be used inside it without being captured.
  static std::atomic<NetLoginHandle> login{0};
  static std::atomic<int> result{-1};
  login.store(h);
  result.store(-1);
  auto logout = [](NetRealPlayHandle, uint32_t, const uint8_t*, uint32_t, uintptr_t) {
    // Pieces of the stream may keep coming; the exchange makes only the first of them log out, and
    // later ones find 0.
    if (NetLoginHandle l = login.exchange(0)) result.store(NetClient_Logout(l));
  };
  ASSERT_EQ(NetClient_SetRealDataCallback(rp, logout, 0), 1);
  WaitUntil([] { return result.load() != -1; }, 3000);
  EXPECT_EQ(result.load(), 1);
  // The logout inside the callback already ended the stream, so its handle is dead by now. The two
  // closes awaited next are the control connection and the one media connection.
  EXPECT_EQ(NetClient_StopRealPlay(rp), 0);
  EXPECT_EQ(sim.WaitForCount(devsim_test::EventNamed("close"), 2, 3000).size(), 2u);
}

std::atomic<int> g_reentries{0};
// Sets itself again on every piece: a call into the client from the poll thread.
void SetItselfAgain(NetRealPlayHandle h, uint32_t, const uint8_t*, uint32_t, uintptr_t) {
  g_reentries.fetch_add(1);
  NetClient_SetRealDataCallback(h, &SetItselfAgain, 0);
}

// Stopping a stream whose callback is calling the client at that moment neither
// deadlocks nor delivers after the stop.
TEST(NetClientStream, StopWhileTheCallbackCallsTheClient) {
  DevsimProcess sim;
  ASSERT_TRUE(sim.Running()) << sim.Error();
  NetLoginHandle h = Login(sim);
  ASSERT_NE(h, 0u);
  for (int round = 0; round < 3; ++round) {
    NetRealPlayHandle rp = NetClient_StartRealPlay(h, 1, 0);
    ASSERT_NE(rp, 0u);
    g_reentries.store(0);
    ASSERT_EQ(NetClient_SetRealDataCallback(rp, &SetItselfAgain, 0), 1);
    // After five calls the callback is known to be running over and over, so the stop below has a
    // good chance of falling into one that is inside the client. Three rounds on the same channel
    // repeat that chance.
    ASSERT_TRUE(WaitUntil([] { return g_reentries.load() >= 5; }, 3000));
    EXPECT_EQ(NetClient_StopRealPlay(rp), 1);
    // Read after the stop has returned: from then on no call may begin or still be running, so the
    // number must be the same 50 ms later.
    int after = g_reentries.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(g_reentries.load(), after);
  }
  EXPECT_EQ(NetClient_Logout(h), 1);
}

// ---- live streams

std::string TempFile(const std::string& content) {
  // The process id keeps parallel runs of this program apart. Within one run every call yields the
  // same path, so a test must be done with its file before another writes one.
  std::string path = testing::TempDir() + "netclient_source_" + std::to_string(getpid()) + ".bin";
  // The temporary stream is closed at the end of this statement, so the file is complete on disk
  // before a simulator is started on it.
  std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
  return path;
}

TEST(NetClientStream, BytesArriveCompleteAndInOrder) {
  // A known source cut into random body sizes; what arrives must be that source, looped.
  std::string source(300000, 0);
  // A fixed seed gives the same bytes on every run. They are random so that a lost, repeated or
  // swapped piece shows, and so that a stretch of 4096 bytes occurs at one place only.
  std::mt19937 rng(7);
  for (auto& c : source) c = static_cast<char>(rng());
  std::string path = TempFile(source);
  // The simulator's option counts channels from 1 and the client from 0, so source 2 is what
  // StartRealPlay delivers for channel 1.
  DevsimProcess sim({"--source", "2:" + path, "--source-rate", "1500000", "--chunk", "1:34816",
                     "--seed", "11"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  NetLoginHandle h = Login(sim);
  ASSERT_NE(h, 0u);
  Sink sink;
  NetRealPlayHandle rp = NetClient_StartRealPlay(h, 1, 0);
  ASSERT_NE(rp, 0u);
  sink.expected = rp;
  ASSERT_EQ(NetClient_SetRealDataCallback(rp, &Sink::Callback, reinterpret_cast<uintptr_t>(&sink)), 1);
  // Where the delivered bytes start in the loop.
  ASSERT_TRUE(sink.WaitFor(700000, 10000));
  EXPECT_EQ(NetClient_StopRealPlay(rp), 1);
  std::string got;
  {
    // The stop has ended delivery, and the copy is still taken under the lock that goes with
    // bytes.
    std::lock_guard<std::mutex> lock(sink.mutex);
    got = sink.bytes;
  }
  EXPECT_EQ(sink.bad_calls.load(), 0);
  EXPECT_EQ(Count(sim, devsim_test::EventNamed("overflow")), 0u);
  std::string looped = source + source + source + source + source;
  // Finds where in the loop the delivery began. Because the copies adjoin, the first 4096 bytes
  // are found even if they run over the end of the source into its beginning.
  size_t start = looped.find(got.substr(0, 4096));
  ASSERT_NE(start, std::string::npos);
  start %= source.size();
  // What is expected from that point on: five copies are 1,500,000 bytes, less at most 299,999
  // before the start, plus 600,000 more. The 700,000 waited for thus pass the end of the source at
  // least twice, and the size check below keeps the comparison inside this string.
  looped = looped.substr(start) + source + source;
  ASSERT_LE(got.size(), looped.size());
  size_t first_bad = 0;
  while (first_bad < got.size() && got[first_bad] == looped[first_bad]) ++first_bad;
  EXPECT_EQ(first_bad, got.size()) << "stream differs at byte " << first_bad;
  // Many pieces in many sizes went through.
  EXPECT_GT(Count(sim, devsim_test::Sent(0xBC)), 20u);
  EXPECT_EQ(NetClient_Logout(h), 1);
  std::remove(path.c_str());
}

// The device sends as soon as the stream is asked for, often before the callback is set;
// that first piece holds the stream's first key frame, so it is handed over, not lost.
TEST(NetClientStream, WhatCameBeforeTheCallbackIsDeliveredFirst) {
  std::string source(200000, 0);
  std::mt19937 rng(5);
  for (auto& c : source) c = static_cast<char>(rng());
  std::string path = TempFile(source);
  DevsimProcess sim({"--source", "1:" + path, "--source-rate", "200000"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  NetLoginHandle h = Login(sim);
  ASSERT_NE(h, 0u);
  NetRealPlayHandle rp = NetClient_StartRealPlay(h, 0, 0);
  ASSERT_NE(rp, 0u);
  // Three media packets are known to be out before any callback exists, so there is certainly data
  // that the client must have kept. The pause after it lets the client read them in.
  ASSERT_EQ(sim.WaitForCount(devsim_test::Sent(0xBC), 3, 5000).size(), 3u);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Sink sink;
  sink.expected = rp;
  ASSERT_EQ(NetClient_SetRealDataCallback(rp, &Sink::Callback, reinterpret_cast<uintptr_t>(&sink)), 1);
  ASSERT_TRUE(sink.WaitFor(100000, 10000));
  EXPECT_EQ(NetClient_StopRealPlay(rp), 1);
  std::string got;
  {
    std::lock_guard<std::mutex> lock(sink.mutex);
    // More may have arrived by now. The first 100,000 bytes lie within the first pass through the
    // 200,000-byte source, so they can be compared with it directly, from index 0 and without
    // looking for a start.
    got = sink.bytes.substr(0, 100000);
  }
  EXPECT_EQ(sink.bad_calls.load(), 0);
  size_t first_bad = 0;
  while (first_bad < got.size() && got[first_bad] == source[first_bad]) ++first_bad;
  EXPECT_EQ(first_bad, got.size()) << "the stream from its first byte, differing at " << first_bad;
  EXPECT_EQ(NetClient_Logout(h), 1);
  std::remove(path.c_str());
}

TEST(NetClientStream, StartStopAndReuse) {
  DevsimProcess sim({"--channels", "4"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  NetLoginHandle h = Login(sim);
  ASSERT_NE(h, 0u);

  NetRealPlayHandle first = NetClient_StartRealPlay(h, 0, 0);
  ASSERT_NE(first, 0u);
  // The binding is the media connection's first packet and names the login.
  auto binds = sim.WaitForCount(devsim_test::Received(0xF1), 1, 3000);
  ASSERT_EQ(binds.size(), 1u);
  auto reply = Matching(sim, devsim_test::Sent(0xB0));
  ASSERT_EQ(reply.size(), 1u);
  // The id in the binding is how the device ties a new connection to a login, so it has to equal
  // the one in the login reply. It sits little-endian in header bytes 8 to 11.
  EXPECT_EQ(ReadLE32(binds[0].header.data() + 8), static_cast<uint32_t>(reply[0].GetInt("login_id")));
  EXPECT_EQ(binds[0].header[12], 1);
  EXPECT_EQ(binds[0].header[13], 1);
  auto on_media = Matching(sim, [&](const LogEntry& e) {
    return e.direction == "rx" && e.connection == binds[0].connection;
  });
  ASSERT_FALSE(on_media.empty());
  EXPECT_EQ(on_media[0].command, 0xF1);
  auto requests = sim.WaitForCount(devsim_test::Received(0x11), 1, 3000);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body_length, 16);
  EXPECT_EQ(requests[0].header[8], 1);
  EXPECT_NE(binds[0].connection, requests[0].connection);

  // Each request states every open channel; a stop closes only its own.
  NetRealPlayHandle second = NetClient_StartRealPlay(h, 2, 0);
  ASSERT_NE(second, 0u);
  EXPECT_EQ(NetClient_StopRealPlay(second), 1);
  // Three requests in all: the start of channel 0, the start of channel 2 and the stop of channel
  // 2.
  requests = sim.WaitForCount(devsim_test::Received(0x11), 3, 3000);
  ASSERT_EQ(requests.size(), 3u);
  // Header bytes 8 to 11 hold one state per channel. After the second start channels 0 and 2 are
  // open, {1,0,1,0}; after the stop of channel 2 only channel 0 remains, {1,0,0,0}. A request
  // naming only its own channel would close the others.
  const std::vector<uint8_t> open_states[] = {{1, 0, 1, 0}, {1, 0, 0, 0}};
  for (size_t i = 0; i < 2; ++i) {
    std::vector<uint8_t> states(requests[i + 1].header.begin() + 8,
                                requests[i + 1].header.begin() + 12);
    EXPECT_EQ(states, open_states[i]) << i;
  }

  // Twice on one channel, and channels the device does not have.
  EXPECT_EQ(NetClient_StartRealPlay(h, 0, 0), 0u);
  EXPECT_EQ(NetClient_GetLastError(), NET_ERROR_OPEN_CHANNEL);
  // The device has four channels, so 4 is the first one too high, and 64 is the first beyond the
  // client's media slots. Negative and far larger numbers must be turned away in the same manner.
  for (int32_t bad : {4, -1, 64, 1000}) {
    EXPECT_EQ(NetClient_StartRealPlay(h, bad, 0), 0u) << bad;
    EXPECT_EQ(NetClient_GetLastError(), NET_ERROR_OPEN_CHANNEL);
  }

  // Stop, then Start again on the same media connection without a new binding.
  EXPECT_EQ(NetClient_StopRealPlay(first), 1);
  requests = sim.WaitForCount(devsim_test::Received(0x11), 4, 3000);
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[3].header[8], 0);
  // A stopped handle stays dead although its media connection is kept, for a second stop as well
  // as for setting a callback.
  EXPECT_EQ(NetClient_StopRealPlay(first), 0);
  EXPECT_EQ(NetClient_GetLastError(), NET_ERROR_INVALID_HANDLE);
  EXPECT_EQ(NetClient_SetRealDataCallback(first, &Sink::Callback, 0), 0);
  EXPECT_EQ(NetClient_GetLastError(), NET_ERROR_INVALID_HANDLE);
  Sink sink;
  NetRealPlayHandle again = NetClient_StartRealPlay(h, 0, 0);
  ASSERT_NE(again, 0u);
  sink.expected = again;
  NetClient_SetRealDataCallback(again, &Sink::Callback, reinterpret_cast<uintptr_t>(&sink));
  EXPECT_TRUE(sink.WaitFor(1000, 5000));
  // There were three starts but only two bindings, because the last start found the connection of
  // channel 0 still bound.
  EXPECT_EQ(Count(sim, devsim_test::Received(0xF1)), 2u);  // channels 0 and 2, once each
  EXPECT_EQ(Count(sim, devsim_test::EventNamed("accept")), 3u);  // control and two media
  EXPECT_EQ(sink.bad_calls.load(), 0);

  // A media connection never sends keep-alives.
  for (const auto& e : Matching(sim, devsim_test::Received(0xA1)))
    EXPECT_EQ(e.connection, requests[0].connection);
  EXPECT_EQ(NetClient_Logout(h), 1);
}

// What the stream-lost callback was told.
struct LossSink {
  std::atomic<int> calls{0};
  std::atomic<int32_t> reason{0};
  std::atomic<NetRealPlayHandle> handle{0};
  static void Callback(NetRealPlayHandle h, int32_t reason, uintptr_t user) {
    auto* self = reinterpret_cast<LossSink*>(user);
    self->handle.store(h);
    self->reason.store(reason);
    // Raised last, so that a test which sees a call can read the handle and the reason belonging
    // to it.
    self->calls.fetch_add(1);
  }
};

// Starts a stream with both callbacks set, and returns 0 with neither sink touched if the start
// fails. The client is given the addresses of both sinks, so they must outlive the stream.
NetRealPlayHandle StartWatched(NetLoginHandle h, int32_t channel, Sink* sink, LossSink* loss) {
  NetRealPlayHandle rp = NetClient_StartRealPlay(h, channel, 0);
  if (!rp) return 0;
  sink->expected = rp;
  NetClient_SetRealDataCallback(rp, &Sink::Callback, reinterpret_cast<uintptr_t>(sink));
  NetClient_SetStreamLostCallback(rp, &LossSink::Callback, reinterpret_cast<uintptr_t>(loss));
  return rp;
}

TEST(NetClientStream, ALostStreamIsToldOnceAndStartsAgainOnANewConnection) {
  struct Case {
    std::vector<std::string> args;
    int32_t reason;
    int within_ms;
  } cases[] = {
      {{"--drop-media-after", "2"}, NET_STREAM_CLOSED, 5000},
      // The device keeps the socket but sends nothing: noticed after 10 s of silence.
      {{"--stall-after", "2"}, NET_STREAM_SILENT, 15000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    DevsimProcess sim(c.args);
    ASSERT_TRUE(sim.Running()) << sim.Error();
    const int disconnects = g_disconnects.load();
    NetLoginHandle h = Login(sim);
    ASSERT_NE(h, 0u);
    Sink sink;
    LossSink loss;
    NetRealPlayHandle rp = StartWatched(h, 0, &sink, &loss);
    ASSERT_NE(rp, 0u);
    // At least one byte has to arrive first, so that what is lost is a stream that was running and
    // not one that never began.
    ASSERT_TRUE(sink.WaitFor(1, 5000));
    // The limits follow from the faults: a close is seen soon after the 2 s, while silence needs 2
    // s plus the 10 s of waiting, 12 s in all, and gets 15.
    ASSERT_TRUE(WaitUntil([&] { return loss.calls.load() > 0; }, c.within_ms));
    EXPECT_EQ(loss.reason.load(), c.reason);
    EXPECT_EQ(loss.handle.load(), rp);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(loss.calls.load(), 1) << "once per loss";
    EXPECT_EQ(g_disconnects.load(), disconnects) << "a lost stream is not a lost login";
    // A lost stream keeps its handle until it is stopped, so this stop still succeeds, and it
    // frees the channel for the next start.
    EXPECT_EQ(NetClient_StopRealPlay(rp), 1);
    if (c.reason == NET_STREAM_CLOSED) {
      // The dead connection is not reused: a new one, bound again, and bytes flow.
      Sink again;
      LossSink again_loss;
      NetRealPlayHandle rp2 = StartWatched(h, 0, &again, &again_loss);
      ASSERT_NE(rp2, 0u);
      EXPECT_TRUE(again.WaitFor(1000, 5000));
      EXPECT_EQ(Count(sim, devsim_test::Received(0xF1)), 2u);
      EXPECT_EQ(again.bad_calls.load(), 0);
      EXPECT_EQ(NetClient_StopRealPlay(rp2), 1);
    }
    EXPECT_EQ(NetClient_Logout(h), 1);
  }
}

TEST(NetClientStream, AStartFailsWhenTheDeviceIsGone) {
  DevsimProcess sim;
  ASSERT_TRUE(sim.Running()) << sim.Error();
  const int disconnects = g_disconnects.load();
  NetLoginHandle h = Login(sim);
  ASSERT_NE(h, 0u);
  NetRealPlayHandle rp = NetClient_StartRealPlay(h, 1, 0);
  ASSERT_NE(rp, 0u);
  EXPECT_EQ(NetClient_StopRealPlay(rp), 1);
  sim.Stop();
  // The control connection must be known to be lost before the starts below. Until then the client
  // could still take the login for a live one.
  ASSERT_TRUE(WaitUntil([&] { return g_disconnects.load() > disconnects; }, 3000));
  for (int32_t channel : {0, 1}) {  // never connected, and connected before
    EXPECT_EQ(NetClient_StartRealPlay(h, channel, 0), 0u) << channel;
    EXPECT_EQ(NetClient_GetLastError(), NET_ERROR_OPEN_CHANNEL);
  }
  EXPECT_EQ(NetClient_Logout(h), 1);
}

TEST(NetClientStream, AnUnaskedLoginReplyDoesNotChangeTheLoginId) {
  DevsimProcess sim({"--inject", "control:login-reply:0.3"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  NetLoginHandle h = Login(sim);
  ASSERT_NE(h, 0u);
  // The extra reply has to be sent, and the pause after it has to let the client read it, before
  // the stream is bound. Otherwise the binding would carry the right id simply because nothing had
  // interfered yet.
  ASSERT_TRUE(sim.WaitForLog(devsim_test::EventNamed("fault_inject"), 3000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Sink sink;
  LossSink loss;
  NetRealPlayHandle rp = StartWatched(h, 0, &sink, &loss);
  ASSERT_NE(rp, 0u);
  EXPECT_TRUE(sink.WaitFor(1000, 5000)) << "bound with another login's id";
  auto binds = Matching(sim, devsim_test::Received(0xF1));
  auto replies = Matching(sim, devsim_test::Sent(0xB0));
  ASSERT_EQ(binds.size(), 1u);
  // The injected reply may be logged as well, so more than one entry is allowed. The first is the
  // answer to the real login, and its id is the one that counts.
  ASSERT_FALSE(replies.empty());
  EXPECT_EQ(ReadLE32(binds[0].header.data() + 8),
            static_cast<uint32_t>(replies[0].GetInt("login_id")));
  EXPECT_EQ(NetClient_StopRealPlay(rp), 1);
  EXPECT_EQ(NetClient_Logout(h), 1);
}

// Streams started and camera steps made on other threads while the login is logged out:
// each either works or fails as not logged in; nothing touches the closed device.
TEST(NetClientStream, LogoutWhileOtherThreadsStartStreamsAndStepTheCamera) {
  DevsimProcess sim;
  ASSERT_TRUE(sim.Running()) << sim.Error();
  // The logout comes after 30 ms in the first round and 40 ms later in each following one, up to
  // 310 ms, so it meets the other threads at different points of their calls.
  for (int round = 0; round < 8; ++round) {
    NetLoginHandle h = Login(sim);
    ASSERT_NE(h, 0u);
    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0};
    // Must be called on the thread whose call failed and right after it, since each thread has its
    // own last error and the next call may change it.
    auto expect_gone = [&] {
      uint32_t e = NetClient_GetLastError();
      if (e != NET_ERROR_INVALID_HANDLE && e != NET_ERROR_OPEN_CHANNEL) unexpected.fetch_add(1);
    };
    std::thread streams([&] {
      for (int i = 0; !stop.load(); ++i) {
        NetRealPlayHandle rp = NetClient_StartRealPlay(h, i % 4, 0);
        if (!rp) {
          expect_gone();
          continue;
        }
        // Stopped here, or already by the logout.
        if (!NetClient_StopRealPlay(rp) && NetClient_GetLastError() != NET_ERROR_INVALID_HANDLE)
          unexpected.fetch_add(1);
      }
    });
    std::thread camera([&] {
      while (!stop.load())
        if (!NetClient_PTZControl(h, 0, 20, 0, 0, 0, 0)) expect_gone();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + 40 * round));
    EXPECT_EQ(NetClient_Logout(h), 1);
    // Both threads go on using the handle for a while after the logout. They are joined before the
    // next round, whose login might receive the same handle value.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.store(true);
    streams.join();
    camera.join();
    EXPECT_EQ(unexpected.load(), 0);
  }
}

// Two threads opening one channel at once: one stream, one media connection, one binding.
TEST(NetClientStream, ConcurrentStartsOnOneChannel) {
  DevsimProcess sim;
  ASSERT_TRUE(sim.Running()) << sim.Error();
  NetLoginHandle h = Login(sim);
  ASSERT_NE(h, 0u);
  std::atomic<int> ready{0};
  NetRealPlayHandle got[2] = {};
  uint32_t error[2] = {};
  auto start = [&](int i) {
    // Each thread reports in and spins until the other has done so too, which brings the two
    // starts as close together as possible. A thread started later would otherwise find the
    // channel long open.
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
    got[i] = NetClient_StartRealPlay(h, 0, 0);
    error[i] = NetClient_GetLastError();
  };
  std::thread a(start, 0), b(start, 1);
  a.join();
  b.join();
  ASSERT_EQ((got[0] != 0) + (got[1] != 0), 1);
  // Picks the error of the thread that got no stream: if got[0] is set the loser is 1, otherwise
  // 0. It is told the channel is open, just as with a second start made later.
  EXPECT_EQ(error[got[0] != 0 ? 1 : 0], NET_ERROR_OPEN_CHANNEL);
  Sink sink;
  sink.expected = got[0] ? got[0] : got[1];
  NetClient_SetRealDataCallback(sink.expected, &Sink::Callback, reinterpret_cast<uintptr_t>(&sink));
  EXPECT_TRUE(sink.WaitFor(1000, 5000));
  EXPECT_EQ(Count(sim, devsim_test::Received(0xF1)), 1u);
  EXPECT_EQ(Count(sim, devsim_test::EventNamed("accept")), 2u);
  EXPECT_EQ(NetClient_Logout(h), 1);
}

TEST(NetClientStream, ManyChannelsAndAFamilyWithoutRequests) {
  {
    // Channel 63 is the last media slot; 64 and above are refused whatever the count.
    // Small pictures: the simulator encodes a loop for each of the 66 channels.
    DevsimProcess sim({"--channels", "66", "--size", "64x64", "--audio", "none"});
    ASSERT_TRUE(sim.Running()) << sim.Error();
    NetDeviceInfo info{};
    NetLoginHandle h = Login(sim, &info);
    ASSERT_NE(h, 0u);
    // The device's own number is passed on uncut, although only channels 0 to 63 can be started.
    EXPECT_EQ(info.channelCount, 66);
    NetRealPlayHandle rp = NetClient_StartRealPlay(h, 63, 0);
    EXPECT_NE(rp, 0u);
    EXPECT_EQ(NetClient_StartRealPlay(h, 64, 0), 0u);
    EXPECT_EQ(NetClient_StartRealPlay(h, 65, 0), 0u);
    auto requests = sim.WaitForCount(devsim_test::Received(0x11), 1, 3000);
    // Three starts but one request: the two refused ones must not reach the device.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header[26], 8);  // the text form above channel 15
    EXPECT_EQ(Count(sim, devsim_test::EventNamed("accept")), 2u);
    EXPECT_EQ(NetClient_Logout(h), 1);
  }
  DevsimProcess sim({"--type-code", "3"});  // type index 2
  ASSERT_TRUE(sim.Running()) << sim.Error();
  NetLoginHandle h = Login(sim);
  ASSERT_NE(h, 0u);
  NetRealPlayHandle rp = NetClient_StartRealPlay(h, 0, 0);
  EXPECT_NE(rp, 0u);
  // Even for this device type the media connection is bound as usual; what is left out is the
  // request naming the open channels, as the count of zero below confirms.
  EXPECT_TRUE(sim.WaitForLog(devsim_test::Received(0xF1), 3000));
  EXPECT_EQ(NetClient_PTZControl(h, 0, 0, 1, 0, 0, 0), 1);
  EXPECT_EQ(NetClient_PTZControl(h, 0, 0, 0, 0, 0, 1), 1);
  EXPECT_EQ(NetClient_StopRealPlay(rp), 1);
  // Only the stop packet of the pan/tilt/zoom step goes out: wait for it, then give a
  // control packet, were one sent, time to follow.
  ASSERT_EQ(sim.WaitForCount(devsim_test::Received(0x12), 1, 3000).size(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Count(sim, devsim_test::Received(0x11)), 0u);
  auto ptz = Matching(sim, devsim_test::Received(0x12));
  ASSERT_EQ(ptz.size(), 1u);
  EXPECT_EQ(ptz[0].header[8], 1);
  EXPECT_EQ(NetClient_Logout(h), 1);
}

// ---- pan/tilt/zoom

TEST(NetClientPtz, ControlThenStopAndTheCommandMapping) {
  DevsimProcess sim;
  ASSERT_TRUE(sim.Running()) << sim.Error();
  NetLoginHandle h = Login(sim);
  ASSERT_NE(h, 0u);
  // Client command numbers are not always the device's codes: 6 is sent as 7 and 13 as 15, while
  // 20 and 3 go out unchanged.
  struct Case {
    int32_t command;
    uint8_t code;
  } cases[] = {{6, 7}, {13, 15}, {20, 20}, {3, 3}};
  int64_t called_ms[4] = {};  // the simulator's log uses this clock
  for (size_t i = 0; i < 4; ++i) {
    auto start = std::chrono::steady_clock::now();
    called_ms[i] =
        std::chrono::duration_cast<std::chrono::milliseconds>(start.time_since_epoch()).count();
    EXPECT_EQ(NetClient_PTZControl(h, 2, cases[i].command, 0x105, 4, 9, 0), 1);
    // The call blocks for the 200 ms between its two packets; 5 ms are allowed for rounding of the
    // clocks.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(195));
  }
  auto ptz = sim.WaitForCount(devsim_test::Received(0x12), 8, 3000);
  ASSERT_EQ(ptz.size(), 8u);
  for (size_t i = 0; i < 4; ++i) {
    // Each call yields a command and then its stop, so call i has entries 2i and 2i + 1; the last,
    // i = 3, has 6 and 7.
    const auto& control = ptz[2 * i];
    const auto& stop = ptz[2 * i + 1];
    SCOPED_TRACE(cases[i].command);
    EXPECT_EQ(control.header[8], 0);
    EXPECT_EQ(control.header[9], 2);
    EXPECT_EQ(control.header[10], cases[i].code);
    // 0x105 was passed in, and only its low byte, 0x05, fits into the packet.
    EXPECT_EQ(control.header[11], 0x05);
    EXPECT_EQ(control.header[12], 4);
    EXPECT_EQ(control.header[16], 9);
    EXPECT_EQ(stop.header[8], 1);
    EXPECT_EQ(stop.header[10], cases[i].code);
    // The call itself lasts the 200 ms (checked above), and the simulator stamps a packet
    // when it reads it: the stop cannot be read before the pause since the call, however
    // late it reads. A loaded simulator may read the command late, which only brings the
    // two closer, so the bound between them has room for that.
    EXPECT_GE(stop.time_ms - called_ms[i], 195);
    int64_t apart = stop.time_ms - control.time_ms;
    EXPECT_GE(apart, 100);
    EXPECT_LT(apart, 800);
  }
  for (int32_t refused : {51, 128, 300, -1}) {
    EXPECT_EQ(NetClient_PTZControl(h, 0, refused, 0, 0, 0, 0), 0) << refused;
    EXPECT_EQ(NetClient_GetLastError(), NET_ERROR_INVALID_ARGUMENT);
  }
  EXPECT_EQ(NetClient_PTZControl(h + 8, 0, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(NetClient_GetLastError(), NET_ERROR_INVALID_HANDLE);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The pause gives stray packets time to arrive. Still eight means that neither the refused
  // commands nor the call on an unknown handle sent anything.
  EXPECT_EQ(Count(sim, devsim_test::Received(0x12)), 8u);
  EXPECT_EQ(NetClient_Logout(h), 1);
}

// A step's start and stop reach the device 200 ms apart, also when steps follow each other
// (each start then comes right after the previous stop; with Nagle's algorithm it waited
// for the device's delayed acknowledgement of that stop and the head moved ~40 ms less).
// Judged at the simulator's kernel receive times; the median of several steps, since a
// loaded machine may send either packet a little late.
TEST(NetClientPtz, AStepsStartAndStopReachTheDevice200msApart) {
  // A device that acknowledges late, as embedded stacks do.
  DevsimProcess sim({"--audio", "none", "--channels", "1", "--delayed-ack"});
  ASSERT_TRUE(sim.Running()) << sim.Error();
  NetLoginHandle h = Login(sim);
  ASSERT_NE(h, 0u);
  constexpr int kSteps = 5;
  for (int i = 0; i < kSteps; ++i) EXPECT_EQ(NetClient_PTZControl(h, 0, 0, 4, 0, 0, 0), 1);
  auto ptz = sim.WaitForCount(devsim_test::Received(0x12), 2 * kSteps, 5000);
  // Later entries are taken in pairs by index, so a missing packet has to end the test here before
  // it is read past the end.
  ASSERT_EQ(ptz.size(), size_t(2 * kSteps));
  std::vector<double> apart;
  std::string all;
  for (int i = 0; i < kSteps; ++i) {
    const auto& start = ptz[2 * i];
    const auto& stop = ptz[2 * i + 1];
    ASSERT_EQ(start.header[8], 0);
    ASSERT_EQ(stop.header[8], 1);
    ASSERT_TRUE(start.Has("rx_us") && stop.Has("rx_us")) << start.line;
    // The times are in microseconds; a difference of 200,000 becomes 200.0 ms.
    apart.push_back((stop.GetInt("rx_us") - start.GetInt("rx_us")) / 1000.0);
    all += std::to_string(apart.back()) + " ";
  }
  std::sort(apart.begin(), apart.end());
  // With five sorted values, index 2 is the median, so two late steps cannot spoil the result. A
  // step shortened by about 40 ms would give some 160 and fall well outside the 10 ms allowed.
  EXPECT_NEAR(apart[kSteps / 2], 200.0, 10.0) << "ms apart: " << all;
  EXPECT_EQ(NetClient_Logout(h), 1);
}

TEST(NetClientPtz, LogoutRightAfterAStepStillSendsItsStop) {
  // A camera left moving is the worst outcome of a quick step-and-quit.
  for (int round = 0; round < 5; ++round) {
    // A new simulator for each round starts with an empty log, so the two packets found belong to
    // this round.
    DevsimProcess sim;
    ASSERT_TRUE(sim.Running()) << sim.Error();
    NetLoginHandle h = Login(sim);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(NetClient_PTZControl(h, 1, 0, 4, 6, 0, 0), 1);
    EXPECT_EQ(NetClient_PTZControl(h, 1, 0, 4, 6, 0, 1), 1);
    EXPECT_EQ(NetClient_Logout(h), 1);
    auto ptz = sim.WaitForCount(devsim_test::Received(0x12), 2, 3000);
    ASSERT_EQ(ptz.size(), 2u) << "round " << round;
    EXPECT_EQ(ptz[1].header[8], 1) << "the stop packet";
  }
}

TEST(NetClientPtz, ContinuousCommandsAreRememberedUntilTheirStop) {
  DevsimProcess sim;
  ASSERT_TRUE(sim.Running()) << sim.Error();
  NetLoginHandle h = Login(sim);
  ASSERT_NE(h, 0u);
  // The number of remembered commands and the state of the timer cannot be seen through the C
  // interface, so the test asks the manager object itself.
  CRealPlayManager& rpm = CDeviceManager::Instance().RealPlay();

  // One-shot: nothing remembered, so its stop call finds nothing.
  EXPECT_EQ(NetClient_PTZControl(h, 0, 20, 0, 0, 0, 0), 1);
  EXPECT_EQ(rpm.RememberedCount(), 0u);
  EXPECT_EQ(NetClient_PTZControl(h, 0, 20, 0, 0, 0, 1), 0);
  EXPECT_EQ(NetClient_GetLastError(), NET_ERROR_INVALID_HANDLE);

  // Same command twice keeps one entry; another command on the channel replaces it.
  EXPECT_EQ(NetClient_PTZControl(h, 1, 0, 3, 0, 0, 0), 1);
  EXPECT_EQ(NetClient_PTZControl(h, 1, 0, 6, 0, 0, 0), 1);
  EXPECT_EQ(rpm.RememberedCount(), 1u);
  EXPECT_TRUE(rpm.TimerRunning());
  EXPECT_GE(rpm.TimerId(), 0);
  EXPECT_EQ(NetClient_PTZControl(h, 1, 4, 1, 0, 0, 0), 1);
  EXPECT_EQ(NetClient_PTZControl(h, 2, 33, 6, 0, 0, 0), 1);
  // Channel 1 now has command 4 in place of 0, and channel 2 has its own entry, which makes two.
  // Entries are kept per channel, and one channel's command does not push out another's.
  EXPECT_EQ(rpm.RememberedCount(), 2u);
  // The start was given 1 as its first parameter and this stop gives 0. The entry is found by
  // channel and command; the parameters need not match.
  EXPECT_EQ(NetClient_PTZControl(h, 1, 4, 0, 0, 0, 1), 1);
  EXPECT_EQ(rpm.RememberedCount(), 1u);
  EXPECT_TRUE(rpm.TimerRunning());
  EXPECT_EQ(NetClient_PTZControl(h, 2, 33, 0, 0, 0, 1), 1);
  EXPECT_EQ(rpm.RememberedCount(), 0u);
  // The id is given up at once with the last entry, while the timer's thread may need a moment
  // longer to end. That is why the next check waits for up to 500 ms.
  EXPECT_EQ(rpm.TimerId(), -1);
  EXPECT_TRUE(WaitUntil([&] { return !rpm.TimerRunning(); }, 500));

  // Logout with a stream and a remembered command open ends both and the timer thread.
  NetRealPlayHandle rp = NetClient_StartRealPlay(h, 0, 0);
  ASSERT_NE(rp, 0u);
  EXPECT_EQ(NetClient_PTZControl(h, 0, 2, 1, 0, 0, 0), 1);
  EXPECT_TRUE(rpm.TimerRunning());
  EXPECT_EQ(NetClient_Logout(h), 1);
  EXPECT_EQ(rpm.RememberedCount(), 0u);
  // Checked without waiting, unlike above: by the time the logout returns, the timer thread must
  // already have ended.
  EXPECT_FALSE(rpm.TimerRunning());
  EXPECT_EQ(NetClient_StopRealPlay(rp), 0);
  EXPECT_EQ(NetClient_GetLastError(), NET_ERROR_INVALID_HANDLE);
  EXPECT_EQ(NetClient_PTZControl(h, 0, 2, 0, 0, 0, 1), 0);
  EXPECT_EQ(NetClient_GetLastError(), NET_ERROR_INVALID_HANDLE);
}

// ---- the manager

TEST(NetClientManager, CleanupLogsEverythingOutAndInitCounts) {
  DevsimProcess sim;
  ASSERT_TRUE(sim.Running()) << sim.Error();
  // A second Init only counts; the first Cleanup keeps the client running.
  ASSERT_EQ(NetClient_Init(&OnDisconnect, kInitUser), 1);
  // Balances the Init just made and leaves the environment's own in force, which the two logins
  // below prove by succeeding.
  NetClient_Cleanup();
  EXPECT_EQ(NetClient_GetLastError(), 0u);
  NetLoginHandle a = Login(sim);
  NetLoginHandle b = Login(sim);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  ASSERT_NE(NetClient_StartRealPlay(b, 1, 0), 0u);
  // Leaves a remembered command behind on one login while the other has an open stream, so the
  // last Cleanup has both kinds of work to end.
  EXPECT_EQ(NetClient_PTZControl(a, 0, 1, 1, 0, 0, 0), 1);
  EXPECT_EQ(NetClient_Cleanup(), 0);
  EXPECT_EQ(NetClient_GetLastError(), 0u);
  EXPECT_EQ(NetClient_Logout(a), 0);
  EXPECT_EQ(NetClient_Logout(b), 0);
  EXPECT_EQ(CDeviceManager::Instance().RealPlay().RememberedCount(), 0u);
  // Both control connections and the media connection were closed.
  EXPECT_EQ(sim.WaitForCount(devsim_test::EventNamed("close"), 3, 3000).size(), 3u);
  // Also needed by the environment, whose TearDown makes one more Cleanup at the end of the run.
  ASSERT_EQ(NetClient_Init(&OnDisconnect, kInitUser), 1);  // for the tests that follow
}

TEST(NetClientManager, EachThreadKeepsItsOwnLastError) {
  std::atomic<int> ready{0};
  uint32_t seen[2] = {};
  auto worker = [&](int i) {
    if (i == 0)
      NetClient_Logout(12345);
    else
      NetClient_Login(nullptr, 0, "x", "y", nullptr, nullptr);
    // Neither thread reads its error before both have failed. With one variable shared by all
    // threads, both would then read the same value, and one of the checks below would fail.
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
    seen[i] = NetClient_GetLastError();
  };
  std::thread t0(worker, 0), t1(worker, 1);
  t0.join();
  t1.join();
  EXPECT_EQ(seen[0], NET_ERROR_INVALID_HANDLE);
  EXPECT_EQ(seen[1], NET_ERROR_INVALID_ARGUMENT);
}

}  // namespace
