/*
 * Checks the saved login list, and the sound and picture settings stored with it, against real
 * files in a throwaway folder. Most tests take one path: write XML or call Remember, Save, then
 * build a second LoginHistory on the same conf and key paths and Load it, since only a fresh
 * object proves that a value came from disk. Both paths matter, because a sealed password opens
 * only with the key that sealed it. The later tests damage the file and follow what Load and Save
 * do with the backup, the copy set aside and the text of Problem. Sound steps, the config folder
 * and the login defaults are checked on their own.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "app/settings/ConfigDir.h"
#include "app/settings/LoginDefaults.h"
#include "app/settings/LoginHistory.h"
#include "app/settings/PasswordVault.h"

namespace fs = std::filesystem;
using settings::LoginHistory;
using settings::LoginRecord;

namespace {

// Owns one folder with a unique name and deletes it with everything inside when the test ends,
// also after a failed ASSERT. Pass it by reference, as BrokenFiles does: the destructor of a copy
// would delete the folder while the test still uses it.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X's in place, so the template has to be a writable string and not a
    // literal.
    std::string tmpl = (fs::temp_directory_path() / "tarvo-settings-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  // Only joins the names. Nothing is created, so a test can name a missing file or one in a
  // subfolder.
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& text) {
  // The unnamed stream is closed at the end of this statement, so the bytes are in the file before
  // the next line of a test reads it. An existing file is cut to the new text; a missing parent
  // folder is not created.
  std::ofstream(path, std::ios::binary) << text;
}

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened reads as an empty string, just like an empty file, so tests that
  // care about the difference ask fs::exists or stat.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Puts the texts in as they are, without escaping. Callers pass ready XML, such as "a&amp;b" for
// the address a&b, and may pass a port that is no number.
std::string Info(const std::string& ip, const std::string& port, const std::string& user,
                 const std::string& password, const std::string& logined) {
  return "<INFO><ip>" + ip + "</ip><port>" + port + "</port><username>" + user +
         "</username><password>" + password + "</password><logined>" + logined +
         "</logined></INFO>";
}

// Widens byte by byte, which is right for ASCII alone. A UTF-8 text such as "\xc3\xa9" would
// become two characters instead of one.
std::u16string U(const std::string& s) { return std::u16string(s.begin(), s.end()); }

struct LoadCase {
  const char* name;
  std::string xml;
  // address:port:user:password in address order
  std::vector<std::string> records;
  std::string lastUsed;  // address TakeLastUsed returns, "" for none
};

// Narrows each character to one byte, so it suits ASCII records. The channel, the streams and the
// last-login mark are not in the text, and tests that need those check them separately.
std::string Describe(const LoginRecord& r) {
  auto n = [](const std::u16string& s) { return std::string(s.begin(), s.end()); };
  return n(r.address) + ":" + std::to_string(r.port) + ":" + n(r.userName) + ":" + n(r.password);
}

}  // namespace

TEST(LoginHistory, ReadsFilesAsTheyComeTable) {
  // In the first case the second record has the mark, but it repeats an address and port already
  // read and is dropped with its mark, so no last login is left. The port case follows atoi:
  // "37777abc" gives 37777, "abc" gives 0, "  -12x" gives -12, and 99999999999 stops at
  // 2147483647.
  const std::vector<LoadCase> cases = {
      {"first record of an address and port wins",
       "<Server>" + Info("10.0.0.1", "1", "a", "pa", "0") + Info("10.0.0.1", "1", "b", "pb", "1") +
           "</Server>",
       {"10.0.0.1:1:a:pa"}, ""},
      {"two devices behind one address, in port order",
       "<Server>" + Info("10.0.0.1", "37778", "b", "pb", "1") +
           Info("10.0.0.1", "37777", "a", "pa", "0") + "</Server>",
       {"10.0.0.1:37777:a:pa", "10.0.0.1:37778:b:pb"}, "10.0.0.1"},
      {"several logined: the last in address order",
       "<Server>" + Info("c", "3", "u", "p", "1") + Info("a", "1", "u", "p", "7") +
           Info("b", "2", "u", "p", "0") + "</Server>",
       {"a:1:u:p", "b:2:u:p", "c:3:u:p"}, "c"},
      {"atoi ports",
       "<Server>" + Info("d", "37777abc", "", "", "0") + Info("e", "abc", "", "", "0") +
           Info("f", "  -12x", "", "", "0") + Info("g", "99999999999", "", "", "0") + "</Server>",
       {"d:37777::", "e:0::", "f:-12::", "g:2147483647::"}, ""},
      {"case-sensitive order, prefix first",
       "<Server>" + Info("cam", "1", "", "", "0") + Info("Cam", "2", "", "", "0") +
           Info("camera", "3", "", "", "0") + "</Server>",
       {"Cam:2::", "cam:1::", "camera:3::"}, ""},
      {"any root name, other elements ignored, missing elements empty",
       "<Whatever><Other/><INFO><ip>h</ip><extra>x</extra></INFO></Whatever>", {"h:0::"}, ""},
      {"escaped texts", "<Server>" + Info("a&amp;b", "1", "&lt;u&gt;", "p&quot;", "0") + "</Server>",
       {"a&b:1:<u>:p\""}, ""},
      {"sealed-looking texts that do not open are plain",
       "<Server>" + Info("a", "1", "", "sbox1:", "0") + Info("b", "1", "", "sbox1:!!", "0") + "</Server>",
       {"a:1::sbox1:", "b:1::sbox1:!!"}, ""},
      {"malformed file", "<Server><INFO><ip>x</ip></Server>", {}, ""},
      {"empty file", "", {}, ""},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same path is overwritten for each case and a new history reads it, so nothing carries
    // over from the case before.
    WriteFile(dir.File("tarvo.conf"), c.xml);
    LoginHistory h(dir.File("tarvo.conf"), dir.File("tarvo.key"));
    h.Load();
    std::vector<std::string> got;
    // Records are walked in the order the history keeps them, so comparing the lists checks the
    // sorting as well as the content.
    for (const auto& [addr, rec] : h.Records()) got.push_back(Describe(rec));
    EXPECT_EQ(got, c.records);
    // Called after the records were compared, because taking the last login changes them.
    auto last = h.TakeLastUsed();
    EXPECT_EQ(last ? std::string(last->address.begin(), last->address.end()) : "", c.lastUsed);
    // Taking clears the marks of all records, not just of the one returned. In the case with
    // several marks, c is returned and the 7 read for a must be 0 afterwards too.
    for (const auto& [addr, rec] : h.Records()) EXPECT_EQ(rec.lastUsed, 0);
  }
}

// A first start has no file yet: Load leaves an empty history, and both lookups answer with
// nothing instead of failing.
TEST(LoginHistory, MissingFileGivesEmptyHistory) {
  TempDir dir;
  LoginHistory h(dir.File("none.conf"), dir.File("tarvo.key"));
  h.Load();
  EXPECT_TRUE(h.Records().empty());
  EXPECT_FALSE(h.TakeLastUsed());
  EXPECT_EQ(h.Find(u"x"), nullptr);
}

TEST(LoginHistory, SavePrintsTheExpectedDocumentWithSealedPasswords) {
  TempDir dir;
  const std::string conf = dir.File("sub/tarvo.conf");
  fs::create_directories(dir.Path() + "/sub");
  // The input differs from what Save prints in its root name, its plain passwords and its order,
  // so the comparison below shows that the document is written anew and not patched.
  WriteFile(conf, "<Old>" + Info("b.example", "37777", "old", "plain-secret", "1") +
                      Info("B", "81", "x", "y", "1") + "</Old>");
  {
    LoginHistory h(conf, dir.File("sub/tarvo.key"));
    h.Load();
    // Takes the marks off both old records. The login remembered next is then the one with logined
    // 1 in the expected text.
    h.TakeLastUsed();
    h.Remember(u"a", 5000, u"admin", u"n\u00e9w");
    ASSERT_TRUE(h.Save());
  }
  std::string text = ReadFile(conf);
  EXPECT_EQ(text.find("plain-secret"), std::string::npos);
  EXPECT_EQ(text.find("n\xc3\xa9w"), std::string::npos);
  // The key is made during this test, so the sealed text cannot be written into the expectation.
  // Masking also checks its form: at least one base64 character has to follow the prefix,
  // otherwise the text stays unmasked and the comparison fails.
  std::string masked = std::regex_replace(text, std::regex("sbox1:[A-Za-z0-9+/=]+"), "SEALED");
  // Order is by character code: "B" (0x42) comes before "a" (0x61), which comes before
  // "b.example". Channel, stream, sound and picture elements are absent because none was set.
  const std::string expected =
      "<Server>\n"
      "    <INFO>\n"
      "        <ip>B</ip>\n"
      "        <port>81</port>\n"
      "        <username>x</username>\n"
      "        <password>SEALED</password>\n"
      "        <logined>0</logined>\n"
      "    </INFO>\n"
      "    <INFO>\n"
      "        <ip>a</ip>\n"
      "        <port>5000</port>\n"
      "        <username>admin</username>\n"
      "        <password>SEALED</password>\n"
      "        <logined>1</logined>\n"
      "    </INFO>\n"
      "    <INFO>\n"
      "        <ip>b.example</ip>\n"
      "        <port>37777</port>\n"
      "        <username>old</username>\n"
      "        <password>SEALED</password>\n"
      "        <logined>0</logined>\n"
      "    </INFO>\n"
      "</Server>\n";
  EXPECT_EQ(masked, expected);

  struct stat st {};
  ASSERT_EQ(stat(conf.c_str(), &st), 0);
  // st_mode also holds the file type, so the mask keeps just the permission bits: read and write
  // for the owner, nothing for others. The key file has to meet the same rule.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(dir.File("sub/tarvo.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);

  // Read back: the old plain password survived the round trip sealed.
  LoginHistory again(conf, dir.File("sub/tarvo.key"));
  again.Load();
  // An ASSERT, because the next line dereferences the result: a null pointer would end the whole
  // test program instead of this test.
  ASSERT_NE(again.Find(u"b.example"), nullptr);
  EXPECT_EQ(again.Find(u"b.example")->password, u"plain-secret");
  EXPECT_EQ(again.Find(u"a")->password, u"n\u00e9w");
  auto last = again.TakeLastUsed();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->address, u"a");
}

// Address and port together identify a device. Of the four calls the last repeats x:1, so it
// replaces that user and password in place and three records remain, with the mark moved to x:1.
TEST(LoginHistory, RememberUpdatesAKnownDeviceAndMarksOnlyIt) {
  TempDir dir;
  LoginHistory h(dir.File("tarvo.conf"), dir.File("tarvo.key"));
  h.Remember(u"x", 1, u"u1", u"p1");
  h.Remember(u"y", 2, u"u2", u"p2");
  h.Remember(u"x", 3, u"u3", u"p3");  // another device behind the same address
  h.Remember(u"x", 1, u"u4", u"p4");
  ASSERT_EQ(h.Records().size(), 3u);
  EXPECT_EQ(Describe(*h.Find(u"x", 1)), "x:1:u4:p4");
  EXPECT_EQ(Describe(*h.Find(u"x", 3)), "x:3:u3:p3");
  EXPECT_EQ(h.Find(u"x", 1)->lastUsed, 1);
  EXPECT_EQ(h.Find(u"x", 3)->lastUsed, 0);
  // Without a port the lookup goes by address alone, which is clear here because y has one record.
  EXPECT_EQ(h.Find(u"y")->lastUsed, 0);
  // A known address with an unknown port finds nothing; the lookup does not fall back to another
  // device at that address.
  EXPECT_EQ(h.Find(u"x", 2), nullptr);
}

// The channel played last and a forgotten device, across a save; a file without channels
// (as every earlier version wrote it) still loads and is written the same way.
TEST(LoginHistory, ChannelsAndForgettingSurviveASave) {
  TempDir dir;
  const std::string old_file = "<Server>" + Info("a", "1", "u", "p", "1") + Info("a", "2", "v", "q", "0") +
                               Info("b", "1", "w", "r", "0") + "</Server>";
  WriteFile(dir.File("tarvo.conf"), old_file);
  {
    LoginHistory h(dir.File("tarvo.conf"), dir.File("tarvo.key"));
    h.Load();
    ASSERT_EQ(h.Records().size(), 3u);
    // -1 stands for no channel stored, and Print then leaves the element out, which keeps a file
    // without channels in its old form.
    for (const auto& [key, rec] : h.Records()) EXPECT_EQ(rec.channel, -1);
    const std::string printed = h.Print();
    EXPECT_EQ(printed.find("<channel>"), std::string::npos);
    EXPECT_TRUE(h.SetChannel(u"a", 2, 3));
    // An unknown device is refused and not added: after the save the two records of address a are
    // all that is left.
    EXPECT_FALSE(h.SetChannel(u"c", 1, 0));
    EXPECT_TRUE(h.Forget(u"b", 1));
    EXPECT_FALSE(h.Forget(u"b", 1));
    // The address is known but the port is not, so nothing is removed. Forgetting by address alone
    // would take both devices of a with it.
    EXPECT_FALSE(h.Forget(u"a", 3));
    ASSERT_TRUE(h.Save());
  }
  LoginHistory h(dir.File("tarvo.conf"), dir.File("tarvo.key"));
  h.Load();
  ASSERT_EQ(h.Records().size(), 2u);
  EXPECT_EQ(h.Find(u"b"), nullptr);
  EXPECT_EQ(h.Find(u"a", 1)->channel, -1);
  EXPECT_EQ(h.Find(u"a", 2)->channel, 3);
  EXPECT_EQ(h.Find(u"a", 1)->lastUsed, 1);  // saving a channel leaves the last login alone
  EXPECT_EQ(Describe(*h.Find(u"a", 2)), "a:2:v:q");
}

// A device's main and sub stream survive saves and new logins; odd stream types read as
// not set, and a device without them writes nothing of them.
TEST(LoginHistory, MainAndSubStreamsAreKeptPerDevice) {
  TempDir dir;
  const std::string with = "<INFO><ip>a</ip><port>1</port><username>u</username><password>p</password>"
                           "<logined>0</logined><mainstream>1</mainstream><substream>2</substream></INFO>";
  // Both stream values of this device, 0 and 300, have to read as 0, which stands for not set.
  const std::string odd = "<INFO><ip>b</ip><port>1</port><username>u</username><password>p</password>"
                          "<logined>0</logined><mainstream>0</mainstream><substream>300</substream></INFO>";
  WriteFile(dir.File("tarvo.conf"), "<Server>" + with + odd + Info("rtsp://cam/main", "554", "u", "p", "1") +
                                        "</Server>");
  {
    LoginHistory h(dir.File("tarvo.conf"), dir.File("tarvo.key"));
    h.Load();
    EXPECT_EQ(h.Find(u"a", 1)->mainStream, 1);
    EXPECT_EQ(h.Find(u"a", 1)->subStream, 2);
    EXPECT_EQ(h.Find(u"b", 1)->mainStream, 0);
    EXPECT_EQ(h.Find(u"b", 1)->subStream, 0);
    // A camera given by its own URL has no stream numbers here. Its second stream is kept as an
    // address instead, and the two zeros leave the numbers unset.
    EXPECT_TRUE(h.SetStreams(u"rtsp://cam/main", 554, 0, 0, u"rtsp://cam/sub"));
    // Each number is judged alone: after the reload the main stream is 3 as given, while the 256
    // has become 0. The call still returns true, since the device is known.
    EXPECT_TRUE(h.SetStreams(u"b", 1, 3, 256, u""));
    EXPECT_FALSE(h.SetStreams(u"c", 1, 1, 2, u""));
    h.Remember(u"a", 1, u"u2", u"p2");  // a new login keeps them
    ASSERT_TRUE(h.Save());
  }
  LoginHistory h(dir.File("tarvo.conf"), dir.File("tarvo.key"));
  h.Load();
  EXPECT_EQ(h.Find(u"a", 1)->subStream, 2);
  EXPECT_EQ(h.Find(u"b", 1)->mainStream, 3);
  EXPECT_EQ(h.Find(u"b", 1)->subStream, 0);
  EXPECT_EQ(h.Find(u"rtsp://cam/main", 554)->subUrl, u"rtsp://cam/sub");
  EXPECT_TRUE(h.Find(u"a", 1)->subUrl.empty());
  const std::string printed = h.Print();
  // The first and last finds agree when the tag occurs at most once; the subUrl check above has
  // already shown that it occurs.
  EXPECT_EQ(printed.find("<suburl>"), printed.rfind("<suburl>")) << "one camera has one";
  // A stream of 0 is written by leaving its element out. Device b tests this, with main stream 3
  // and no sub stream.
  EXPECT_EQ(printed.find("<substream>0"), std::string::npos);
}

// The sound choice survives a save by a window that only changed the logins, and odd
// values in the file are brought into range.
TEST(LoginHistory, SoundChoiceIsKeptThroughSaves) {
  TempDir dir;
  const std::string path = dir.File("tarvo.conf");
  {
    LoginHistory h(path, dir.File("tarvo.key"));
    // No value is distinct from the default sound: it tells that nobody has chosen yet.
    EXPECT_FALSE(h.Sound().has_value());
    settings::SoundChoice sound;
    sound.muted = true;
    sound.level = 4;
    h.SetSound(sound);
    ASSERT_TRUE(h.Save());
  }
  {
    LoginHistory h(path, dir.File("tarvo.key"));
    // Nothing in this block sets the sound, so the save can write it only from what Load has read.
    h.Load();
    h.Remember(u"x", 1, u"u", u"p");
    ASSERT_TRUE(h.Save());
  }
  LoginHistory h(path, dir.File("tarvo.key"));
  h.Load();
  ASSERT_TRUE(h.Sound().has_value());
  EXPECT_TRUE(h.Sound()->muted);
  EXPECT_EQ(h.Sound()->level, 4);
  EXPECT_EQ(h.Records().size(), 1u);

  // A volume outside 0 to 10 moves to the nearer end, 99 to 10 and -3 to 0. An empty SOUND element
  // still counts as a choice, with sound on at level 10.
  const struct {
    const char* xml;
    bool muted;
    int level;
  } odd[] = {{"<Server><SOUND><mute>0</mute><volume>99</volume></SOUND></Server>", false, 10},
             {"<Server><SOUND><mute>1</mute><volume>-3</volume></SOUND></Server>", true, 0},
             {"<Server><SOUND></SOUND></Server>", false, 10}};
  for (const auto& c : odd) {
    // One object parses all the rows, so values left from the row before would show: the last row
    // expects unmuted and 10 right after a row that gave muted and 0.
    h.Parse(c.xml);
    ASSERT_TRUE(h.Sound().has_value()) << c.xml;
    EXPECT_EQ(h.Sound()->muted, c.muted) << c.xml;
    EXPECT_EQ(h.Sound()->level, c.level) << c.xml;
  }
}

// The largest picture: the CIF rule until raised, kept through saves by others; a size the
// file spoils leaves the rule.
TEST(LoginHistory, PictureLimitIsKeptThroughSaves) {
  TempDir dir;
  const std::string path = dir.File("tarvo.conf");
  {
    LoginHistory h(path, dir.File("tarvo.key"));
    // A default PictureLimit is the CIF rule itself, so no separate "not set" state is needed.
    EXPECT_TRUE(h.Pictures() == settings::PictureLimit{});
    ASSERT_TRUE(h.Save());
    EXPECT_EQ(h.Print().find("PICTURES"), std::string::npos);  // nothing written for the rule
    h.SetPictures({1920, 1080});
    ASSERT_TRUE(h.Save());
  }
  {
    LoginHistory h(path, dir.File("tarvo.key"));
    h.Load();
    h.Remember(u"x", 1, u"u", u"p");
    ASSERT_TRUE(h.Save());
  }
  LoginHistory h(path, dir.File("tarvo.key"));
  h.Load();
  // The extra parentheses keep the macro from taking the comma inside the braces as the start of a
  // second argument.
  EXPECT_TRUE((h.Pictures() == settings::PictureLimit{1920, 1080}));
  // A bad size is dropped whole and not moved into range, unlike the volume: 99999x2 gives the
  // rule, not a smaller width. As the first row sets 704x576, the second also shows that an
  // earlier size does not stay behind.
  const struct {
    const char* xml;
    settings::PictureLimit want;
  } odd[] = {{"<Server><PICTURES><largest>704x576</largest></PICTURES></Server>", {704, 576}},
             {"<Server><PICTURES><largest>0x0</largest></PICTURES></Server>", {}},
             {"<Server><PICTURES><largest>big</largest></PICTURES></Server>", {}},
             {"<Server><PICTURES><largest>99999x2</largest></PICTURES></Server>", {}},
             {"<Server><PICTURES><largest>-16x16</largest></PICTURES></Server>", {}}};
  for (const auto& c : odd) {
    h.Parse(c.xml);
    EXPECT_TRUE(h.Pictures() == c.want) << c.xml;
  }
  EXPECT_EQ((settings::PictureLimit{1920, 1080}).MenuText(), "1080p (1920 x 1080)");
  EXPECT_EQ(settings::PictureLimit{}.MenuText(), "CIF (recorders' rule)");
}

// Volume steps: both channels alike, muted is silent, the keys stop at the ends and
// turn muted sound back on.
TEST(SoundChoice, StepsAndTexts) {
  // Levels run from 0 to 10, ten percent a step. WaveVolume packs two 16-bit channel volumes into
  // one number, so full volume is 0xFFFF in both halves.
  settings::SoundChoice s;
  EXPECT_EQ(s.WaveVolume(), 0xFFFFFFFFu);
  EXPECT_EQ(s.Text(), "Volume 100%");
  // Already at the top, so the level stays at 10.
  s.Louder();
  EXPECT_EQ(s.level, 10);
  s.Softer();
  EXPECT_EQ(s.Text(), "Volume 90%");
  // Low half against high half: both channels have to get the same volume at a level between the
  // ends too.
  EXPECT_EQ(s.WaveVolume() & 0xFFFF, s.WaveVolume() >> 16);
  EXPECT_LT(s.WaveVolume() & 0xFFFF, 0xFFFFu);
  s.ToggleMute();
  EXPECT_EQ(s.WaveVolume(), 0u);
  EXPECT_EQ(s.Text(), "Sound off");
  // The level was kept at 9 while muted. This one key press both turns the sound on and takes a
  // step, hence 8 and not 9.
  s.Softer();
  EXPECT_FALSE(s.muted);
  EXPECT_EQ(s.level, 8);
  // Far more steps than the 8 left, to show that the level stops at 0. The text then says "Volume
  // 0%" and not "Sound off", because silence by level is not muting.
  for (int i = 0; i < 20; ++i) s.Softer();
  EXPECT_EQ(s.level, 0);
  EXPECT_EQ(s.WaveVolume(), 0u);
  EXPECT_EQ(s.Text(), "Volume 0%");
}

TEST(LoginHistory, SealedTextFromAnotherKeyIsTakenAsPlain) {
  TempDir dir;
  settings::PasswordVault other(dir.File("other.key"));
  std::string sealed = *other.Protect("secret");
  // Shows that the sealed text is sound and opens with its own key, so the result below is due to
  // the key alone.
  EXPECT_EQ(*other.Unprotect(sealed), "secret");
  WriteFile(dir.File("tarvo.conf"), "<Server>" + Info("a", "1", "u", sealed, "0") + "</Server>");
  LoginHistory h(dir.File("tarvo.conf"), dir.File("tarvo.key"));
  h.Load();
  // The sealed text itself becomes the password, character for character; it is neither dropped
  // nor emptied.
  EXPECT_EQ(h.Find(u"a")->password, U(sealed));
  // Reading never creates a key.
  EXPECT_FALSE(fs::exists(dir.File("tarvo.key")));
}

TEST(LoginHistory, UnwritablePathFailsQuietly) {
  TempDir dir;
  WriteFile(dir.File("plain-file"), "x");
  // The path leads through a regular file, so no folder can be made there by any user. Taking away
  // write permission would not stop a test run as root.
  LoginHistory h(dir.File("plain-file/tarvo/tarvo.conf"), dir.File("plain-file/tarvo/tarvo.key"));
  h.Remember(u"a", 1, u"u", u"p");
  EXPECT_FALSE(h.Save());
  // Load replaces what is in memory even when there is nothing to read: the device remembered
  // above is gone.
  h.Load();
  EXPECT_TRUE(h.Records().empty());
}

TEST(LoginHistory, WithoutAKeyThePasswordIsLeftOut) {
  TempDir dir;
  // A key file that cannot be read (a directory in its place) is never replaced.
  fs::create_directories(dir.File("tarvo.key"));
  LoginHistory h(dir.File("tarvo.conf"), dir.File("tarvo.key"));
  h.Remember(u"a", 1, u"u", u"secret");
  // The save succeeds all the same. The login is kept with an empty password element, and the
  // plain text is not written in its place.
  ASSERT_TRUE(h.Save());
  std::string text = ReadFile(dir.File("tarvo.conf"));
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_NE(text.find("<password></password>"), std::string::npos);
}

TEST(ConfigDir, FollowsXdgConfigHome) {
  const char* saved_xdg = std::getenv("XDG_CONFIG_HOME");
  const char* saved_home = std::getenv("HOME");
  // Copied before the first setenv, which may change or free the strings getenv pointed to.
  // Afterwards the pointers serve only to tell an unset variable from an empty one.
  std::string xdg = saved_xdg ? saved_xdg : "", home = saved_home ? saved_home : "";
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(settings::ConfigDir(), "/cfg/tarvo");
  // A relative path is not accepted, so the folder comes from HOME instead.
  setenv("XDG_CONFIG_HOME", "relative", 1);
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(settings::ConfigDir(), "/home/u/.config/tarvo");
  // Later tests share this environment. The checks above are EXPECT and not ASSERT so that these
  // two lines run even after a failure.
  if (saved_xdg) setenv("XDG_CONFIG_HOME", xdg.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
  if (saved_home) setenv("HOME", home.c_str(), 1); else unsetenv("HOME");
}

TEST(LoginDefaults, ShippedValuesAndOverrides) {
  TempDir dir;
  settings::PasswordVault vault(dir.File("tarvo.key"));
  auto shipped = settings::ParseLoginDefaults("", &vault);
  EXPECT_EQ(shipped.userName, "admin");
  EXPECT_EQ(shipped.password, "pelvo");
  // One text for several rules: a comment and a line without "=" are skipped, spaces around the
  // name and value are trimmed, a sealed password is opened with the vault, and the "\r" of a
  // Windows line end is not part of the value.
  auto d = settings::ParseLoginDefaults(
      "# comment\n DefaultUserName = op \nnonsense\nDefaultPassword=" + *vault.Protect("s3") + "\r\n",
      &vault);
  EXPECT_EQ(d.userName, "op");
  EXPECT_EQ(d.password, "s3");
  EXPECT_EQ(settings::LoadLoginDefaults(dir.File("missing"), &vault).userName, "admin");
}

namespace {

// Everything a history holds, for comparing two of them.
std::string Everything(const LoginHistory& h) {
  // Reads the marks without taking them, so the history is unchanged. Streams and the picture
  // limit are not in the text, and the test that compares by it sets neither.
  std::string text;
  for (const auto& [key, rec] : h.Records())
    text += Describe(rec) + ":" + std::to_string(rec.channel) + ":" + std::to_string(rec.lastUsed) + "\n";
  if (h.Sound()) text += "sound " + std::to_string(h.Sound()->muted) + " " + std::to_string(h.Sound()->level);
  return text;
}

// Finds the files set aside by the start of their name; rfind with position 0 tests only the
// beginning. The folder gives no fixed order, so callers use the first entry only after checking
// that there is one.
std::vector<std::string> BrokenFiles(const TempDir& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir.Path()))
    if (e.path().filename().string().rfind("tarvo.conf.broken-", 0) == 0) found.push_back(e.path().string());
  return found;
}

}  // namespace

// A real file, written twice so that the backup holds the first version, then cut at
// every length and spoilt at every byte: each load gives either the whole file or, with
// the spoilt one kept aside under a dated name and one message, the version before it.
TEST(LoginHistory, ACutOrSpoiltFileLosesNothingRemembered) {
  TempDir dir;
  const std::string conf = dir.File("tarvo.conf"), key = dir.File("tarvo.key");
  {
    LoginHistory h(conf, key);
    h.Remember(u"10.0.0.1", 37777, u"admin", u"first");
    h.Remember(u"camera.local", 8000, u"viewer", u"se<cr>et");
    h.SetChannel(u"10.0.0.1", 37777, 3);
    h.SetSound(settings::SoundChoice{true, 4});
    ASSERT_TRUE(h.Save());
  }
  const std::string previous = ReadFile(conf);
  std::string before_text, full_text;
  {
    LoginHistory h(conf, key);
    h.Load();
    before_text = Everything(h);
    h.Remember(u"192.168.1.9", 37778, u"u", u"third");
    ASSERT_TRUE(h.Save());
    full_text = Everything(h);
  }
  const std::string full = ReadFile(conf);
  ASSERT_EQ(ReadFile(conf + ".bak"), previous) << "the file replaced is the backup";
  EXPECT_EQ(fs::status(conf + ".bak").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  std::vector<std::pair<std::string, std::string>> spoilt;  // what, bytes
  // Starts at 0, so the empty file is among the cuts. It ends one short of the full length, which
  // is the cut that loses just the final line end.
  for (size_t n = 0; n < full.size(); ++n) spoilt.emplace_back("cut at " + std::to_string(n), full.substr(0, n));
  for (size_t i = 0; i < full.size(); ++i) {
    std::string bytes = full;
    bytes[i] = '<';
    // Where the byte already was '<' nothing is spoilt, and the row would wrongly expect a
    // message.
    if (bytes != full) spoilt.emplace_back("'<' at " + std::to_string(i), bytes);
  }
  int told = 0;
  for (const auto& [what, bytes] : spoilt) {
    SCOPED_TRACE(what);
    // Each pass starts from the same state: no files set aside, the damaged file and the first
    // version as backup. A recovery changes all of these, and the count of one below holds only if
    // older ones are gone.
    for (const std::string& f : BrokenFiles(dir)) fs::remove(f);
    WriteFile(conf, bytes);
    WriteFile(conf + ".bak", previous);
    LoginHistory h(conf, key);
    h.Load();
    if (h.Problem().empty()) {
      // Still a whole document: only the line end after it was cut.
      EXPECT_EQ(Everything(h), full_text);
      EXPECT_TRUE(BrokenFiles(dir).empty());
      continue;
    }
    ++told;
    EXPECT_EQ(Everything(h), before_text);
    const std::vector<std::string> aside = BrokenFiles(dir);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(ReadFile(aside[0]), bytes) << "kept as it was";
    EXPECT_NE(h.Problem().find(aside[0]), std::string::npos) << h.Problem();
    EXPECT_EQ(ReadFile(conf), previous) << "the backup back in its place";
    // Told once: the next start finds the file whole.
    LoginHistory again(conf, key);
    again.Load();
    EXPECT_EQ(again.Problem(), "");
    EXPECT_EQ(Everything(again), before_text);
  }
  // At most two of the damaged files may load without a message: with 100 of them, at least 98
  // have to be told. Without this check the loop would also pass if damage went unnoticed wherever
  // the content still matched.
  EXPECT_GT(told, static_cast<int>(spoilt.size()) - 3);

  // Without a backup (the first file ever written, cut), the cut file is still kept.
  fs::remove(conf + ".bak");
  for (const std::string& f : BrokenFiles(dir)) fs::remove(f);
  // Half a document and no backup: there is nothing to return to, so the history is empty and the
  // message has to say so.
  WriteFile(conf, full.substr(0, full.size() / 2));
  LoginHistory alone(conf, key);
  alone.Load();
  EXPECT_TRUE(alone.Records().empty());
  EXPECT_NE(alone.Problem().find("No earlier copy"), std::string::npos) << alone.Problem();
  ASSERT_EQ(BrokenFiles(dir).size(), 1u);
  EXPECT_EQ(ReadFile(BrokenFiles(dir)[0]), full.substr(0, full.size() / 2));
}

// A file spoilt after it was read (by hand, by another program) is kept aside by the
// next save instead of becoming the backup.
TEST(LoginHistory, ASaveOverAFileSpoiltMeanwhileKeepsIt) {
  TempDir dir;
  const std::string conf = dir.File("tarvo.conf");
  LoginHistory h(conf, dir.File("tarvo.key"));
  h.Remember(u"a", 1, u"u", u"p");
  ASSERT_TRUE(h.Save());
  WriteFile(conf, "<Server><INFO>");
  // The history in memory still holds a, so this save writes both devices although the file on
  // disk has lost the first.
  h.Remember(u"b", 2, u"u", u"p");
  ASSERT_TRUE(h.Save());
  // The first save had no file to replace and the second found a spoilt one, so neither made a
  // backup.
  EXPECT_FALSE(fs::exists(conf + ".bak")) << "the spoilt file is no backup";
  LoginHistory again(conf, dir.File("tarvo.key"));
  again.Load();
  EXPECT_EQ(again.Records().size(), 2u);
  ASSERT_EQ(BrokenFiles(dir).size(), 1u);
  EXPECT_EQ(ReadFile(BrokenFiles(dir)[0]), "<Server><INFO>");
}

// A FIFO, a folder or a device where the file belongs: refused at once with a message,
// left as it is, never read from (a FIFO would wait for a writer for ever).
TEST(LoginHistory, APathThatIsNoRegularFileIsRefused) {
  TempDir dir;
  const std::string conf = dir.File("tarvo.conf");
  for (const char* kind : {"fifo", "folder"}) {
    SCOPED_TRACE(kind);
    // Clears what the pass before left, a FIFO or a folder; with nothing there it does nothing.
    fs::remove_all(conf);
    if (std::string(kind) == "fifo") ASSERT_EQ(mkfifo(conf.c_str(), 0600), 0);
    else fs::create_directory(conf);
    LoginHistory h(conf, dir.File("tarvo.key"));
    h.Load();
    EXPECT_NE(h.Problem().find("not a regular file"), std::string::npos) << h.Problem();
    h.Remember(u"a", 1, u"u", u"p");
    EXPECT_FALSE(h.Save());
    // Together with the next line this compares both kinds in both passes, so a refused save must
    // not have replaced the path with something else.
    EXPECT_EQ(fs::is_fifo(conf), std::string(kind) == "fifo");
    EXPECT_EQ(fs::is_directory(conf), std::string(kind) == "folder");
    std::string bytes;
    EXPECT_FALSE(settings::ReadSmallFile(conf, &bytes, 1024));
  }
  // Setting aside is for damaged regular files; a path of another kind is not renamed.
  EXPECT_TRUE(BrokenFiles(dir).empty());
}
