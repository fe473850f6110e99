// No password reaches standard output or error, the settings file in clear, a raw
// recording, or the simulator's log: the programs run as a user runs them, and every byte
// they leave behind is searched for the password.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/reliability/Resources.h"
#include "tests/support/Devsim.h"

namespace {

using devsim_test::DevsimProcess;
using reliability::Child;
using reliability::ReadFile;
using reliability::TempDir;

const std::string kCli = TARVO_BINARY_DIR "/cli/tarvo-cli";
const std::string kRemember = TARVO_BINARY_DIR "/tools/remember/tarvo-remember";

// Short enough for the short login form, and long enough for the long one.
const std::string kShortSecret = "Zq8!pw";
const std::string kLongSecret = "Qx7#long-secret-9Lm";

std::string Utf16Le(const std::string& ascii) {
  std::string out;
  for (char c : ascii) out += {c, '\0'};
  return out;
}

// The password as it could appear: as typed, in UTF-16, and its first half (a truncated
// copy still gives most of it away).
void ExpectNoSecret(const std::string& where, const std::string& bytes, const std::string& secret) {
  for (const std::string& form : {secret, Utf16Le(secret), secret.substr(0, secret.size() / 2 + 1)})
    EXPECT_EQ(bytes.find(form), std::string::npos) << where << " holds the password";
}

int Mode(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

TEST(Secrets, TarvoCliKeepsThePasswordToItself) {
  for (const std::string& secret : {kShortSecret, kLongSecret}) {
    SCOPED_TRACE(secret.size() > 8 ? "long login form" : "short login form");
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    DevsimProcess sim({"--user", "admin:" + secret, "--audio", "alaw"});
    ASSERT_TRUE(sim.Running()) << sim.Error();
    const std::string port = std::to_string(sim.Port());
    const std::string record = dir.path + "/channel.raw", wav = dir.path + "/sound.wav";
    const std::string password_file = dir.path + "/password";
    std::ofstream(password_file) << secret << "\n";
    const std::vector<std::string> common = {"--host", "127.0.0.1", "--port", port, "--user", "admin"};
    struct Run {
      std::vector<std::string> args;
      std::vector<std::string> env;
      int exit_code;
    } runs[] = {
        {{"info"}, {"TARVO_PASSWORD=" + secret}, 0},
        {{"info", "--password-file", password_file}, {}, 0},
        {{"info"}, {"TARVO_PASSWORD=" + secret + "x"}, 3},  // refused: the message, no echo
        {{"watch", "--channel", "1", "--seconds", "2", "--record", record, "--wav", wav},
         {"TARVO_PASSWORD=" + secret},
         0},
        {{"ptz", "--channel", "1", "left"}, {"TARVO_PASSWORD=" + secret}, 0},
    };
    for (const Run& run : runs) {
      SCOPED_TRACE(run.args[0]);
      std::vector<std::string> argv = {kCli, run.args[0]};
      argv.insert(argv.end(), common.begin(), common.end());
      argv.insert(argv.end(), run.args.begin() + 1, run.args.end());
      Child cli(argv, run.env);
      EXPECT_EQ(cli.Wait(30000), run.exit_code) << cli.Err();
      ExpectNoSecret("standard output", cli.Out(), secret);
      ExpectNoSecret("standard error", cli.Err(), secret);
    }
    const std::string recorded = ReadFile(record);
    EXPECT_GT(recorded.size(), 1000u) << "the recording holds the stream";
    ExpectNoSecret("the raw recording", recorded, secret);
    ExpectNoSecret("the sound file", ReadFile(wav), secret);
    ExpectNoSecret("the simulator's log", ReadFile(sim.LogPath()), secret);
  }
}

// The program that stores a login, through the real configuration directory: the settings
// file holds no clear password and, like the key beside it, only its owner can read it.
TEST(Secrets, RememberedLoginIsSealedAndPrivate) {
  TempDir home;
  ASSERT_FALSE(home.path.empty());
  const std::string secret = kLongSecret;
  Child remember({kRemember, "192.0.2.7", "37777", "admin"},
                 {"XDG_CONFIG_HOME=" + home.path, "TARVO_PASSWORD=" + secret});
  ASSERT_EQ(remember.Wait(20000), 0) << remember.Err();
  ExpectNoSecret("standard output", remember.Out(), secret);
  ExpectNoSecret("standard error", remember.Err(), secret);

  const std::string dir = home.path + "/tarvo";
  const std::string settings = dir + "/tarvo.conf";
  const std::string text = ReadFile(settings);
  ASSERT_NE(text.find("192.0.2.7"), std::string::npos) << text;
  ExpectNoSecret("the settings file", text, secret);
  EXPECT_EQ(Mode(settings), 0600);
  EXPECT_EQ(Mode(dir), 0700);
  int keys = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    ExpectNoSecret(entry.path().string(), ReadFile(entry.path().string()), secret);
    EXPECT_EQ(Mode(entry.path().string()), 0600) << entry.path();
    if (entry.path() != settings) ++keys;
  }
  EXPECT_EQ(keys, 1) << "one key file beside the settings";
}

}  // namespace
