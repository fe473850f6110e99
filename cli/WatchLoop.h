// What every watch shares, whatever the link: the once-a-second loop and what the status
// line says for one channel.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/Link.h"
#include "cli/Options.h"
#include "session/LiveChannel.h"

namespace cli {

// The rules a channel's status line follows.
enum class StatusRules {
  kRecorder,  // the CIF rule; a refusal is the status
  kCamera,    // shown at its own size, so no CIF rule; the waiting text until it plays
  kFigures,   // watch --channels: the channel's own figures
};

// Once a second for one channel: a refusal new since the last call is told once on
// standard error (after `prefix`); returns what the status line says, nothing for silence.
std::optional<std::string> ChannelStatus(session::LiveChannel& channel, StatusRules rules,
                                         std::string& told_refusal, const std::string& prefix = {});

// Runs until Ctrl-C or the end of --seconds: posted jobs as they come, "Buffering..." when
// `say_buffering` is set, `often` after each wake; each second the link and the channels are
// ticked, then `second` is called with whether the link is online.
void RunSeconds(const Options& o, session::DeviceLink& link, PostedJobs& jobs,
                const std::vector<session::LiveChannel*>& channels, bool& say_buffering,
                const std::function<void()>& often, const std::function<void(bool online)>& second);
// The same for several links (a recorder and cameras), each ticked on its own; `second`
// looks at each link itself.
void RunSeconds(const Options& o, const std::vector<session::DeviceLink*>& links, PostedJobs& jobs,
                const std::vector<session::LiveChannel*>& channels, bool& say_buffering,
                const std::function<void()>& often, const std::function<void()>& second);

}  // namespace cli
