/*
 * Decides whether the engine or the shell shows a dialog or it is cancelled; dialogs shown for
 * documents outside the access table are counted per origin in counts_ until reset().
 */
#include "shell/page_dialogs.h"

#include "base/url/url.h"

namespace quorin::dialogs {

std::string heading_for(const Source& source) {
  std::string host;
  if (auto parsed = url::parse(source.origin); parsed && parsed->host && !parsed->host->empty()) {
    host = parsed->host_with_port();
  }
  if (host.empty()) return source.embedded ? "An embedded page says" : "This page says";
  return source.embedded ? "An embedded page at " + host + " says" : host + " says";
}

Decision DialogGate::decide(Kind kind, const std::optional<Source>& asked) {
  // A dialog nobody can be named for is judged as an embedded page outside the app.
  const Source source = asked.value_or(Source{"", false, true});
  if (source.admitted && !source.embedded) return {Action::Engine, "", false};
  if (source.admitted) {
    if (kind == Kind::Print) return {Action::Engine, "", false};
    return {Action::Show, heading_for(source), false};
  }
  if (kind == Kind::Prompt || kind == Kind::Print) return {Action::Cancel, "", false};
  Count& count = counts_[source.origin];
  if (count.stopped) return {Action::Cancel, "", false};
  ++count.shown;
  // With kFreeDialogs at 2, the first two dialogs bring the count to 1 and 2 and carry no offer;
  // the third makes 3 > 2 and offers to stop, as does each later one.
  return {Action::Show, heading_for(source), count.shown > kFreeDialogs};
}

void DialogGate::stop(const std::string& origin) { counts_[origin].stopped = true; }

void DialogGate::reset() { counts_.clear(); }

}  // namespace quorin::dialogs
