// Why a job's page made no stream: the one text the caller answers with and logs.
#pragma once

#include <string>

struct RenderFailure {
  std::string text;
};
