// Why a job's page made no stream: the one text the caller answers with and logs.
#pragma once

#include <string>

struct [[nodiscard]] RenderFailure {
  std::string text;
};
