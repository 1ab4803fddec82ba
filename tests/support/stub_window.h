#pragma once
// A window whose every operation succeeds and does nothing; tests override the
// operations they watch.
#include <string>

#include "shell/app.h"

namespace quorin_test {

class StubWindow : public quorin::Window {
 public:
  explicit StubWindow(std::string label = "main") : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  void set_label(std::string label) { label_ = std::move(label); }
  quorin::Result<void> minimize() override { return {}; }
  quorin::Result<void> maximize() override { return {}; }
  quorin::Result<void> unmaximize() override { return {}; }
  quorin::Result<bool> is_maximized() override { return false; }
  quorin::Result<void> unminimize() override { return {}; }
  quorin::Result<void> show() override { return {}; }
  quorin::Result<void> set_focus() override { return {}; }
  quorin::Result<void> request_close() override { return {}; }
  quorin::Result<void> set_icon(const quorin::IconImage&) override { return {}; }
  quorin::Result<void> navigate(const std::string&) override { return {}; }

 private:
  std::string label_;
};

}  // namespace quorin_test
