// The JSON envelope every route answers with: one object, keys sorted, compact UTF-8.
#pragma once

#include <nlohmann/json.hpp>

#include "server/http_message.h"

// `object`'s keys come out in ascending byte order (std::map); non-ASCII is written as is.
HttpResponse json_reply(unsigned status, const nlohmann::json& object);

// A plain-text answer, for errors the layers give before any route runs.
HttpResponse text_reply(unsigned status, std::string body);
