/*
 * Holds the remembered logins, the sound choice and the picture limit in memory and moves them to
 * and from one XML file. Load replaces everything in memory, falling back to the backup when the
 * file cannot be parsed; the lookups and setters then work on memory alone, and Save prints it all
 * back and turns the previous file into the backup. Records are keyed by address and port
 * together. Passwords are plain in memory and pass through the vault on the way in and out.
 */
#include "app/settings/LoginHistory.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

#include "app/settings/ConfigDir.h"
#include "platform/CodePage.h"

namespace settings {
namespace {

constexpr size_t kMaxFileBytes = 4 * 1024 * 1024;

std::string Narrow(const std::u16string& text) { return platform::Utf16ToUtf8(text); }
// A missing element gives a null pointer, which becomes empty text here.
std::u16string Wide(const char* text) { return platform::Utf8ToUtf16(text ? text : ""); }

// The value of the element's first child, when that is text.
const char* ChildText(const tinyxml2::XMLElement* parent, const char* name) {
  const tinyxml2::XMLElement* el = parent->FirstChildElement(name);
  if (!el) return nullptr;
  const tinyxml2::XMLNode* first = el->FirstChild();
  if (!first || !first->ToText()) return nullptr;
  // The text belongs to the parsed document, so callers must copy or convert it while that
  // document lives.
  return first->Value();
}

void AddTextElement(tinyxml2::XMLDocument& doc, tinyxml2::XMLElement* parent,
                    const char* name, const std::string& text) {
  tinyxml2::XMLElement* el = doc.NewElement(name);
  el->InsertEndChild(doc.NewText(text.c_str()));
  parent->InsertEndChild(el);
}

std::string FormatInt(int32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d", value);
  return buf;
}

}  // namespace

// Reads the number at the start of the text and ignores what follows: "80abc" gives 80, while null
// or "abc" gives 0. Values out of range stop at the nearest 32-bit limit.
int32_t ParseLeadingInt(const char* text) {
  if (!text) return 0;
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  int64_t value = 0;
  while (std::isdigit(static_cast<unsigned char>(*text))) {
    value = value * 10 + (*text++ - '0');
    // Capping on every digit keeps the next multiplication far inside 64 bits. The cap is one
    // above INT32_MAX because the negative range reaches one further: "-2147483648" comes out
    // exact, and "2147483648" is lowered to 2147483647 below.
    if (value > int64_t{INT32_MAX} + 1) value = int64_t{INT32_MAX} + 1;
  }
  if (negative) return static_cast<int32_t>(-value);
  return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

// Without a configuration directory both paths are empty; Load then finds nothing and Save returns
// false, so logins last only as long as this object.
LoginHistory::LoginHistory()
    : LoginHistory(ConfigDir().empty() ? std::string() : ConfigDir() + "/tarvo.conf",
                   ConfigDir().empty() ? std::string() : ConfigDir() + "/tarvo.key") {}

LoginHistory::LoginHistory(std::string settings_path, std::string key_path)
    : path_(std::move(settings_path)), vault_(std::move(key_path)) {}

namespace {

// Parses into a throwaway document, so Save can test the file on disk without touching the records
// in memory, which Parse would clear.
bool Readable(const std::string& xml) {
  tinyxml2::XMLDocument doc;
  return doc.Parse(xml.data(), xml.size()) == tinyxml2::XML_SUCCESS && doc.FirstChildElement();
}

}  // namespace

void LoginHistory::Load() {
  records_.clear();
  sound_.reset();
  pictures_ = {};
  problem_.clear();
  // Set below when the file has to stay untouched; Save then refuses to write until another Load
  // clears it.
  refused_ = false;
  if (path_.empty()) return;
  const std::string backup = BackupPath();
  std::string bytes;
  switch (KindOf(path_)) {
    case PathKind::Other:
      refused_ = true;
      problem_ = "The settings file " + path_ +
                 " is not a regular file: remembered devices are neither read nor saved.";
      return;
    case PathKind::Missing: return;  // nothing remembered yet, or removed on purpose
    case PathKind::Regular: break;
  }
  if (ReadSmallFile(path_, &bytes, kMaxFileBytes) && Parse(bytes)) return;
  // The unreadable file is moved away before anything is restored, which frees its name for the
  // backup's contents and keeps the original for the user.
  const std::string aside = KeepAside(path_, static_cast<long long>(std::time(nullptr)));
  if (aside.empty()) {
    refused_ = true;
    problem_ = "The settings file " + path_ + " cannot be read; it is left as it is and nothing is saved to it.";
    return;
  }
  std::string old;
  const bool restored =
      KindOf(backup) == PathKind::Regular && ReadSmallFile(backup, &old, kMaxFileBytes) && Parse(old);
  // Written without a backup path, so the backup that was just read stays as it is. The records
  // are already in memory, so they are used even if this write fails.
  if (restored) WritePrivateFile(path_, old);
  problem_ = "The settings file could not be read and was kept as " + aside +
             (restored ? ". The devices remembered before its last change are used."
                       : ". No earlier copy was found: the devices have to be entered again.");
}

// Clears the old state first, so a false return leaves no records, no sound choice and the default
// picture limit. The root element's name is not checked.
bool LoginHistory::Parse(const std::string& xml) {
  records_.clear();
  sound_.reset();
  pictures_ = {};
  tinyxml2::XMLDocument doc;
  if (doc.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS) return false;
  const tinyxml2::XMLElement* root = doc.FirstChildElement();
  if (!root) return false;
  for (const tinyxml2::XMLElement* info = root->FirstChildElement("INFO"); info;
       info = info->NextSiblingElement("INFO")) {
    LoginRecord rec;
    rec.address = Wide(ChildText(info, "ip"));
    rec.port = ParseLeadingInt(ChildText(info, "port"));
    rec.userName = Wide(ChildText(info, "username"));
    const char* stored = ChildText(info, "password");
    std::string password = stored ? stored : "";
    // When the vault gives nothing back, the stored text itself serves as the password; the next
    // Save passes it through Protect.
    if (auto plain = vault_.Unprotect(password)) password = std::move(*plain);
    rec.password = platform::Utf8ToUtf16(password);
    rec.lastUsed = ParseLeadingInt(ChildText(info, "logined"));
    // Without the element the record keeps its initial channel; any negative number becomes -1,
    // the one value for no channel.
    if (const char* channel = ChildText(info, "channel")) rec.channel = ParseLeadingInt(channel);
    if (rec.channel < 0) rec.channel = -1;
    // Accepts 1 to 255; a missing element, text without a number or a value such as 256 gives 0,
    // which Print leaves out.
    const auto stream_type = [&](const char* name) {
      const int32_t t = ChildText(info, name) ? ParseLeadingInt(ChildText(info, name)) : 0;
      return t >= 1 && t <= 255 ? t : 0;
    };
    rec.mainStream = stream_type("mainstream");
    rec.subStream = stream_type("substream");
    rec.subUrl = Wide(ChildText(info, "suburl"));
    // The first record of an address and port wins.
    records_.emplace(Key(rec.address, rec.port), std::move(rec));
  }
  if (const tinyxml2::XMLElement* sound = root->FirstChildElement("SOUND")) {
    // Without a volume element the level keeps its initial value; otherwise it is held between 0
    // and kSteps, so 0 is the result for a negative number.
    SoundChoice choice;
    choice.muted = ParseLeadingInt(ChildText(sound, "mute")) != 0;
    if (ChildText(sound, "volume"))
      choice.level = std::clamp(ParseLeadingInt(ChildText(sound, "volume")), 0, SoundChoice::kSteps);
    sound_ = choice;
  }
  if (const tinyxml2::XMLElement* pictures = root->FirstChildElement("PICTURES")) {
    // A size not understood leaves the rule as it is.
    if (const char* largest = ChildText(pictures, "largest")) ParsePictureLimit(largest, &pictures_);
  }
  return true;
}

// Hands out a copy of the marked record and clears the mark on all of them, so a second call finds
// nothing. If several are marked, the last in key order is returned.
std::optional<LoginRecord> LoginHistory::TakeLastUsed() {
  std::optional<LoginRecord> last;
  for (auto& [address, rec] : records_) {
    if (rec.lastUsed != 0) last = rec;
    rec.lastUsed = 0;
  }
  if (last) last->lastUsed = 0;
  return last;
}

const LoginRecord* LoginHistory::Find(const std::u16string& address) const {
  // The lowest possible port sorts before every real one, so this lands on the address's record
  // with the smallest port: with 80 and 37777 remembered, 80 is found. If the address has no
  // record, the search lands on another address or the end, hence the check.
  auto it = records_.lower_bound(Key(address, INT32_MIN));
  return it == records_.end() || it->first.first != address ? nullptr : &it->second;
}

const LoginRecord* LoginHistory::Find(const std::u16string& address, int32_t port) const {
  auto it = records_.find(Key(address, port));
  return it == records_.end() ? nullptr : &it->second;
}

bool LoginHistory::Forget(const std::u16string& address, int32_t port) {
  return records_.erase(Key(address, port)) > 0;
}

// Changes an existing record only; false means the address and port are not remembered. Save must
// follow for the change to reach the file.
bool LoginHistory::SetChannel(const std::u16string& address, int32_t port, int32_t channel) {
  auto it = records_.find(Key(address, port));
  if (it == records_.end()) return false;
  it->second.channel = channel < 0 ? -1 : channel;
  return true;
}

bool LoginHistory::SetStreams(const std::u16string& address, int32_t port, int32_t main_stream,
                              int32_t sub_stream, const std::u16string& sub_url) {
  auto it = records_.find(Key(address, port));
  if (it == records_.end()) return false;
  // The same range as in Parse, so a value kept here reads back unchanged.
  const auto type = [](int32_t t) { return t >= 1 && t <= 255 ? t : 0; };
  it->second.mainStream = type(main_stream);
  it->second.subStream = type(sub_stream);
  it->second.subUrl = sub_url;
  return true;
}

void LoginHistory::Remember(const std::u16string& address, int32_t port,
                            const std::u16string& user_name, const std::u16string& password) {
  // Clearing all marks first leaves exactly one record marked as last used. A known address and
  // port keeps its channel and stream settings, since only the login fields are overwritten.
  for (auto& [key, rec] : records_) rec.lastUsed = 0;
  LoginRecord& rec = records_[Key(address, port)];
  rec.address = address;
  rec.port = port;
  rec.userName = user_name;
  rec.password = password;
  rec.lastUsed = 1;
}

std::string LoginHistory::Print() {
  tinyxml2::XMLDocument doc;
  tinyxml2::XMLElement* root = doc.NewElement("Server");
  doc.InsertEndChild(root);
  for (const auto& [key, rec] : records_) {
    tinyxml2::XMLElement* info = doc.NewElement("INFO");
    root->InsertEndChild(info);
    AddTextElement(doc, info, "ip", Narrow(rec.address));
    AddTextElement(doc, info, "port", FormatInt(rec.port));
    AddTextElement(doc, info, "username", Narrow(rec.userName));
    // Never in the clear: without a key the password is left out and asked for again.
    std::optional<std::string> sealed = vault_.Protect(Narrow(rec.password));
    AddTextElement(doc, info, "password", sealed ? *sealed : std::string());
    AddTextElement(doc, info, "logined", FormatInt(rec.lastUsed != 0 ? 1 : 0));
    // Channel 0 is a real value and is written; a negative one is left out.
    if (rec.channel >= 0) AddTextElement(doc, info, "channel", FormatInt(rec.channel));
    if (rec.mainStream) AddTextElement(doc, info, "mainstream", FormatInt(rec.mainStream));
    if (rec.subStream) AddTextElement(doc, info, "substream", FormatInt(rec.subStream));
    if (!rec.subUrl.empty()) AddTextElement(doc, info, "suburl", Narrow(rec.subUrl));
  }
  if (sound_) {
    tinyxml2::XMLElement* sound = doc.NewElement("SOUND");
    root->InsertEndChild(sound);
    AddTextElement(doc, sound, "mute", FormatInt(sound_->muted ? 1 : 0));
    AddTextElement(doc, sound, "volume", FormatInt(sound_->level));
  }
  // Written only when it differs from the default, which Parse sets again when the element is
  // absent.
  if (!(pictures_ == PictureLimit{})) {
    tinyxml2::XMLElement* pictures = doc.NewElement("PICTURES");
    root->InsertEndChild(pictures);
    AddTextElement(doc, pictures, "largest", pictures_.Text());
  }
  tinyxml2::XMLPrinter printer;
  doc.Print(&printer);
  // CStrSize counts the closing NUL, which must not end up in the file.
  return std::string(printer.CStr(), printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0);
}

bool LoginHistory::Save() {
  // After a Load that could neither read nor move the file, writing would destroy what it left in
  // place.
  if (path_.empty() || refused_) return false;
  size_t slash = path_.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !EnsureDir(path_.substr(0, slash)))
    return false;
  // Spoilt since it was read (by hand, another program): kept, not made the backup.
  std::string now;
  if (KindOf(path_) == PathKind::Regular && (!ReadSmallFile(path_, &now, kMaxFileBytes) || !Readable(now)) &&
      KeepAside(path_, static_cast<long long>(std::time(nullptr))).empty())
    return false;
  // If the spoilt file was just moved aside, nothing is left at the path to back up, so the
  // earlier backup survives this write.
  return WritePrivateFile(path_, Print(), BackupPath());
}

}  // namespace settings
