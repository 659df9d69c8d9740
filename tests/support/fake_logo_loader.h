// For tests: a LogoLoader over a fixed table of sources that records what it was asked for.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "escpos/logo.h"

class FakeLogoLoader {
 public:
  void add(std::string source, Bytes bytes) { state_->sources[std::move(source)] = std::move(bytes); }
  const std::vector<std::string>& asked() const { return state_->asked; }

  // The loader shares this fake's table, so it may be taken before sources are added.
  LogoLoader loader() const {
    return {[state = state_](std::string_view source) -> std::optional<Bytes> {
      state->asked.emplace_back(source);
      const auto found = state->sources.find(source);
      if (found == state->sources.end()) return std::nullopt;
      return found->second;
    }};
  }

 private:
  struct State {
    std::map<std::string, Bytes, std::less<>> sources;
    std::vector<std::string> asked;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};
