#include "shell/page_dialogs.h"

#include <gtest/gtest.h>

namespace quorin::dialogs {
namespace {

TEST(PageDialogs, HeadingNamesTheAskingDocumentsOrigin) {
  struct Case {
    Source source;
    const char* heading;
  };
  const Case cases[] = {
      {{"http://127.0.0.1:3001", false, true}, "An embedded page at 127.0.0.1:3001 says"},
      {{"https://ads.example", false, true}, "An embedded page at ads.example says"},
      {{"https://example.com:443", false, false}, "example.com says"},
      {{"http://localhost:3000", true, true}, "An embedded page at localhost:3000 says"},
      // The ASCII the network sees, so a look-alike name cannot pass for the app.
      {{"https://xn--pple-43d.com", false, true}, "An embedded page at xn--pple-43d.com says"},
      {{"null", false, true}, "An embedded page says"},
      {{"", false, false}, "This page says"},
  };
  for (const auto& c : cases) EXPECT_EQ(heading_for(c.source), c.heading) << c.source.origin;
}

TEST(PageDialogs, OnlyTheAppsOwnDocumentsSpeakAsTheApp) {
  struct Case {
    Kind kind;
    std::optional<Source> source;
    Action action;
    const char* heading;
  };
  const Source app{"http://localhost:3000", true, false};
  const Source app_frame{"https://localhost", true, true};
  const Source refused_frame{"http://127.0.0.1:3000", false, true};
  const Source foreign_page{"https://example.com", false, false};
  const Case cases[] = {
      {Kind::Alert, app, Action::Engine, ""},
      {Kind::Prompt, app, Action::Engine, ""},
      {Kind::Print, app, Action::Engine, ""},
      {Kind::BeforeUnload, app, Action::Engine, ""},
      {Kind::Prompt, app_frame, Action::Show, "An embedded page at localhost says"},
      {Kind::Print, app_frame, Action::Engine, ""},
      {Kind::Alert, refused_frame, Action::Show, "An embedded page at 127.0.0.1:3000 says"},
      {Kind::Confirm, foreign_page, Action::Show, "example.com says"},
      {Kind::BeforeUnload, refused_frame, Action::Show, "An embedded page at 127.0.0.1:3000 says"},
      {Kind::Prompt, refused_frame, Action::Cancel, ""},
      {Kind::Prompt, foreign_page, Action::Cancel, ""},
      {Kind::Print, refused_frame, Action::Cancel, ""},
      {Kind::Print, foreign_page, Action::Cancel, ""},
      // Nobody to name: judged as an embedded page outside the app.
      {Kind::Prompt, std::nullopt, Action::Cancel, ""},
      {Kind::Alert, std::nullopt, Action::Show, "An embedded page says"},
  };
  for (const auto& c : cases) {
    DialogGate gate;
    const Decision decision = gate.decide(c.kind, c.source);
    EXPECT_EQ(decision.action, c.action) << static_cast<int>(c.kind) << " " << (c.source ? c.source->origin : "?");
    EXPECT_EQ(decision.heading, c.heading);
    EXPECT_FALSE(decision.offer_to_stop);
  }
}

TEST(PageDialogs, AFewDialogsFromOutsideTheAppThenAnOfferToStopThem) {
  DialogGate gate;
  const Source frame{"http://127.0.0.1:3000", false, true};
  const Source other{"https://example.com", false, true};
  const Source app{"http://localhost:3000", true, false};
  for (unsigned i = 0; i < DialogGate::kFreeDialogs; ++i) {
    EXPECT_FALSE(gate.decide(Kind::Alert, frame).offer_to_stop) << i;
  }
  EXPECT_TRUE(gate.decide(Kind::Confirm, frame).offer_to_stop);
  EXPECT_TRUE(gate.decide(Kind::Alert, frame).offer_to_stop);
  EXPECT_FALSE(gate.decide(Kind::Alert, other).offer_to_stop) << "counted per origin";
  for (int i = 0; i < 10; ++i) EXPECT_EQ(gate.decide(Kind::Alert, app).action, Action::Engine) << "the app is never counted";

  gate.stop(frame.origin);
  EXPECT_EQ(gate.decide(Kind::Alert, frame).action, Action::Cancel);
  EXPECT_EQ(gate.decide(Kind::BeforeUnload, frame).action, Action::Cancel);
  EXPECT_EQ(gate.decide(Kind::Alert, other).action, Action::Show);

  gate.reset();
  const Decision fresh = gate.decide(Kind::Alert, frame);
  EXPECT_EQ(fresh.action, Action::Show);
  EXPECT_FALSE(fresh.offer_to_stop);
}

}  // namespace
}  // namespace quorin::dialogs
