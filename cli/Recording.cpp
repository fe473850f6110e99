/*
 * Makes a session recorder from the options, passes on its news and turns its end into an exit
 * code. Start comes first, Tell is polled while the stream plays, Finish comes last. Without a
 * record path recorder_ stays null, and Tell and Finish do nothing. told_ links the two: a failure
 * Tell has already told is not told again by Finish.
 */
#include "cli/Recording.h"

#include "cli/Runtime.h"

namespace cli {

bool Recording::Start(const Options& o, const std::string& device) {
  if (o.record.empty()) return true;
  session::RecordOptions r;
  r.format = o.record_stream ? session::RecordFormat::kStream : session::RecordFormat::kMatroska;
  // The size and age caps are handed over only with segments; a single file gets just its path.
  if (o.segment > 0) {
    r.folder = o.record;
    r.segment_seconds = o.segment;
    r.cap.bytes = o.record_max_size;
    r.cap.seconds = o.record_max_age;
  } else {
    r.path = o.record;
  }
  r.device = device;
  r.channel = o.channel;
  recorder_ = std::make_shared<session::Recorder>(r);
  std::string why;
  if (recorder_->Start(&why)) return true;
  Complain("cannot record: " + why);
  // Back to null, so Recorder() offers no tap and Finish returns kExitOk.
  recorder_.reset();
  return false;
}

void Recording::Tell() {
  if (!recorder_) return;
  const session::Recorder::Status st = recorder_->GetStatus();
  if (st.text == told_) return;
  told_ = st.text;
  if (st.state == session::Recorder::State::kDiskFull || st.state == session::Recorder::State::kFailed)
    Complain(st.text);
  else if (st.text != session::kTextRecording && !st.text.empty())
    Say(st.text);
}

int Recording::Finish() {
  if (!recorder_) return kExitOk;
  const session::Recorder::Status st = recorder_->Stop();
  recorder_.reset();
  if (st.state == session::Recorder::State::kDiskFull || st.state == session::Recorder::State::kFailed) {
    if (st.text != told_) Complain(st.text);
    return kExitFailed;
  }
  if (st.text == session::kTextRecordNothing) {
    Complain(st.text);
    return kExitFailed;
  }
  return kExitOk;
}

std::string UrlHost(const std::string& url) {
  size_t from = url.find("://");
  from = from == std::string::npos ? 0 : from + 3;
  size_t to = url.find('/', from);
  std::string host = url.substr(from, to == std::string::npos ? std::string::npos : to - from);
  // The path is already cut off, so an '@' there cannot count; the last one ends the user part.
  const size_t at = host.rfind('@');
  if (at != std::string::npos) host = host.substr(at + 1);
  // An IPv6 host has colons of its own: "[::1]:554" has ']' at 4, so substr(1, 3) gives "::1".
  if (!host.empty() && host[0] == '[') {
    const size_t close = host.find(']');
    return host.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  const size_t colon = host.find(':');
  return colon == std::string::npos ? host : host.substr(0, colon);
}

}  // namespace cli
